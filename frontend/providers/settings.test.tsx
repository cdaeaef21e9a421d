import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderBare } from "../lib/testing/renderBare";
import { SettingsStore, backgroundMode, DEFAULT_SETTINGS, type Settings, type SettingsDeps } from "./settingsStore";
import { useSettings } from "./SettingsProvider";
import { registerSettingsFlusher, setActiveGameInstance } from "./gameDirectories";
import { increaseAllocatedRam } from "../launch/crash/crashLogic";

const RAM = { total_ram_gb: 16, max_ram_gb: 12, recommended_ram_gb: 6, min_ram_gb: 2 };
const INSTANCES = { active_id: "default", instances: [{ id: "default", name: ".minecraft", path: "/home/u/.minecraft" }] };

// The native side: a stored settings record, the commands over it, and the
// "game-instance:changed" event.
function fakeNative(stored: Partial<Settings> = { ...DEFAULT_SETTINGS, ram_gb: 6 }) {
  const state = {
    stored: { ...stored } as Settings,
    failSave: null as string | null,
    failLoad: false,
    // Another writer, between a read of the record and the save after it.
    afterRead: null as ((stored: Settings) => Settings) | null,
  };
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  let changed: (() => void) | null = null;
  const gate: { release: (() => void) | null } = { release: null };
  const log = { error: vi.fn() };
  const onHidePresence = vi.fn();
  const deps: SettingsDeps = {
    async invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
      calls.push({ cmd, args });
      if (gate.release === null && cmd === "get_settings" && holdLoads) {
        await new Promise<void>((r) => (gate.release = r));
      }
      switch (cmd) {
        case "get_system_info":
          if (state.failLoad) throw "memory query failed";
          return RAM as T;
        case "get_settings": {
          const read = { ...state.stored };
          if (state.afterRead) state.stored = state.afterRead(state.stored);
          return read as T;
        }
        case "get_game_instances":
          return INSTANCES as T;
        case "save_settings":
          if (state.failSave) throw state.failSave;
          if (Array.isArray(args!.fields)) {
            // Only the named keys of the record, as the native side takes them.
            const next: Record<string, unknown> = { ...state.stored };
            const sent = args!.settings as Record<string, unknown>;
            for (const k of args!.fields as string[]) {
              if (k in sent) next[k] = sent[k];
              else delete next[k];
            }
            state.stored = next as unknown as Settings;
          } else {
            state.stored = { ...(args!.settings as Settings) };
          }
          return null as T;
      }
      throw `command ${cmd} not found`;
    },
    async listen(event, handler) {
      expect(event).toBe("game-instance:changed");
      changed = handler;
      return () => (changed = null);
    },
    timers: { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as number) },
    onHidePresence,
    log,
  };
  let holdLoads = false;
  return {
    state,
    calls,
    deps,
    log,
    onHidePresence,
    saves: () => calls.filter((c) => c.cmd === "save_settings").map((c) => c.args!.settings as Settings),
    fireChanged: () => changed?.(),
    hasListener: () => changed !== null,
    holdFirstLoad() {
      holdLoads = true;
    },
    releaseLoad() {
      holdLoads = false;
      gate.release?.();
    },
  };
}

async function started(native: ReturnType<typeof fakeNative>) {
  const store = new SettingsStore(native.deps);
  store.start();
  await vi.runAllTimersAsync();
  return store;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("SettingsStore", () => {
  it("loads the three values together and follows game-directory changes", async () => {
    const native = fakeNative();
    const store = await started(native);
    expect(store.getSnapshot()).toMatchObject({ systemInfo: RAM, gameInstances: INSTANCES, loaded: true });
    expect(store.getSnapshot().settings?.ram_gb).toBe(6);

    native.state.stored = { ...native.state.stored, ram_gb: 9 };
    native.fireChanged();
    await vi.runAllTimersAsync();
    expect(store.getSnapshot().settings?.ram_gb).toBe(9);
    expect(native.calls.filter((c) => c.cmd === "get_system_info")).toHaveLength(2);

    store.dispose();
    expect(native.hasListener()).toBe(false);
  });

  it("can be started again after a dispose (a remount)", async () => {
    const native = fakeNative();
    const store = await started(native);
    store.dispose();
    native.state.stored = { ...native.state.stored, ram_gb: 11 };
    store.start();
    await vi.runAllTimersAsync();
    expect(store.getSnapshot().settings?.ram_gb).toBe(11);
    expect(native.hasListener()).toBe(true);
  });

  it("a failing load keeps what was there", async () => {
    const native = fakeNative();
    const store = await started(native);
    const before = store.getSnapshot();
    native.state.failLoad = true;
    native.fireChanged();
    await vi.runAllTimersAsync();
    expect(store.getSnapshot()).toBe(before);
    expect(native.log.error).toHaveBeenCalled();
  });

  it("a burst of patches gives one save, 500 ms after the last, with every change", async () => {
    const native = fakeNative();
    const store = await started(native);
    for (let i = 0; i < 10; i++) {
      store.patchSettings({ [`k${i}`]: i } as Partial<Settings>);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(native.saves()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(399);
    expect(native.saves()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.saves()).toHaveLength(1);
    expect(native.saves()[0]).toMatchObject(Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`k${i}`, i])));
  });

  it("saves only the patched keys, over a fresh read of the stored record", async () => {
    const native = fakeNative();
    const store = await started(native);
    // Written elsewhere after our load (the version choice).
    native.state.stored = { ...native.state.stored, selected_version: "1.21.4", ram_gb: 8 };
    store.patchSettings({ minimize_on_launch: true });
    await vi.advanceTimersByTimeAsync(500);
    expect(native.saves()).toEqual([{ ...DEFAULT_SETTINGS, ram_gb: 8, selected_version: "1.21.4", minimize_on_launch: true }]);
    // The next save carries only what was patched after the first.
    native.state.stored = { ...native.state.stored, ram_gb: 10 };
    store.setRamGb(4);
    await vi.advanceTimersByTimeAsync(500);
    expect(native.saves()[1]).toMatchObject({ ram_gb: 4, minimize_on_launch: true, selected_version: "1.21.4" });
  });

  it("a save names the keys it changed, so a write between its read and its save stays", async () => {
    const native = fakeNative();
    const store = await started(native);
    // A repair sets the memory, and then the version, right after the save
    // read the record; an accent the page works out is what it saves.
    for (const [key, value] of [["ram_gb", 9], ["selected_version", "1.20.1"]] as const) {
      native.state.afterRead = (s) => ({ ...s, [key]: value });
      store.patchSettings({ background_default_accent: `#0${key.length}` });
      await vi.advanceTimersByTimeAsync(500);
      native.state.afterRead = null;
      expect(native.state.stored).toMatchObject({ [key]: value, background_default_accent: `#0${key.length}` });
    }
    expect(native.calls.filter((c) => c.cmd === "save_settings").map((c) => c.args!.fields)).toEqual([
      ["background_default_accent"],
      ["background_default_accent"],
    ]);
  });

  it("before the first load a patch is shown but not saved, and hide_presence goes out at once", async () => {
    const native = fakeNative();
    native.holdFirstLoad();
    const store = new SettingsStore(native.deps);
    store.start();
    store.patchSettings({ hide_presence: true, ram_gb: 12 });
    expect(native.onHidePresence).toHaveBeenCalledWith(true);
    expect(store.getSnapshot().settings).toMatchObject({ ...DEFAULT_SETTINGS, hide_presence: true, ram_gb: 12 });
    native.releaseLoad();
    await vi.runAllTimersAsync();
    expect(store.getSnapshot().settings).toMatchObject({ hide_presence: false, ram_gb: 6 });
    expect(native.saves()).toHaveLength(0);
  });

  it("closing writes a pending change at once", async () => {
    const native = fakeNative();
    const store = await started(native);
    store.patchSettings({ open_after_close: true });
    await vi.advanceTimersByTimeAsync(200);
    store.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(native.saves()).toHaveLength(1);
    expect(native.state.stored.open_after_close).toBe(true);
    await vi.runAllTimersAsync();
    expect(native.saves()).toHaveLength(1);
  });

  it("a failed save is logged and shown, and its keys go out with the next save", async () => {
    const native = fakeNative();
    const store = await started(native);
    native.state.failSave = "Permission denied (os error 13)";
    store.patchSettings({ notify_friend_online: false });
    await vi.advanceTimersByTimeAsync(500);
    expect(store.getSnapshot().saveError).toBe("Permission denied (os error 13)");
    expect(native.log.error).toHaveBeenCalledWith(expect.stringContaining("[Settings]"), "Permission denied (os error 13)");

    native.state.failSave = null;
    store.patchSettings({ notify_friend_activity: false });
    await vi.advanceTimersByTimeAsync(500);
    expect(native.state.stored).toMatchObject({ notify_friend_online: false, notify_friend_activity: false });
    expect(store.getSnapshot().saveError).toBeNull();
  });

  it("a pending save is written before the active game directory changes", async () => {
    const native = fakeNative();
    const store = await started(native);
    const unregister = registerSettingsFlusher(() => store.flush());
    store.patchSettings({ ram_gb: 5 });
    const order: string[] = [];
    await setActiveGameInstance("inst-1", async (cmd, args) => {
      order.push(`${cmd} ${JSON.stringify(args)}`);
      return INSTANCES as never;
    });
    unregister();
    expect(native.saves()).toEqual([expect.objectContaining({ ram_gb: 5 })]);
    expect(order).toEqual(['set_active_game_instance {"id":"inst-1"}']);
    // Nothing is left to save into the new directory.
    await vi.runAllTimersAsync();
    expect(native.saves()).toHaveLength(1);
  });

  it("changes waiting for their save stay visible over a reload", async () => {
    const native = fakeNative();
    const store = await started(native);
    store.patchSettings({ kevoui_language: "en" });
    native.fireChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getSnapshot().settings?.kevoui_language).toBe("en");
  });
});

describe("the memory repair saves through the store and reports the save's outcome", () => {
  const repair = (native: ReturnType<typeof fakeNative>, store: SettingsStore) =>
    increaseAllocatedRam({ invoke: (cmd) => native.deps.invoke(cmd), commitSettings: store.commitSettings });

  it("raises by 2 GB up to the machine's limit and saves at once", async () => {
    const native = fakeNative({ ...DEFAULT_SETTINGS, ram_gb: 11 });
    const store = await started(native);
    await expect(repair(native, store)).resolves.toBe("RAM limit increased to 12 GB — this applies on the next launch.");
    expect(native.state.stored.ram_gb).toBe(12);
    expect(store.getSnapshot().settings?.ram_gb).toBe(12);
  });

  it("a failed save fails the repair, and the old value stays shown, stored and out of later saves", async () => {
    const native = fakeNative();
    const store = await started(native);
    native.state.failSave = "Permission denied (os error 13)";
    await expect(repair(native, store)).rejects.toBe("Permission denied (os error 13)");
    expect(store.getSnapshot().settings?.ram_gb).toBe(6);
    expect(native.state.stored.ram_gb).toBe(6);

    native.state.failSave = null;
    store.patchSettings({ minimize_on_launch: true });
    await vi.runAllTimersAsync();
    expect(native.state.stored).toMatchObject({ ram_gb: 6, minimize_on_launch: true });
  });

  it("before the settings' first load the change is saved, and the load shows it", async () => {
    const native = fakeNative();
    native.holdFirstLoad();
    const store = new SettingsStore(native.deps);
    store.start();
    const done = repair(native, store);
    await vi.advanceTimersByTimeAsync(0);
    native.releaseLoad();
    await expect(done).resolves.toContain("8 GB");
    await vi.runAllTimersAsync();
    expect(native.state.stored.ram_gb).toBe(8);
    expect(store.getSnapshot().settings?.ram_gb).toBe(8);
  });
});

describe("useSettings", () => {
  it("fails outside its provider", () => {
    expect(() => renderBare(useSettings)).toThrow("useSettings must be used within SettingsProvider");
  });
});

describe("backgroundMode", () => {
  it.each([
    [null, "default"],
    [{ background_mode: "custom" }, "custom"],
    [{ background_mode: "", background_video_enabled: false }, "classic"],
    [{ background_video_enabled: false }, "classic"],
    [{ background_video_enabled: true }, "default"],
  ])("%j gives %s", (record, want) => {
    expect(backgroundMode(record as Partial<Settings> | null)).toBe(want);
  });
});
