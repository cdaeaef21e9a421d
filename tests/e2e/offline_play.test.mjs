// Play without a network in a home where the game was played before: every
// service the launcher and the page use is taken away after one good start,
// and Play starts the stored version again (the launch log says it went on
// from the stored files). A version that was never started still fails as
// it does without a network: the crash screen names the version manifest,
// and a stored file edited since its check is refused for that
// (and, with no analysis service in this deployment, offers no analysis). A
// friend request typed meanwhile keeps its name in the field.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";
import { startGameWorld, writeAccount } from "./game_world.mjs";

const VERSIONS = [
  { id: "qv-1.2", type: "release" },
  { id: "qv-1.1", type: "release" },
];
const OFFLINE_LINE = "Version manifest unreachable: starting qv-1.2 from its stored files";

describe("offline play", () => {
  let world, backend, dirs, app, gameDir, endpoints;

  before(async () => {
    world = await startGameWorld({ versions: VERSIONS });
    backend = await startFake({
      hosts: ["api.quorvane.example", "www.quorvane.example", "api.modrinth.com", "meta.fabricmc.net"],
      routes: {
        "GET /minecraftversions/": { json: {} },
        "GET /kevoui/versions/": { json: { versions: [] } },
      },
    });
    dirs = makeHome();
    writeAccount(dirs.appData);
    // A pack of the player's own with no mods: the mod side has nothing to
    // fetch, so a never-started version reaches the game side's own check.
    const pack = { id: "plain", name: "Plain", base: "custom", performance_enabled: false, mods: [] };
    fs.writeFileSync(path.join(dirs.appData, "modpacks.json"), JSON.stringify({ modpacks: [pack], active_modpack_id: "plain" }));
    endpoints = {
      ...world.endpoints,
      backend_base: backend.originFor("api.quorvane.example"),
      website_base: backend.originFor("www.quorvane.example"),
      modrinth_api_base: backend.originFor("api.modrinth.com"),
      fabric_meta_base: backend.originFor("meta.fabricmc.net"),
    };
    app = await startApp({ home: dirs, ready: ".play-button-canvas", fakes: [world.fake, backend], endpoints });
    const instances = await app.invoke("get_game_instances");
    assert.equal(instances.ok, true, instances.error);
    gameDir = instances.value.instances.find((i) => i.id === instances.value.active_id).path;
  });

  after(async () => {
    await app?.close();
    await world?.close();
    await backend?.close();
    if (dirs && !process.env.QV_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  });

  const state = () => app.page.$eval(".play-button-canvas", (c) => c.dataset.state);
  const waitState = (want, timeout = 90000) =>
    app.page.waitForFunction((w) => document.querySelector(".play-button-canvas")?.dataset.state === w, { timeout }, want);
  const runtimeLog = async () => (await app.invoke("get_runtime_launch_logs")).value ?? [];
  const gameStarts = async () => (await runtimeLog()).filter((l) => l.startsWith("game started --username Steve")).length;

  const pick = async (id) => {
    await app.page.waitForFunction(() => !document.querySelector(".version-selector--hidden"), { timeout: 15000 });
    await app.click(".version-selector");
    await app.waitFor(".version-picker--in .version-picker__tile");
    const tiles = await app.page.$$(".version-picker__tile");
    for (const t of tiles)
      if ((await t.evaluate((n) => n.querySelector(".version-picker__tile-version").textContent)) === id) await t.click();
    await app.page.waitForFunction(() => !document.querySelector(".version-picker"), { timeout: 15000 });
    await app.waitForText(".version-selector__text", id);
  };

  test("with every service gone, Play starts the version played before", async () => {
    await app.waitForText(".version-selector__text", "qv-1.2", { timeout: 30000 });
    assert.equal(await state(), "idle");

    // One good start with the services up stores the version's files.
    await app.click(".play-button-canvas");
    await waitState("running");
    await waitFor(async () => (await gameStarts()) === 1, { what: "the first game's output" });
    world.stopGame(gameDir, 0);
    await waitState("idle");

    // Every service goes: their ports refuse connections from now on.
    await world.close();
    await backend.close();
    const served = world.fake.requests.length + backend.requests.length;

    await app.click(".play-button-canvas");
    await waitState("running");
    await waitFor(async () => (await gameStarts()) === 1, { what: "the offline game's output", timeout: 60000 });
    const log = await runtimeLog();
    assert.ok(log.includes("helper on the class path"), log.join("\n"));
    assert.equal(world.fake.requests.length + backend.requests.length, served, "nothing was served");
    await app.screenshot("offline-running");

    // The launch log tells why nothing was fetched.
    assert.ok(app.output.includes(`[QV]   ${OFFLINE_LINE}\n`), app.output);

    world.stopGame(gameDir, 0);
    await waitState("idle");
    assert.equal(await app.exists(".cs-overlay"), false);
  });

  test("a version never started still fails without a network", async () => {
    // The page still has the version list it read while online.
    await pick("qv-1.1");

    await app.click(".play-button-canvas");
    await app.waitFor(".cs-overlay", { timeout: 90000 });
    // The launch's own frame, then the player's reason in place of the
    // address and libcurl's text (the copied report keeps those).
    assert.equal(await app.text(".cs-error-text"), "Could not load the Minecraft version manifest after 3 attempts: Version manifest request failed: No connection");
    assert.equal(app.output.includes("starting qv-1.1 from its stored files"), false);
    assert.equal(await state(), "idle");
    // This deployment has no analysis service: the screen keeps to the local
    // diagnosis, with no analysis error and no Retry that could never work.
    await app.page.waitForFunction(() => !document.querySelector(".cs-card--deep"), { timeout: 30000 });
    assert.equal(await app.exists(".cs-retry-btn"), false);
    assert.doesNotMatch(await app.text(".cs-overlay"), /analysis service|service key/i);
    await app.screenshot("never-installed-offline");
  });

  test("started again a day later with no service, the stored list and files start the game", async () => {
    // The page's copy of the version list is a day old: too old to be taken
    // as fresh, so the page asks the (gone) server first.
    await app.page.evaluate((key) => {
      const kept = JSON.parse(localStorage.getItem(key));
      localStorage.setItem(key, JSON.stringify({ ...kept, ts: kept.ts - 24 * 3_600_000 }));
    }, "quorvane-version-manifest");
    await app.close();
    app = await startApp({ home: dirs, ready: ".play-button-canvas", fakes: [world.fake, backend], endpoints });

    await pick("qv-1.2");
    await app.click(".play-button-canvas");
    await waitState("running");
    await waitFor(async () => (await gameStarts()) === 1, { what: "the game's output" });
    assert.ok(app.output.includes(`[QV]   ${OFFLINE_LINE}\n`), app.output);
    await app.screenshot("restarted-offline-running");
    world.stopGame(gameDir, 0);
    await waitState("idle");
  });

  test("a stored version file edited since its check is refused for that, not for the network", async () => {
    const stored = path.join(dirs.appData, "versions", "qv-1.2", "qv-1.2.json");
    const kept = fs.readFileSync(stored);
    fs.writeFileSync(stored, Buffer.concat([kept, Buffer.from("\n")]));
    try {
      await app.click(".play-button-canvas");
      await app.waitFor(".cs-overlay", { timeout: 90000 });
      assert.match(await app.text(".cs-error-text"), /^The stored version file \S*qv-1\.2\.json no longer matches the digest it was checked with/);
      assert.doesNotMatch(await app.text(".cs-error-text"), /No connection|manifest request failed/);
      await app.screenshot("stored-version-edited");
      await app.click(".cs-close-btn");
      await app.page.waitForFunction(() => !document.querySelector(".cs-overlay"), { timeout: 15000 });
    } finally {
      fs.writeFileSync(stored, kept);
    }
  });

  test("a friend's name added while the signaling service cannot be reached stays in the field", async () => {
    await app.click(".friends-button");
    await app.waitForText(".friends-menu__list", /Backend is currently unavailable/, { timeout: 30000 });
    await app.type(".friends-menu__input", "Alex");
    await app.click(".friends-menu__add-btn");
    await waitFor(() => app.output.includes("Cannot send send-request — WebSocket not open"), { what: "the refused friend request" });
    assert.equal(await app.page.$eval(".friends-menu__input", (i) => i.value), "Alex");
    await app.screenshot("friend-request-offline");
  });
});
