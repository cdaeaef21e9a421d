// A Fabric pack played once, then without its services: the pack holds a
// local Fabric mod and Iris, which brought Sodium along as its dependency.
// Started again with every service gone, Play starts the game with all of
// them in its mods folder. A mod added meanwhile cannot come while the
// catalogue is away and Play says so; every later Play prepares again, so
// the catalogue answering 503 reads as such, and once it is back (Fabric's
// service still gone) the game starts with the new mod and every other one.
// A mod file gone while the catalogue is away reads the same whether the
// launcher started with the catalogue there or not, and the notice that the
// game starts with the installed mods says why the catalogue was not used.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";
import { startGameWorld, writeAccount } from "./game_world.mjs";

const MC = "1.21.1";
const jarBytes = (name) => Buffer.from(`fake jar ${name}\n`);
const sha1 = (b) => crypto.createHash("sha1").update(b).digest("hex");

const SODIUM = { id: "AANobbMI", slug: "sodium", title: "Sodium" };
const IRIS = { id: "YL57xq9U", slug: "iris", title: "Iris Shaders" };
const LITHIUM = { id: "gvQqBUqZ", slug: "lithium", title: "Lithium" };
const PROJECTS = [SODIUM, IRIS, LITHIUM].map((p) => ({ ...p, description: "", icon_url: null, game_versions: [MC], client_side: "required", server_side: "optional" }));
const DEPENDS = { iris: [{ project_id: SODIUM.id, dependency_type: "required" }] };
const versionOf = (p, cdn) => {
  const filename = `${p.slug}-1.0.jar`;
  return {
    id: `${p.slug}-v1`,
    project_id: p.id,
    version_number: "1.0",
    version_type: "release",
    date_published: "2024-09-01T00:00:00Z",
    game_versions: [MC],
    loaders: ["fabric"],
    files: [{ filename, url: `${cdn()}/data/${filename}`, primary: true, hashes: { sha1: sha1(jarBytes(filename)) } }],
    dependencies: DEPENDS[p.slug] ?? [],
  };
};

// The catalogue and its file host; `outage.status` makes every lookup answer
// with that status.
function catalogueRoutes(cdn, outage) {
  const answer = (reply) => () => (outage.status ? { status: outage.status, json: { error: "unavailable" } } : reply());
  const byKey = (k) => PROJECTS.find((p) => p.slug === k || p.id === k);
  const routes = {
    "GET /v2/projects": (req) => answer(() => ({ json: JSON.parse(new URLSearchParams(req.query).get("ids") ?? "[]").map(byKey).filter(Boolean) }))(),
  };
  for (const p of PROJECTS) {
    for (const key of [p.slug, p.id]) {
      routes[`GET /v2/project/${key}`] = answer(() => ({ json: p }));
      routes[`GET /v2/project/${key}/version`] = answer(() => ({ json: [versionOf(p, cdn)] }));
    }
    routes[`GET /v2/version/${p.slug}-v1`] = answer(() => ({ json: versionOf(p, cdn) }));
    const file = `${p.slug}-1.0.jar`;
    routes[`GET /data/${file}`] = { body: jarBytes(file), type: "application/java-archive" };
  }
  return routes;
}

// A jar Fabric takes for one of its mods.
function fabricJar(id) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "qv-jar-"));
  try {
    fs.writeFileSync(path.join(tmp, "fabric.mod.json"), JSON.stringify({ schemaVersion: 1, id, version: "1.0.0", name: "Own Mod" }));
    execFileSync("zip", ["-q", "own.jar", "fabric.mod.json"], { cwd: tmp });
    return fs.readFileSync(path.join(tmp, "own.jar")).toString("base64");
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

describe("an installed Fabric pack without its services", () => {
  let world, backend, api, fabric, dirs, app, gameDir, endpoints;
  const outage = { status: 0 };
  const services = () => [world.fake, backend, api, fabric];

  before(async () => {
    world = await startGameWorld({ versions: [{ id: MC, type: "release" }] });
    backend = await startFake({
      hosts: ["api.quorvane.example", "www.quorvane.example"],
      routes: { "GET /minecraftversions/": { json: {} }, "GET /kevoui/versions/": { json: { versions: [] } } },
    });
    let cdnOrigin = "";
    api = await startFake({ hosts: ["api.modrinth.com", "cdn.modrinth.com", "modrinth.com"], routes: catalogueRoutes(() => cdnOrigin, outage) });
    cdnOrigin = api.originFor("cdn.modrinth.com");
    // The loader's profile starts the game's own main class: Fabric is on,
    // and the game is started with the pack's folder as its mods folder.
    fabric = await startFake({
      hosts: ["meta.fabricmc.net"],
      routes: {
        [`GET /v2/versions/loader/${MC}`]: { json: [{ loader: { version: "0.16.5", stable: true } }] },
        [`GET /v2/versions/loader/${MC}/0.16.5/profile/json`]: { json: { mainClass: "Game", libraries: [] } },
      },
    });
    dirs = makeHome();
    writeAccount(dirs.appData);
    const pack = { id: "fab", name: "Fab", base: "custom", performance_enabled: false, mods: [] };
    fs.writeFileSync(path.join(dirs.appData, "modpacks.json"), JSON.stringify({ modpacks: [pack], active_modpack_id: "fab" }));
    endpoints = {
      ...world.endpoints,
      backend_base: backend.originFor("api.quorvane.example"),
      website_base: backend.originFor("www.quorvane.example"),
      modrinth_api_base: api.origin,
      modrinth_site_base: api.originFor("modrinth.com"),
      fabric_meta_base: fabric.origin,
    };
    app = await startApp({ home: dirs, ready: ".play-button-canvas", fakes: services(), endpoints });
    const instances = await app.invoke("get_game_instances");
    assert.equal(instances.ok, true, instances.error);
    gameDir = instances.value.instances.find((i) => i.id === instances.value.active_id).path;
  });

  after(async () => {
    await app?.close();
    for (const s of [world, backend, api, fabric]) await s?.close().catch(() => {});
    if (dirs && !process.env.QV_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  });

  const state = () => app.page.$eval(".play-button-canvas", (c) => c.dataset.state);
  const waitState = (want, timeout = 90000) =>
    app.page.waitForFunction((w) => document.querySelector(".play-button-canvas")?.dataset.state === w, { timeout }, want);
  const runtimeLog = async () => (await app.invoke("get_runtime_launch_logs")).value ?? [];
  // The jars the running game found in its mods folder.
  const gameMods = async () => {
    const line = await waitFor(async () => (await runtimeLog()).find((l) => l.startsWith("mods folder:")), { what: "the game's mods folder", timeout: 60000 });
    return line.slice("mods folder:".length).trim().split(" ").filter(Boolean);
  };
  const controller = (method, ...args) => app.page.evaluate((m, a) => window.__QUORVANE_INTERNALS__.modpacks()[m](...a), method, args);
  const entry = (p) => ({ slug: p.slug, title: p.title, icon_url: null, enabled: true, local_file: null });
  // Presses Play: "running", or the crash screen's "refused: <its error>".
  const play = async () => {
    await app.click(".play-button-canvas");
    const outcome = await app.page.waitForFunction(
      () => {
        if (document.querySelector(".play-button-canvas")?.dataset.state === "running") return "running";
        const error = document.querySelector(".cs-overlay .cs-error-text");
        return error ? `refused: ${error.innerText}` : false;
      },
      { timeout: 90000 },
    );
    return outcome.jsonValue();
  };
  const stopGame = async () => {
    world.stopGame(gameDir, 0);
    await waitState("idle");
  };
  const closeCrashScreen = async () => {
    await app.click(".cs-close-x");
    await app.page.waitForFunction(() => !document.querySelector(".cs-overlay"), { timeout: 20000 });
    await waitState("idle");
  };
  let localJar;
  // The pack's folder, and what Play refuses when a file of it is gone and cannot come.
  const packFolder = () => app.page.evaluate(() => window.__QUORVANE_INTERNALS__.modpacks().getSnapshot().modsFolder);
  const fileGone = (reason, file) =>
    `refused: Mods for Minecraft ${MC} could not be prepared: the mod catalogue is unavailable (${reason}) and these mod files are missing or damaged: ${file}.`;
  // A notice with this text shows (started before the press that brings it).
  const noticeShown = (text) =>
    app.page.waitForFunction((t) => [...document.querySelectorAll(".app-toast__message")].some((e) => e.textContent === t), { timeout: 90000 }, text);

  test("played once with every service up, the game has the pack's mods", async () => {
    await app.waitForText(".version-selector__text", MC, { timeout: 30000 });
    await app.page.waitForFunction((v) => window.__QUORVANE_INTERNALS__.modpacks().getSnapshot().mcVersion === v, { timeout: 30000 }, MC);
    // Iris as the detail panel adds it (Sodium comes along), and a jar of the player's own.
    await controller("addMod", "fab", entry(IRIS));
    const local = await controller("addLocalMod", "fab", "own-fabric-mod.jar", fabricJar("ownmod"));
    localJar = local.local_file;
    const pack = (await app.invoke("list_modpacks")).value.modpacks.find((p) => p.id === "fab");
    assert.deepEqual(pack.mods.map((m) => m.slug), ["iris", "sodium", local.slug]);

    assert.equal(await play(), "running");
    assert.deepEqual(await gameMods(), ["iris-1.0.jar", localJar, "sodium-1.0.jar"].sort());
    await stopGame();
  });

  test("a mod file gone while the catalogue is away: Play says what and why, and brings it once the catalogue is back", async () => {
    await api.down();
    const folder = await packFolder();
    fs.rmSync(path.join(folder, "sodium-1.0.jar"));
    assert.equal(await play(), fileGone("No connection", "sodium-1.0.jar"));
    await app.screenshot("file-gone-started-online");
    await closeCrashScreen();

    await api.up();
    assert.equal(await play(), "running");
    assert.deepEqual(await gameMods(), ["iris-1.0.jar", localJar, "sodium-1.0.jar"].sort());
    await stopGame();
  });

  test("started again with every service gone, Play starts the game with all of them", async () => {
    for (const s of services()) await s.down();
    await app.close();
    app = await startApp({ home: dirs, ready: ".play-button-canvas", fakes: services(), endpoints });
    await app.waitForText(".version-selector__text", MC, { timeout: 30000 });

    const unreached = noticeShown("The mod catalogue could not be reached — starting with the mods already installed.");
    assert.equal(await play(), "running");
    await unreached;
    assert.deepEqual(await gameMods(), ["iris-1.0.jar", localJar, "sodium-1.0.jar"].sort());
    assert.ok(app.output.includes("Fabric Meta unreachable: using the stored loader profile"), app.output);
    await app.screenshot("offline-running");
    await stopGame();

    // A file gone since this start: the same words as when started with the catalogue there.
    const sodium = path.join(await packFolder(), "sodium-1.0.jar");
    const bytes = fs.readFileSync(sodium);
    fs.rmSync(sodium);
    assert.equal(await play(), fileGone("No connection", "sodium-1.0.jar"));
    await closeCrashScreen();
    fs.writeFileSync(sodium, bytes);

    // The catalogue answering 503: the notice says so, and the game starts.
    outage.status = 503;
    await api.up();
    const answered = noticeShown("The mod catalogue is unavailable (The service answered HTTP 503) — starting with the mods already installed.");
    assert.equal(await play(), "running");
    await answered;
    await app.screenshot("catalogue-503-running");
    await stopGame();
    outage.status = 0;
    await api.down();
  });

  test("a mod added while the catalogue is away: Play says so, and prepares again on every Play until it comes", async () => {
    await controller("addMod", "fab", entry(LITHIUM));
    const refusal = (reason) => `refused: Mods for Minecraft ${MC} could not be prepared: the mod catalogue is unavailable (${reason}) and these mods are not installed: Lithium.`;
    assert.equal(await play(), refusal("No connection"));
    await app.screenshot("catalogue-unreachable");
    await closeCrashScreen();

    // The catalogue answers again, with an error: a new preparation asked it.
    outage.status = 503;
    await api.up();
    assert.equal(await play(), refusal("The service answered HTTP 503"));
    assert.ok(api.requests.some((r) => r.path === "/v2/project/lithium/version"), "the catalogue was asked");
    await app.screenshot("catalogue-503");
    await closeCrashScreen();

    // Back for good; Fabric's service is still gone, its kept profile starts
    // the loader, and the player's own Fabric mod stays in the pack's folder.
    outage.status = 0;
    assert.equal(await play(), "running");
    assert.deepEqual(await gameMods(), ["iris-1.0.jar", "lithium-1.0.jar", localJar, "sodium-1.0.jar"].sort());
    await app.screenshot("catalogue-back-running");
    await stopGame();
    assert.equal(await state(), "idle");
  });
});
