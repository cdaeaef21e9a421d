// The front end's copy of the settings, the memory figures and the game
// directories, with the debounced save behind `patchSettings`.
//
// Saving writes only what this page changed: the keys patched since the last
// save are laid over a fresh read of the stored record, so writes made
// elsewhere in the meantime (the version choice, the crash screen's memory
// step) survive. A pending save is flushed before the active game directory
// changes, so it lands in the directory it was meant for. A failed save is
// logged, offered as `saveError`, and its keys stay pending for the next save.
// `commitSettings` is the one save whose caller learns the outcome.

import { errorText } from "../lib/errorText";
import { Observable } from "../lib/observable";
import { browserTimers, type Timers as FullTimers } from "../lib/timers";

export interface Settings {
  ram_gb: number;
  minimize_on_launch: boolean;
  open_after_close: boolean;
  windows_autostart: boolean;
  background_video_enabled: boolean;
  background_mode?: string;
  background_accent_shift: number;
  background_slideshow_enabled: boolean;
  unfocus_video_when_window_unfocused: boolean;
  receive_beta_updates: boolean;
  hide_presence: boolean;
  notify_friend_online: boolean;
  notify_friend_activity: boolean;
  use_kevoui_when_compatible: boolean;
  kevoui_use_modrinth: boolean;
  version_jvm_args: Record<string, string>;
  kevoui_ui_quality: string;
  kevoui_overlay_quality: string;
  kevoui_language: string;
  selected_version?: string;
  [key: string]: unknown;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  ram_gb: 2,
  minimize_on_launch: false,
  open_after_close: false,
  windows_autostart: false,
  background_video_enabled: true,
  background_mode: "default",
  background_accent_shift: 0,
  background_slideshow_enabled: true,
  unfocus_video_when_window_unfocused: false,
  receive_beta_updates: false,
  hide_presence: false,
  notify_friend_online: true,
  notify_friend_activity: true,
  use_kevoui_when_compatible: false,
  kevoui_use_modrinth: false,
  version_jvm_args: {},
  kevoui_ui_quality: "normal",
  kevoui_overlay_quality: "normal",
  kevoui_language: "de",
});

export interface RamInfo {
  total_ram_gb: number;
  max_ram_gb: number;
  recommended_ram_gb: number;
  min_ram_gb: number;
}

export interface GameInstance {
  id: string;
  name: string;
  path: string;
}

export interface InstancesConfig {
  active_id: string;
  instances: GameInstance[];
}

export const SAVE_DELAY_MS = 500;

export type Timers = Pick<FullTimers, "setTimeout" | "clearTimeout">;

export interface SettingsDeps {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: () => void): Promise<() => void>;
  timers?: Timers;
  // Hands a new hide-presence switch to the presence publisher at once.
  onHidePresence?(hidden: boolean): void;
  log?: Pick<Console, "error">;
}

export interface SettingsSnapshot {
  systemInfo: RamInfo | null;
  settings: Settings | null;
  gameInstances: InstancesConfig | null;
  loaded: boolean;
  saveError: string | null;
}

// "default" when no record; the record's mode when set; otherwise from the
// video switch.
export function backgroundMode(settings: Partial<Settings> | null | undefined): string {
  if (!settings) return "default";
  if (typeof settings.background_mode === "string" && settings.background_mode !== "") return settings.background_mode;
  return settings.background_video_enabled === false ? "classic" : "default";
}

export class SettingsStore extends Observable<SettingsSnapshot> {
  private dirty: Partial<Settings> = {};
  private timer: unknown = null;
  private saving: Promise<void> = Promise.resolve();
  private loadEpoch = 0;
  private disposed = false;
  private unlisten: (() => void) | null = null;
  private readonly timers: Timers;
  private readonly log: Pick<Console, "error">;

  constructor(private readonly deps: SettingsDeps) {
    super({
      systemInfo: null,
      settings: null,
      gameInstances: null,
      loaded: false,
      saveError: null,
    });
    this.timers = deps.timers ?? browserTimers;
    this.log = deps.log ?? console;
  }

  private set(next: Partial<SettingsSnapshot>): void {
    this.publish({ ...this.snapshot, ...next });
  }

  get hasPendingSave(): boolean {
    return Object.keys(this.dirty).length > 0;
  }

  // Loads once and follows changes of the active game directory.
  start(): void {
    this.disposed = false;
    void this.load();
    this.deps
      .listen("game-instance:changed", () => void this.load())
      .then((off) => {
        if (this.disposed) off();
        else this.unlisten = off;
      })
      .catch((e) => this.log.error("[Settings] Cannot follow game directory changes:", e));
  }

  // Reads the memory figures, the settings and the game directories together;
  // stores nothing when any of them fails.
  async load(): Promise<void> {
    const epoch = ++this.loadEpoch;
    try {
      const [systemInfo, settings, gameInstances] = await Promise.all([
        this.deps.invoke<RamInfo>("get_system_info"),
        this.deps.invoke<Settings>("get_settings"),
        this.deps.invoke<InstancesConfig>("get_game_instances"),
      ]);
      if (this.disposed || epoch !== this.loadEpoch) return;
      // Changes still waiting for their save stay visible over the new record.
      this.set({ systemInfo, settings: { ...settings, ...this.dirty }, gameInstances, loaded: true });
    } catch (e) {
      this.log.error("[Settings] Loading the settings failed:", e);
    }
  }

  async refreshGameInstances(): Promise<void> {
    const gameInstances = await this.deps.invoke<InstancesConfig>("get_game_instances");
    if (!this.disposed) this.set({ gameInstances });
  }

  patchSettings = (patch: Partial<Settings>): void => {
    if (typeof patch.hide_presence === "boolean") this.deps.onHidePresence?.(patch.hide_presence);
    const base = this.snapshot.settings ?? DEFAULT_SETTINGS;
    this.set({ settings: { ...base, ...patch } as Settings });
    // Before the first load the change is only shown: the loaded record
    // replaces it, and nothing is saved on top of a placeholder.
    if (!this.snapshot.loaded) return;
    this.dirty = { ...this.dirty, ...patch };
    this.cancelTimer();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.save();
    }, SAVE_DELAY_MS);
  };

  setRamGb = (gb: number): void => this.patchSettings({ ram_gb: gb });

  // Saves `patch` now, also before the first load, and answers with the
  // save's outcome: it rejects with the save's error, and then the change is
  // neither shown nor kept for a later save (a repair that reports failure
  // must not take effect behind the player's back).
  commitSettings = async (patch: Partial<Settings>): Promise<void> => {
    const keys = Object.keys(patch);
    const shown = this.snapshot.settings;
    const before = new Map(keys.filter((k) => shown && k in shown).map((k) => [k, shown![k]]));
    if (shown) this.set({ settings: { ...shown, ...patch } });
    this.cancelTimer();
    this.dirty = { ...this.dirty, ...patch };
    const failure = await this.save();
    if (failure === null) {
      // A load that read the record before this save would show the old value.
      if (!this.snapshot.loaded && !this.disposed) void this.load();
      return;
    }
    for (const k of keys) if (this.dirty[k] === patch[k]) delete this.dirty[k];
    const now = this.snapshot.settings;
    if (now && !this.disposed) {
      const reverted: Settings = { ...now };
      for (const k of keys) {
        if (now[k] !== patch[k]) continue; // changed again meanwhile
        if (before.has(k)) reverted[k] = before.get(k);
        else delete reverted[k];
      }
      this.set({ settings: reverted });
    }
    throw failure.error;
  };

  // Saves what is pending now and waits for every save in flight.
  async flush(): Promise<void> {
    this.cancelTimer();
    if (this.hasPendingSave) void this.save();
    await this.saving;
  }

  // On unmount: the pending change is saved at once, not dropped.
  dispose(): void {
    this.disposed = true;
    this.cancelTimer();
    if (this.hasPendingSave) void this.save();
    this.unlisten?.();
    this.unlisten = null;
  }

  private cancelTimer(): void {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }

  // Answers null when the save went through, else the error it failed with.
  private save(): Promise<{ error: unknown } | null> {
    const patch = this.dirty;
    this.dirty = {};
    const outcome = this.saving.then(async () => {
      try {
        // Only the changed keys are taken from the record: whatever another
        // writer stored since this read, or a switch to another game
        // directory, is not written over with what was read here.
        const stored = await this.deps.invoke<Settings>("get_settings");
        await this.deps.invoke("save_settings", { settings: { ...stored, ...patch }, fields: Object.keys(patch) });
        if (!this.disposed && this.snapshot.saveError !== null) this.set({ saveError: null });
        return null;
      } catch (e) {
        const text = errorText(e);
        this.log.error("[Settings] Saving the settings failed:", text);
        // Keys patched again meanwhile are newer than the failed ones.
        this.dirty = { ...patch, ...this.dirty };
        if (!this.disposed) this.set({ saveError: text });
        return { error: e };
      }
    });
    this.saving = outcome.then(() => {});
    return outcome;
  }
}
