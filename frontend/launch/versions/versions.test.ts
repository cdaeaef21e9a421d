import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOCAL_KEYS } from "../../lib/storage";
import { memoryStorage } from "../../lib/testing/memoryStorage";
import { loadVersionCatalog, mapCatalogEntries, normaliseCatalog, resetCatalogMemoryForTests, type VersionCatalog } from "./catalog";
import { loadVersionManifest, normaliseManifest, resetManifestMemoryForTests, type LoaderDeps, type ManifestVersion } from "./manifest";
import { FAILED_SHORT, NO_PLAYABLE, OFFLINE_SHORT, VersionController, loadFailure, type VersionDeps } from "./versionController";

const MANIFEST = {
  latest: { release: "1.21.4", snapshot: "25w02a" },
  versions: [
    { id: "25w02a", type: "snapshot", releaseTime: "2025-01-08T12:00:00+00:00" },
    { id: "1.21.4", type: "snapshot", releaseTime: "2024-12-03T10:00:00+00:00" },
    { id: "1.21.3", type: "release", releaseTime: "2024-10-23T12:00:00+00:00" },
    { id: "b1.7.3", type: "old_beta", releaseTime: "2011-07-07T22:00:00+00:00" },
  ],
};

const v = (id: string, type: string, releaseTime: string): ManifestVersion => ({ id, type, releaseTime });

describe("version manifest", () => {
  const now = 10_000_000_000;
  let fetchMock: ReturnType<typeof vi.fn>;
  let deps: LoaderDeps;
  beforeEach(() => {
    resetManifestMemoryForTests();
    fetchMock = vi.fn(async () => new Response(JSON.stringify(MANIFEST), { status: 200 }));
    deps = { fetch: fetchMock as unknown as typeof fetch, storage: memoryStorage(), now: () => now, sleep: vi.fn(async () => {}), base: () => "https://meta.test" };
  });

  it("lists the latest release as a release even when the manifest says snapshot", () => {
    expect(normaliseManifest(MANIFEST)!.versions.map((x) => x.type)).toEqual(["snapshot", "release", "release", "old_beta"]);
  });

  it.each([
    [59, 0],
    [61, 1],
  ])("a stored copy %i minutes old needs %i requests", async (minutes, requests) => {
    deps.storage!.setItem(LOCAL_KEYS.versionManifest, JSON.stringify({ manifest: MANIFEST, ts: now - minutes * 60_000 }));
    const m = await loadVersionManifest(deps);
    expect(m.latest.release).toBe("1.21.4");
    expect(fetchMock).toHaveBeenCalledTimes(requests);
    if (requests) expect(fetchMock.mock.calls[0][0]).toBe("https://meta.test/mc/game/version_manifest_v2.json");
  });

  it("shares one load, retries after 400 and 800 ms and ends in the status text", async () => {
    fetchMock.mockImplementation(async () => new Response("", { status: 503 }));
    const [a, b] = [loadVersionManifest(deps), loadVersionManifest(deps)];
    await expect(a).rejects.toThrow("Version manifest konnte nicht geladen werden (503)");
    await expect(b).rejects.toThrow("(503)");
    expect(fetchMock).toHaveBeenCalledTimes(3);
    expect((deps.sleep as ReturnType<typeof vi.fn>).mock.calls).toEqual([[400], [800]]);
    // The failed load is not remembered: the next call asks again and stores the answer.
    fetchMock.mockImplementation(async () => new Response(JSON.stringify(MANIFEST), { status: 200 }));
    await loadVersionManifest(deps);
    expect(JSON.parse(deps.storage!.getItem(LOCAL_KEYS.versionManifest)!).ts).toBe(now);
  });

  it("uses the stored copy, whatever its age, only while the server cannot be reached", async () => {
    const day = 24 * 3_600_000;
    const failures: [string, () => Promise<Response>, boolean][] = [
      ["no connection", async () => Promise.reject(new TypeError("Failed to fetch")), true],
      ["status 503", async () => new Response("", { status: 503 }), false],
      ["not JSON", async () => new Response("<html>", { status: 200 }), false],
    ];
    for (const [name, reply, kept] of failures) {
      resetManifestMemoryForTests();
      deps.storage!.setItem(LOCAL_KEYS.versionManifest, JSON.stringify({ manifest: MANIFEST, ts: now - 30 * day }));
      fetchMock.mockReset();
      fetchMock.mockImplementation(reply);
      const result = await loadVersionManifest(deps).then(
        (m) => m.latest.release,
        (e: Error) => `rejected: ${e.message}`,
      );
      if (kept) expect(result, name).toBe("1.21.4");
      else expect(result, name).toMatch(/^rejected: /);
      expect(fetchMock, name).toHaveBeenCalledTimes(3);
      // The copy stays as old as it was: the next load asks the server again.
      expect(JSON.parse(deps.storage!.getItem(LOCAL_KEYS.versionManifest)!).ts, name).toBe(now - 30 * day);
      fetchMock.mockImplementation(async () => new Response(JSON.stringify(MANIFEST), { status: 200 }));
      await loadVersionManifest(deps);
      expect(fetchMock, name).toHaveBeenCalledTimes(4);
    }
    // Nothing stored: the failure, as before.
    resetManifestMemoryForTests();
    deps.storage!.removeItem(LOCAL_KEYS.versionManifest);
    fetchMock.mockImplementation(async () => Promise.reject(new TypeError("Failed to fetch")));
    await expect(loadVersionManifest(deps)).rejects.toThrow("Failed to fetch");
  });

  it("aborts an attempt that hangs for 30 s", async () => {
    vi.useFakeTimers();
    try {
      fetchMock.mockImplementation(
        (_url: string, init: RequestInit) =>
          new Promise((_, reject) => init.signal!.addEventListener("abort", () => reject(new Error("aborted")))),
      );
      const p = loadVersionManifest(deps);
      const settled = p.catch((e: Error) => e.message);
      await vi.advanceTimersByTimeAsync(3 * 30_000);
      expect(await settled).toBe("Request timed out after 30 s");
      expect(fetchMock).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("why the version list could not be loaded", () => {
  // Each way a load fails, through the loader the picker uses, then in the
  // picker's words.
  it.each([
    ["no server", () => Promise.reject(new TypeError("Failed to fetch")), "No connection", OFFLINE_SHORT],
    ["a status", async () => new Response("", { status: 503 }), "The service answered HTTP 503", FAILED_SHORT],
    ["a body that is no JSON", async () => new Response("<html>oops</html>", { status: 200 }), "The service sent an unreadable reply", FAILED_SHORT],
    ["no answer in 30 s", (_u: string, i: RequestInit) => new Promise((_, no) => i.signal!.addEventListener("abort", () => no(i.signal!.reason))), "The service did not answer in time", OFFLINE_SHORT],
  ] as const)("%s", async (_name, reply, reason, short) => {
    resetManifestMemoryForTests();
    vi.useFakeTimers();
    try {
      const deps: LoaderDeps = { fetch: vi.fn(reply) as unknown as typeof fetch, storage: memoryStorage(), now: () => 0, sleep: async () => {}, base: () => "https://meta.test" };
      const failed = loadVersionManifest(deps).catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(3 * 30_000);
      const { error, short: pill } = loadFailure(await failed);
      expect(error.message).toBe(`Minecraft versions could not be loaded: ${reason}.`);
      expect(pill).toBe(short);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a manifest without a release keeps its own text", () => {
    const e = new Error(NO_PLAYABLE);
    expect(loadFailure(e)).toEqual({ error: e, short: FAILED_SHORT });
  });
});

describe("version catalogue", () => {
  beforeEach(() => resetCatalogMemoryForTests());

  it("normalises entries: trims, skips blank keys, non-objects and empty entries", () => {
    expect(
      normaliseCatalog({ " ": { title: "x" }, a: "no", b: { title: " B ", type: 3 }, c: { title: " ", image_url: "" }, "1.20": { image_url: " u " } }),
    ).toEqual({ b: { title: "B", type: "", image_url: "" }, "1.20": { title: "", type: "", image_url: "u" } });
    expect(normaliseCatalog([1, 2])).toEqual({});
  });

  it("ignores a stored catalogue of only blank entries and fetches again", async () => {
    const storage = memoryStorage({ [LOCAL_KEYS.versionCatalog]: JSON.stringify({ catalog: { a: { title: " " } }, ts: 1000 }) });
    const invoke = vi.fn(async () => ({ "1.21": { title: "Tricky Trials", type: "release", image_url: "" } }));
    const catalog = await loadVersionCatalog({ invoke: invoke as never, storage, now: () => 2000, sleep: async () => {} });
    expect(invoke).toHaveBeenCalledWith("fetch_minecraft_version_catalog");
    expect(catalog["1.21"].title).toBe("Tricky Trials");
    // Held in memory now.
    expect(await loadVersionCatalog({ invoke: invoke as never, storage, now: () => 2000, sleep: async () => {} })).toBe(catalog);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("fails with its own text after three attempts", async () => {
    const invoke = vi.fn(async () => Promise.reject("offline"));
    await expect(loadVersionCatalog({ invoke: invoke as never, storage: null, now: () => 0, sleep: async () => {} })).rejects.toThrow(
      "Version catalog konnte nicht geladen werden.",
    );
    expect(invoke).toHaveBeenCalledTimes(3);
  });
});

describe("catalogue entry per version", () => {
  const entry = (title: string, type = "release") => ({ title, type, image_url: "" });

  it("matches exact ids ignoring case, then the longest key followed by '.' or '-'", () => {
    const catalog: VersionCatalog = { "1.20": entry("Trails"), "1.20.5": entry("Armored"), "1.2": entry("Old") };
    const map = mapCatalogEntries(
      [v("1.20.5-pre1", "snapshot", "2024-04-01T00:00:00Z"), v("1.20.4", "release", "2023-12-07T00:00:00Z"), v("1.20.5", "release", "2024-04-23T00:00:00Z")],
      catalog,
    );
    expect(map.get("1.20.5-pre1")!.title).toBe("Armored");
    expect(map.get("1.20.4")!.title).toBe("Trails");
    expect(map.get("1.20.5")!.title).toBe("Armored");
  });

  it("gives a snapshot the next newer non-April-fools source", () => {
    const catalog: VersionCatalog = { "1.21": entry("Tricky"), "24w14potato": entry("Potato", "april_fools"), "1.20": entry("Trails") };
    const versions = [
      v("24w14a", "snapshot", "2024-04-03T00:00:00Z"),
      v("24w14potato", "snapshot", "2024-04-01T12:00:00Z"),
      v("24w13a", "snapshot", "2024-03-27T00:00:00Z"),
      v("1.21", "release", "2024-06-13T00:00:00Z"),
      v("1.20", "release", "2023-06-07T00:00:00Z"),
    ];
    const map = mapCatalogEntries(versions, catalog);
    expect(map.get("24w14a")!.title).toBe("Tricky");
    expect(map.get("24w14potato")!.title).toBe("Potato");
    expect(map.get("24w13a")!.title).toBe("Tricky"); // skips the April-fools source
  });

  it("gives versions newer than every matched one the first unmatched release key", () => {
    const catalog: VersionCatalog = { "1.21": entry("Tricky"), "1.22": entry("Next Drop"), "1.23": entry("Later") };
    const versions = [v("25w02a", "snapshot", "2025-01-08T00:00:00Z"), v("bad", "snapshot", "not a date"), v("1.21", "release", "2024-06-13T00:00:00Z")];
    const map = mapCatalogEntries(versions, catalog);
    expect(map.get("25w02a")!.title).toBe("Next Drop");
    // An undated version only inherits (it sorts oldest); it never counts as upcoming.
    expect(map.get("bad")!.title).toBe("Tricky");
    expect(mapCatalogEntries([], catalog).size).toBe(0);
    expect(mapCatalogEntries(versions, {}).size).toBe(0);
  });
});

describe("version controller", () => {
  function controller(settings: Record<string, unknown>, overrides: Partial<VersionDeps> = {}) {
    const patches: unknown[] = [];
    const deps: VersionDeps = {
      loadManifest: async () => normaliseManifest(MANIFEST)!,
      loadCatalog: async () => ({}),
      getSettings: async () => settings as never,
      patchSettings: (p) => patches.push(p),
      listen: async () => () => {},
      storage: memoryStorage(),
      ...overrides,
    };
    return { c: new VersionController(deps), patches, deps };
  }
  afterEach(() => vi.useRealTimers());

  it("offers releases and snapshots and selects the latest release when the stored one is gone", async () => {
    const { c, patches } = controller({ selected_version: "1.8.9" });
    const ready = c.waitUntilReady();
    c.start();
    expect((await ready).id).toBe("1.21.4");
    expect(c.getSnapshot().versions.map((x) => x.id)).toEqual(["25w02a", "1.21.4", "1.21.3"]);
    expect(patches).toEqual([{ selected_version: "1.21.4" }]);
  });

  it("takes the old stored fallback once and removes it", async () => {
    const storage = memoryStorage({ [LOCAL_KEYS.selectedVersion]: "1.21.3" });
    const { c, patches } = controller({}, { storage });
    await c.load();
    expect(c.selectedEntry!.id).toBe("1.21.3");
    expect(patches).toEqual([{ selected_version: "1.21.3" }]);
    expect(storage.getItem(LOCAL_KEYS.selectedVersion)).toBeNull();
  });

  it("selects only listed versions, through the settings patch", async () => {
    const { c, patches } = controller({ selected_version: "1.21.4" });
    await c.load();
    expect(patches).toEqual([]);
    c.selectVersion("b1.7.3");
    c.selectVersion("nope");
    expect(c.getSnapshot().selectedId).toBe("1.21.4");
    c.selectVersion("25w02a");
    expect(c.getSnapshot().selectedId).toBe("25w02a");
    expect((await c.waitUntilReady()).id).toBe("25w02a");
    expect(patches).toEqual([{ selected_version: "25w02a" }]);
  });

  it("rejects waiters with the load error and later callers at once", async () => {
    const { c } = controller({}, { loadManifest: async () => ({ latest: { release: "", snapshot: "" }, versions: [] }) });
    const waiting = c.waitUntilReady();
    await c.load();
    await expect(waiting).rejects.toThrow("No playable Minecraft release was found in the version manifest.");
    await expect(c.waitUntilReady()).rejects.toThrow("No playable");
    expect(c.getSnapshot().isLoading).toBe(false);
    const { c: c2 } = controller({}, { loadManifest: () => Promise.reject("text") });
    const w2 = c2.waitUntilReady();
    await c2.load();
    await expect(w2).rejects.toThrow("Minecraft versions could not be loaded.");
  });

  describe("offline start", () => {
    // A manifest host that is down until `online` is set.
    function offline(settings: Record<string, unknown> = {}) {
      const net = { online: false, loads: 0 };
      let hint: () => void = () => {};
      const h = controller(settings, {
        loadManifest: async () => {
          net.loads++;
          if (!net.online) throw new TypeError("Failed to fetch");
          return normaliseManifest(MANIFEST)!;
        },
        onNetworkHint: (fn) => ((hint = fn), () => (hint = () => {})),
        log: { warn: () => {} },
      });
      return { ...h, net, hint: () => hint() };
    }
    beforeEach(() => vi.useFakeTimers());

    it("says why the list is empty, and retries on its own with growing pauses until it loads", async () => {
      const { c, net } = offline();
      c.start();
      await vi.advanceTimersByTimeAsync(0);
      expect(c.getSnapshot()).toMatchObject({ isLoading: false, versions: [], selectedId: null });
      expect(c.getSnapshot().loadError).toEqual({
        short: OFFLINE_SHORT,
        text: "Minecraft versions could not be loaded: No connection.",
      });
      await vi.advanceTimersByTimeAsync(4_999);
      expect(net.loads).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(net.loads).toBe(2);
      await vi.advanceTimersByTimeAsync(15_000);
      expect(net.loads).toBe(3);
      net.online = true;
      await vi.advanceTimersByTimeAsync(30_000);
      expect(c.getSnapshot()).toMatchObject({ selectedId: "1.21.4", loadError: null, isRetrying: false });
      // Loaded: no more attempts.
      await vi.advanceTimersByTimeAsync(600_000);
      expect(net.loads).toBe(4);
      c.dispose();
    });

    it("the pause between automatic retries stops growing at its cap", async () => {
      const { c, net } = offline();
      c.start();
      await vi.advanceTimersByTimeAsync(5_000 + 15_000 + 30_000 + 60_000 + 120_000);
      expect(net.loads).toBe(6);
      await vi.advanceTimersByTimeAsync(120_000);
      expect(net.loads).toBe(7);
      c.dispose();
      await vi.advanceTimersByTimeAsync(600_000);
      expect(net.loads).toBe(7);
    });

    it("a network hint or the retry control loads at once; Play waits for a fresh attempt", async () => {
      const { c, net, hint } = offline({ selected_version: "1.21.3" });
      c.start();
      await vi.advanceTimersByTimeAsync(0);
      hint();
      await vi.advanceTimersByTimeAsync(0);
      expect(net.loads).toBe(2);
      const retried = c.retry();
      expect(c.getSnapshot().isRetrying).toBe(true);
      await retried;
      expect(net.loads).toBe(3);
      expect(c.getSnapshot().isRetrying).toBe(false);

      // Play while still offline fails with the reason, after trying again.
      await expect(c.waitUntilReady()).rejects.toThrow("Minecraft versions could not be loaded: No connection.");
      expect(net.loads).toBe(4);
      net.online = true;
      await expect(c.waitUntilReady()).resolves.toMatchObject({ id: "1.21.3" });
      expect(net.loads).toBe(5);
      c.dispose();
    });
  });

  it("follows a stored choice changed behind its back (a crash repair) before the next start", async () => {
    const settings: Record<string, unknown> = { selected_version: "1.21.3" };
    const { c, patches } = controller(settings);
    await c.load();
    settings.selected_version = "25w02a";
    await c.followSettings();
    expect((await c.waitUntilReady()).id).toBe("25w02a");
    expect(patches).toEqual([]);
    // A reloaded record that names another listed version moves the selection too.
    c.adoptStoredChoice("1.21.4");
    expect(c.getSnapshot().selectedId).toBe("1.21.4");
    c.adoptStoredChoice("b1.7.3");
    expect(c.getSnapshot().selectedId).toBe("1.21.4");
  });

  it("follows the settings of another game directory", async () => {
    let changed: () => void = () => {};
    const settings: Record<string, unknown> = { selected_version: "1.21.4" };
    const { c, patches } = controller(settings, { listen: async (_e, h) => ((changed = h), () => {}) });
    c.start();
    await c.waitUntilReady();
    settings.selected_version = "1.21.3";
    changed();
    await vi.waitFor(() => expect(c.getSnapshot().selectedId).toBe("1.21.3"), { timeout: 10000 });
    settings.selected_version = "gone";
    changed();
    await vi.waitFor(() => expect(c.getSnapshot().selectedId).toBe("1.21.4"), { timeout: 10000 });
    expect(patches).toEqual([{ selected_version: "1.21.4" }]);
  });
});
