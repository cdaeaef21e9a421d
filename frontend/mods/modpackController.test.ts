import { describe, expect, it, vi } from "vitest";
import { ModCatalog } from "./catalog";
import { resolveBlacklistPins, versionMatches } from "./blacklist";
import { ModpackController, noPackForDrop, type ModInstallResult, type ModpackDeps } from "./modpackController";
import { NO_CONNECTION, answeredStatus } from "../lib/errorText";
import { installKevoUiFromSite, type KevoUiManifest } from "./kevoui";
import { effectiveMods, packFingerprint, readinessKey, type Modpack, type ModsStore } from "./modpacks";
import { PROJECTS as P, fakeCatalog } from "./fixtures/catalogReplies";
import { memoryStorage } from "../lib/testing/memoryStorage";

const pack = (over: Partial<Modpack> = {}): Modpack => ({
  id: "custom-a",
  name: "A",
  base: "custom",
  performance_enabled: false,
  mods: [{ slug: "iris", title: "Iris", enabled: true }],
  dependency_overrides: {},
  ...over,
});

function setup(
  p: Modpack = pack(),
  replies: Record<string, unknown> = {},
  site?: ModpackDeps["installKevoUiFromSite"],
  over: Partial<ModpackDeps> = {},
) {
  const fake = fakeCatalog();
  const cat = new ModCatalog(fake.deps);
  const store: ModsStore = { modpacks: [p], active_modpack_id: p.id };
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const logs: string[] = [];
  const c = new ModpackController({
    invoke: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const reply: Record<string, unknown> = {
        list_modpacks: structuredClone(store),
        get_modpack_folder: "/mods/custom-a-1-21-1",
        install_mod_files: { installed: [], cached: [], removed: [], failed: [] } satisfies ModInstallResult,
        verify_mod_files: [],
        check_fabric_available: true,
        ...replies,
      };
      return reply[cmd] as T;
    },
    listen: () => () => {},
    catalog: () => cat,
    installKevoUiFromSite:
      site ?? (async () => ({ status: "failed", error: "x", filename: null, version: null, last_updated: null, downloaded_at: null })),
    prefetchKevoUiManifest: async () => null,
    showToast: () => {},
    sleep: (ms) => new Promise((r) => setTimeout(r, Math.min(ms, 5))),
    now: () => Date.now(),
    log: { log: (...a: unknown[]) => void logs.push(a.join(" ")), warn: (...a: unknown[]) => void logs.push(a.join(" ")) },
    ...over,
  });
  return { c, fake, calls, store, logs, cmds: (name: string) => calls.filter((x) => x.cmd === name) };
}

const ready = { mcVersion: "1.21.1", settingsLoaded: true, useKevoui: false, kevoUiUseModrinth: false };
type Fixture = ReturnType<typeof setup> & { replies: Record<string, unknown> };
const CATALOGUE_PATHS = ["/project/iris/version", "/project/sodium/version", `/project/${P.sodium.id}/version`, "/version/sod-061", "/projects", "/search"];
const failCatalogue = (t: { fake: ReturnType<typeof fakeCatalog> }, how: number | "network" = "network") => {
  for (const path of CATALOGUE_PATHS) t.fake.fail.set(path, how);
};

describe("mod preparation", () => {
  it("installs a pack's mods with their dependencies and hands the folder to the launch", async () => {
    const { c, cmds } = setup();
    await c.refresh();
    c.setInputs(ready);
    expect(await c.waitForLaunchReady("1.21.1")).toEqual({ modsFolder: "/mods/custom-a-1-21-1" });
    const [install] = cmds("install_mod_files");
    expect((install.args.files as { filename: string }[]).map((f) => f.filename)).toEqual([
      `${P.iris.id}-1.8.0.jar`,
      `${P.sodium.id}-0.6.1.jar`,
    ]);
    expect(c.getSnapshot().dependencyOf.get(P.sodium.id)).toEqual(["iris"]);
    expect(c.getSnapshot().modsReady).toBe(true);
  });

  it("leaves disabled mods and their dependencies out and clears overrides nothing needs", async () => {
    const { c, cmds } = setup(
      pack({ mods: [{ slug: "iris", title: "Iris", enabled: false }, { slug: "lithium-x", title: "L" }], dependency_overrides: { [P.sodium.id]: "sod-061" } }),
    );
    await c.refresh();
    c.setInputs(ready);
    await c.waitForLaunchReady("1.21.1");
    expect(cmds("install_mod_files")[0].args.files).toEqual([]);
    expect(c.getSnapshot().unavailableSlugs).toEqual(new Set(["lithium-x"]));
    expect(cmds("clear_dependency_override").map((x) => x.args.projectKey)).toEqual([P.sodium.id]);
  });

  it("on a failed catalogue lookup prunes nothing, keeps overrides and fails readiness with a clear text", async () => {
    const { c, fake, cmds } = setup(pack({ dependency_overrides: { other: "v1" } }));
    fake.fail.set(`/project/${P.sodium.id}/version`, 502);
    await c.refresh();
    c.setInputs(ready);
    await expect(c.waitForLaunchReady("1.21.1")).rejects.toMatch(
      /^Mods for Minecraft 1\.21\.1 could not be prepared: the mod catalogue is unavailable \(The service answered HTTP 502\) and these mods are not installed: /,
    );
    expect(cmds("install_mod_files")).toEqual([]);
    expect(cmds("clear_dependency_override")).toEqual([]);
    expect(c.getSnapshot().unavailableSlugs.size).toBe(0);
  });

  it("reuses the last prepared result for the same pack and version while the catalogue is away", async () => {
    const t = setup();
    await t.c.refresh();
    t.c.setInputs(ready);
    await t.c.waitForLaunchReady("1.21.1");
    t.fake.fail.set("/version/sod-061", "network");
    for (const p of [`/project/iris/version`, `/project/${P.sodium.id}/version`]) t.fake.fail.set(p, "network");
    // A fresh catalogue (its caches empty) as after a restart of the page's session.
    t.store.modpacks[0].dependency_overrides = { unrelated: "v" };
    (t.c as unknown as { deps: { catalog: () => ModCatalog } }).deps.catalog = () => new ModCatalog(t.fake.deps);
    await t.c.refresh();
    expect(await t.c.waitForLaunchReady("1.21.1")).toEqual({ modsFolder: "/mods/custom-a-1-21-1" });
    expect(t.cmds("install_mod_files")).toHaveLength(1);
    expect(t.cmds("clear_dependency_override")).toEqual([]);
  });

  // A Play after a run that failed on a service prepares again (the service
  // may be back); any other failure stays the answer until something changes.
  it.each([
    ["the catalogue cannot be reached", true, (t: Fixture) => failCatalogue(t, "network"), /the mod catalogue is unavailable \(No connection\)/],
    ["the catalogue answers 503", true, (t: Fixture) => failCatalogue(t, 503), /the mod catalogue is unavailable \(The service answered HTTP 503\)/],
    ["a download fails", true, (t: Fixture) => void (t.replies.install_mod_files = { installed: [], cached: [], removed: [], failed: ["x.jar"] }), /^Failed to install mods: x\.jar$/],
    ["a file is damaged after its install", false, (t: Fixture) => void (t.replies.verify_mod_files = ["x.jar"]), /^Missing or corrupt mod files: x\.jar$/],
  ])("a Play after a run that failed because %s prepares again: %s", async (_what, again, fail, text) => {
    const replies: Record<string, unknown> = {};
    const t = { ...setup(pack(), replies), replies };
    fail(t);
    await t.c.refresh();
    t.c.setInputs(ready);
    await expect(t.c.waitForLaunchReady("1.21.1")).rejects.toMatch(text);
    const runs = t.cmds("get_modpack_folder").length;
    t.fake.fail.clear();
    for (const k of Object.keys(replies)) delete replies[k];
    const play = t.c.waitForLaunchReady("1.21.1");
    if (again) {
      expect(await play).toEqual({ modsFolder: "/mods/custom-a-1-21-1" });
      expect(t.cmds("get_modpack_folder")).toHaveLength(runs + 1);
      expect(t.c.getSnapshot().modsReady).toBe(true);
    } else {
      await expect(play).rejects.toMatch(text);
      expect(t.cmds("get_modpack_folder")).toHaveLength(runs);
    }
  });

  describe("catalogue unreachable with no good run in this session", () => {
    // A first start that installed the pack, then a new session (another
    // controller over the same storage) with the catalogue down.
    async function restartOffline(
      p: Modpack,
      replies: Record<string, unknown> = {},
      { before = pack(), how = "network", storage = memoryStorage() }: { before?: Modpack | null; how?: number | "network"; storage?: Storage } = {},
    ) {
      if (before) {
        const first = setup(before, {}, undefined, { storage });
        await first.c.refresh();
        first.c.setInputs(ready);
        await first.c.waitForLaunchReady("1.21.1");
      }
      const toasts: string[] = [];
      const t = setup(p, replies, undefined, { storage, showToast: (m) => void toasts.push(m) });
      failCatalogue(t, how);
      await t.c.refresh();
      t.c.setInputs(ready);
      return { ...t, toasts, storage };
    }
    const withSodium = () => pack({ mods: [{ slug: "iris", title: "Iris" }, { slug: "sodium", title: "Sodium" }] });
    const installed = [`${P.iris.id}-1.8.0.jar`, `${P.sodium.id}-0.6.1.jar`];

    // The pack lists Iris's dependency too (as adding Iris puts it there),
    // by its slug, while the walk reaches it by its project id.
    // The notice says why: an answer with an error status is no "could not be reached".
    it.each([
      ["unreachable", "network", "The mod catalogue could not be reached — starting with the mods already installed."],
      ["answering 503", 503, "The mod catalogue is unavailable (The service answered HTTP 503) — starting with the mods already installed."],
    ] as const)(
      "starts a pack that lists a mod's dependency from its installed files while the catalogue is %s",
      async (_what, how, toast) => {
        const t = await restartOffline(withSodium(), {}, { before: withSodium(), how });
        expect(await t.c.waitForLaunchReady("1.21.1")).toEqual({ modsFolder: "/mods/custom-a-1-21-1" });
        const checked = t.cmds("verify_mod_files").at(-1)?.args.files as { filename: string }[];
        expect(checked.map((f) => f.filename)).toEqual(installed);
        expect(t.cmds("install_mod_files")).toEqual([]);
        expect(t.toasts).toEqual([toast]);
      },
    );

    // Whether the launcher started with the catalogue there or not, and
    // whether the file went before the start or after it, the Play says the
    // same: what is missing, and why it cannot come.
    it.each([
      ["unreachable", "network", NO_CONNECTION, "Network error: The request to https://cdn.modrinth.com/data/s/sodium.jar failed: Couldn't connect to server"],
      ["answering 503", 503, answeredStatus(503), "HTTP 503 Service Unavailable for https://cdn.modrinth.com/data/s/sodium.jar"],
    ] as const)("a mod file missing while the catalogue is %s reads the same however the launcher started", async (_what, how, reason, lastAttempt) => {
      const sodium = installed[1];
      const text = `Mods for Minecraft 1.21.1 could not be prepared: the mod catalogue is unavailable (${reason}) and these mod files are missing or damaged: ${sodium}.`;

      // Started while it answered; then it went away, and so did the file:
      // the Play's install of it fails.
      const storage = memoryStorage();
      const replies: Record<string, unknown> = {};
      const online = setup(pack(), replies, undefined, { storage });
      await online.c.refresh();
      online.c.setInputs(ready);
      await online.c.waitForLaunchReady("1.21.1");
      failCatalogue(online, how);
      replies.verify_mod_files = [sodium];
      replies.install_mod_files = {
        installed: [],
        cached: [installed[0]],
        removed: [],
        failed: [sodium],
        errors: { [sodium]: `Download failed after 3 attempts (/mods/custom-a-1-21-1/${sodium}): ${lastAttempt}` },
      } satisfies ModInstallResult;
      await expect(online.c.waitForLaunchReady("1.21.1")).rejects.toBe(text);

      // Started while it was away, the file already gone.
      const gone = await restartOffline(pack(), { verify_mod_files: [sodium] }, { before: null, how, storage });
      await expect(gone.c.waitForLaunchReady("1.21.1")).rejects.toBe(text);

      // Started while it was away, the file there at the start and gone by the Play;
      // the Play after that prepares again and says the same.
      const later: Record<string, unknown> = {};
      const offline = await restartOffline(pack(), later, { before: null, how, storage });
      await offline.c.waitForLaunchReady("1.21.1");
      later.verify_mod_files = [sodium];
      await expect(offline.c.waitForLaunchReady("1.21.1")).rejects.toBe(text);
      const runs = offline.cmds("get_modpack_folder").length;
      await expect(offline.c.waitForLaunchReady("1.21.1")).rejects.toBe(text);
      expect(offline.cmds("get_modpack_folder")).toHaveLength(runs + 1);
      expect(offline.cmds("install_mod_files")).toEqual([]);
    });

    // Entries as the previous build kept them (a dependency under its
    // project id) still read; forms that are no entry count as none.
    it.each([
      ["an earlier entry, the pack without its own copy of the dependency", pack(), { modsFolder: "/mods/custom-a-1-21-1", files: installed.map((filename, i) => ({ slug: ["iris", P.sodium.id][i], filename, url: "u", sha1: null })), ts: 1 }, null],
      ["an earlier entry, the pack listing the dependency", withSodium(), { modsFolder: "/mods/custom-a-1-21-1", files: installed.map((filename, i) => ({ slug: ["iris", P.sodium.id][i], filename, url: "u", sha1: null })), ts: 1 }, /these mods are not installed: Sodium\.$/],
      ["an entry without files", pack(), { modsFolder: "/mods/custom-a-1-21-1", ts: 1 }, /these mods are not installed: Iris\.$/],
      ["no object", pack(), "text", /these mods are not installed: Iris\.$/],
    ])("reads %s", async (_what, p, entry, refused) => {
      const storage = memoryStorage();
      storage.setItem("quorvane-prepared-mods-v1", JSON.stringify({ [readinessKey("custom-a", "1.21.1")]: entry }));
      const t = await restartOffline(p, {}, { before: null, storage });
      const ready = t.c.waitForLaunchReady("1.21.1");
      if (refused) await expect(ready).rejects.toMatch(refused);
      else expect(await ready).toEqual({ modsFolder: "/mods/custom-a-1-21-1" });
    });

    it("starts with the installed files once they check out, says so, and installs or prunes nothing", async () => {
      const t = await restartOffline(pack());
      expect(await t.c.waitForLaunchReady("1.21.1")).toEqual({ modsFolder: "/mods/custom-a-1-21-1" });
      expect(t.cmds("install_mod_files")).toEqual([]);
      const checked = t.cmds("verify_mod_files").map((x) => (x.args.files as { filename: string }[]).map((f) => f.filename));
      expect(checked.at(-1)).toEqual([`${P.iris.id}-1.8.0.jar`, `${P.sodium.id}-0.6.1.jar`]);
      expect(t.toasts).toEqual(["The mod catalogue could not be reached — starting with the mods already installed."]);
    });

    it.each([
      ["a mod added since is not on disk", pack({ mods: [{ slug: "iris", title: "Iris" }, { slug: "lithium", title: "Lithium" }] }), {}, /these mods are not installed: Lithium\.$/],
      ["an installed file went missing", pack(), { verify_mod_files: [`${P.sodium.id}-0.6.1.jar`] }, new RegExp(`missing or damaged: ${P.sodium.id}-0\\.6\\.1\\.jar\\.$`)],
    ])("fails with a clear text when %s", async (_what, p, replies, text) => {
      const t = await restartOffline(p, replies);
      await expect(t.c.waitForLaunchReady("1.21.1")).rejects.toMatch(/^Mods for Minecraft 1\.21\.1 could not be prepared: the mod catalogue is unavailable \(No connection\)/);
      await expect(t.c.waitForLaunchReady("1.21.1")).rejects.toMatch(text);
      expect(t.cmds("install_mod_files")).toEqual([]);
      expect(t.toasts).toEqual([]);
    });
  });

  it("starts nothing while the versions are being scrubbed; the launch ends the sweep and waits for the run", async () => {
    const { c, cmds } = setup();
    await c.refresh();
    c.setScrubbing(true);
    c.setInputs(ready);
    await new Promise((r) => setTimeout(r, 20));
    expect(cmds("get_modpack_folder")).toEqual([]);
    expect(c.getSnapshot().modsReady).toBe(false);
    expect(await c.waitForLaunchReady("1.21.1")).toEqual({ modsFolder: "/mods/custom-a-1-21-1" });
    expect(cmds("get_modpack_folder")).toHaveLength(1);
  });

  it("falls back to the maker's site when the interface mod's catalogue download fails", async () => {
    const kevoJar = `${P.kevoui.id}-3.0.jar`;
    const sites: string[] = [];
    const { c, cmds } = setup(pack({ mods: [] }), { install_mod_files: { installed: [], cached: [], removed: [], failed: [kevoJar] } }, async (folder) => {
      sites.push(folder);
      return { status: "installed", filename: "KevoUI-3.0+1.21.1.jar", version: "3.0", error: null, last_updated: "2025-01-01", downloaded_at: "now" };
    });
    await c.refresh();
    c.setInputs({ ...ready, useKevoui: true, kevoUiUseModrinth: true });
    expect(await c.waitForLaunchReady("1.21.1")).toEqual({ modsFolder: "/mods/custom-a-1-21-1" });
    expect(cmds("install_mod_files")[0].args).toMatchObject({ preserveKevoui: true });
    expect(sites).toEqual(["/mods/custom-a-1-21-1"]);
    expect(c.getSnapshot().kevoUiInstallStatus).toMatchObject({
      kind: "installed",
      source: "kevolauncher",
      message: "Installed via KevoLauncher (Modrinth unavailable)",
      filename: "KevoUI-3.0+1.21.1.jar",
    });
    // The site's jar is kept beside the pack's files when the launch checks the folder.
    expect(cmds("verify_mod_files").at(-1)?.args.keep).toEqual(["KevoUI-3.0+1.21.1.jar"]);
  });

  it("tells builds that could not be checked from no build, starts without the mod and checks again on the next Play or Retry", async () => {
    let list: () => Promise<KevoUiManifest> = () => Promise.reject("KevoUI versions HTTP 503 Service Unavailable");
    let asked = 0;
    const site = (folder: string, mc: string) => installKevoUiFromSite(folder, mc, () => (asked++, list()));
    const toasts: string[] = [];
    const { c } = setup(pack({ mods: [] }), {}, site, { showToast: (m) => void toasts.push(m) });
    await c.refresh();
    c.setInputs({ ...ready, useKevoui: true });
    const kevo = () => c.getSnapshot().kevoUiInstallStatus;
    await vi.waitFor(() => expect(kevo().kind).toBe("unchecked"));
    expect(kevo()).toMatchObject({ message: "KevoUI builds for Minecraft 1.21.1 could not be checked", error: "The service answered HTTP 503" });
    expect(toasts).toEqual(["KevoUI builds could not be checked (The service answered HTTP 503). They are checked again on the next Play."]);
    expect(asked).toBe(1);

    // Play: asked again; still down, the game starts without the mod.
    expect(await c.waitForLaunchReady("1.21.1")).toEqual({ modsFolder: "/mods/custom-a-1-21-1" });
    expect(asked).toBe(2);
    expect(kevo().kind).toBe("unchecked");

    // Retry with the list back but without a build for the version: now
    // that is known, and a Play does not ask again.
    list = async () => ({ versions: [{ version: "1.20.1", filename: "KevoUI-1+1.20.1.jar" }] });
    c.retryKevoUi();
    await vi.waitFor(() => expect(kevo().kind).toBe("unavailable"));
    expect(kevo().message).toBe("No KevoUI build for Minecraft 1.21.1");
    expect(asked).toBe(3);
    await c.waitForLaunchReady("1.21.1");
    c.retryKevoUi();
    await c.waitForLaunchReady("1.21.1");
    expect(asked).toBe(3);
    // The Play's failed check came while the first notice was still up, and
    // a known absence tells nothing.
    expect(toasts).toHaveLength(1);
  });

  it("a Play while the last check's notice is still up adds no second identical notice; a later Play tells again", async () => {
    let clock = 1_000_000;
    const toasts: string[] = [];
    const site = (folder: string, mc: string) => installKevoUiFromSite(folder, mc, () => Promise.reject("KevoUI versions HTTP 503 Service Unavailable"));
    const { c } = setup(pack({ mods: [] }), {}, site, { showToast: (m) => void toasts.push(m), now: () => clock });
    await c.refresh();
    c.setInputs({ ...ready, useKevoui: true });
    await vi.waitFor(() => expect(c.getSnapshot().kevoUiInstallStatus.kind).toBe("unchecked"));
    expect(toasts).toHaveLength(1);
    for (const [after, shown] of [[2_000, 1], [4_000, 1], [1_000, 2], [6_999, 2], [1, 3]] as const) {
      clock += after;
      await c.waitForLaunchReady("1.21.1");
      expect(toasts, `${after} ms later`).toHaveLength(shown);
    }
    expect(new Set(toasts).size).toBe(1);
  });

  it("has no folder without a game version", async () => {
    const { c } = setup();
    await c.refresh();
    c.setInputs({ ...ready, mcVersion: null });
    expect(await c.waitForLaunchReady()).toEqual({ modsFolder: null });
  });
});

describe("a modpack store that does not read", () => {
  it("keeps the store's text for a drop of mod files to say, until the store reads again", async () => {
    const damaged = "/d/modpacks.json is damaged (key must be a string at line 1 column 2). Mend or remove the file to go on.";
    let list: () => unknown = () => {
      throw damaged;
    };
    const t = setup(pack(), {}, undefined, {
      invoke: async <T,>(cmd: string) => (cmd === "list_modpacks" ? list() : null) as T,
    });
    await expect(t.c.refresh()).rejects.toBe(damaged);
    expect(t.c.getSnapshot().store).toBeNull();
    expect(noPackForDrop(t.c.getSnapshot().loadError)).toBe(`The mods could not be added: ${damaged}`);
    list = () => ({ modpacks: [pack()], active_modpack_id: "custom-a" });
    await t.c.refresh();
    expect(t.c.getSnapshot().loadError).toBeNull();
  });
});

describe("modpack edits", () => {
  it("adds a new mod's required dependencies that the pack does not know", async () => {
    const added = async (mods: Modpack["mods"]) => {
      const { c, cmds } = setup(pack({ mods }));
      await c.refresh();
      c.setInputs({ ...ready, settingsLoaded: false });
      await c.addMod("custom-a", { slug: "modmenu", title: "Mod Menu", enabled: true, local_file: null });
      return cmds("add_mod_to_modpack").map((x) => x.args.modEntry as { slug: string; enabled: boolean });
    };
    const fresh = await added([]);
    expect(fresh.map((e) => e.slug)).toEqual(["modmenu", "fabric-api"]);
    expect(fresh[1]).toMatchObject({ title: "Fabric API", enabled: true, local_file: null });
    // Known under its project id counts as known.
    expect((await added([{ slug: P.fabricApi.id, title: "F" }])).map((e) => e.slug)).toEqual(["modmenu"]);
  });

  it("copies into a pack: existing, conflicting and new mods", async () => {
    const { c } = setup(pack({ mods: [{ slug: "vulkanmod", title: "VulkanMod" }, { slug: "iris", title: "Iris" }] }));
    await c.refresh();
    c.setInputs({ ...ready, settingsLoaded: false });
    const r = await c.copyModsTo(
      [
        { slug: "iris", title: "Iris" },
        { slug: "sodium", title: "Sodium" },
        { slug: "modmenu", title: "Mod Menu" },
        { slug: "local:x.jar", title: "X" },
      ],
      "custom-a",
    );
    expect(r.skippedExisting).toEqual(["iris"]);
    expect(r.skippedConflict).toEqual([{ slug: "sodium", title: "Sodium", conflictsWith: ["VulkanMod"] }]);
    expect(r.added).toEqual(["modmenu"]);
  });

  it("puts the bundle after the pack's own mods once and fingerprints what installs", () => {
    const p = pack({ performance_enabled: true, mods: [{ slug: "lithium", title: "Lithium" }] });
    const slugs = effectiveMods(p).map((m) => m.slug);
    expect(slugs.filter((s) => s === "lithium")).toHaveLength(1);
    expect(slugs[0]).toBe("lithium");
    expect(slugs).toHaveLength(7);
    expect(packFingerprint(p)).toBe("custom-a|custom|true|lithium:true::|");
    expect(packFingerprint(null)).toBe("");
  });
});

describe("blacklist pins", () => {
  it.each([
    ["0.5.8+mc1.20.1", "0.5.8", true],
    ["0.5.80", "0.5.8", false],
    ["mc1.20.1-0.5.8", "0.5.8", true],
    ["1.0", "", false],
    ["fabric-0.5.8_b", "0.5.8", true],
  ])("versionMatches(%s, %s) = %s", (a, b, want) => expect(versionMatches(a, b)).toBe(want));

  it("skips one malformed pair with a log line and keeps the others' pins", async () => {
    const fake = fakeCatalog();
    const logs: string[] = [];
    const log = { log: (...a: unknown[]) => void logs.push(a.join(" ")), warn: (...a: unknown[]) => void logs.push(a.join(" ")) };
    const p = pack({ mods: [{ slug: "sodium", title: "Sodium" }, { slug: "fabric-api", title: "Fabric API" }] });
    const pairs = [
      { mod_a: "sodium", mod_b: "fabric-api", action: "FORCE_DOWNGRADE_B" },
      { mod_a: "sodium", version_a: "0.6.1", mod_b: "fabric-api", version_b: "0.105.0", action: "force_downgrade_b ", target_version: "0.100.0" },
      { mod_a: "sodium", version_a: "0.6", mod_b: "fabric-api", version_b: "0.105.0", action: "FORCE_UPGRADE_B", target_version: "0.105.0" },
    ];
    const pins = await resolveBlacklistPins(
      { minecraft_version: "1.21.1", incompatible_pairs: pairs as never },
      "1.21.1",
      p,
      new ModCatalog(fake.deps),
      log,
    );
    expect(pins).toEqual([{ slug: "fabric-api", versionId: "fapi-100" }]);
    expect(logs[0]).toMatch(/^\[Blacklist\] pair#0 malformed — skipped:/);
    expect(await resolveBlacklistPins({ minecraft_version: "1.20", incompatible_pairs: pairs as never }, "1.21.1", p, new ModCatalog(fake.deps), log)).toEqual([]);
  });
});
