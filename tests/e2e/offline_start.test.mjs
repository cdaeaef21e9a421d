// A new player's first start on a machine whose remote services cannot be
// reached: the version pill and the picker say why there is no version, and
// the picker's Retry loads the list once the version server answers again;
// the mod browser says there is no connection.
// The version server sits behind a TCP gate that drops every connection until
// it is opened, which the page sees as an unreachable host.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import { clickUntil, startApp } from "./harness.mjs";
import { startGameWorld } from "./game_world.mjs";

const VERSIONS = [
  { id: "qv-1.2", type: "release" },
  { id: "qv-25w04a", type: "snapshot" },
  { id: "qv-1.1", type: "release" },
];

async function listen(server) {
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return server.address().port;
}

// Closed at once: connections to it are refused.
async function deadPort() {
  const server = net.createServer();
  const port = await listen(server);
  await new Promise((r) => server.close(r));
  return port;
}

async function tcpGate(targetPort) {
  let open = false;
  const sockets = new Set();
  const server = net.createServer((sock) => {
    sockets.add(sock);
    sock.on("close", () => sockets.delete(sock));
    if (!open) return sock.destroy();
    const up = net.connect(targetPort, "127.0.0.1");
    sockets.add(up);
    up.on("close", () => sockets.delete(up));
    up.on("error", () => sock.destroy());
    sock.on("error", () => up.destroy());
    sock.pipe(up).pipe(sock);
  });
  const port = await listen(server);
  return {
    port,
    open: () => (open = true),
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

describe("offline first start", () => {
  let world, gate, app;

  before(async () => {
    world = await startGameWorld({ versions: VERSIONS });
    gate = await tcpGate(world.fake.port);
    const dead = await deadPort();
    const metaHost = new URL(world.endpoints.version_manifest_base).hostname;
    const nowhere = "unreachable.quorvane.test";
    const bases = [
      "game_files_base", "asset_objects_base", "libraries_base", "fabric_meta_base", "fabric_maven_base",
      "adoptium_api_base", "modrinth_api_base", "modrinth_site_base", "backend_base", "share_base", "website_base",
    ];
    app = await startApp({
      ready: ".play-button-canvas",
      fakes: [world.fake],
      endpoints: {
        ...Object.fromEntries(bases.map((k) => [k, `https://${nowhere}:${dead}`])),
        version_manifest_base: `https://${metaHost}:${gate.port}`,
        resolve: [`${metaHost}:${gate.port}:127.0.0.1`, `${nowhere}:${dead}:127.0.0.1`],
      },
    });
  });

  after(async () => {
    await app?.close();
    await gate?.close();
    await world?.close();
  });

  test("the pill and the picker say why there is no version; Retry loads the list once the server is back", async () => {
    const { page } = app;
    await app.waitForText(".version-selector__text", "No connection", { timeout: 30000 });
    const pill = await page.$eval(".version-selector", (b) => ({ failed: b.classList.contains("version-selector--failed"), title: b.title }));
    assert.equal(pill.failed, true);
    assert.equal(pill.title, "Minecraft versions could not be loaded: No connection.");
    // Nothing on the first screen keeps turning: the Play button rests.
    assert.equal(await page.$eval(".play-button-canvas", (c) => c.dataset.state), "idle");
    await app.screenshot("offline-first-start");

    await app.click(".version-selector");
    await app.waitFor(".version-picker__load-error");
    assert.equal(await app.text(".version-picker__load-error-text"), "Minecraft versions could not be loaded: No connection.");
    assert.equal(await app.exists(".version-picker__empty"), false);
    await app.screenshot("offline-picker");

    gate.open();
    // The page tries a failed load again by itself too (a timer, the window's
    // focus): on a busy machine such a try can land between finding the
    // button and pressing it, and the list replaces the button.
    await clickUntil(
      () => app.click(".version-picker__retry", { timeout: 1000 }),
      () => page.evaluate(() => document.querySelectorAll(".version-picker__tile").length === 2),
      { what: "the version list after Retry" },
    );
    assert.deepEqual(await app.texts(".version-picker__tile-version"), ["qv-1.2", "qv-1.1"]);
    assert.equal(await app.exists(".version-picker__load-error"), false);
    await app.click(".version-picker__close");
    await page.waitForFunction(() => !document.querySelector(".version-picker"), { timeout: 15000 });
    await app.waitForText(".version-selector__text", "qv-1.2");
    assert.equal(await page.$eval(".version-selector", (b) => b.classList.contains("version-selector--failed")), false);
    await app.screenshot("back-online");
  });

  test("the mod browser says there is no connection, in its own frame, with Retry", async () => {
    const { page } = app;
    await page.$$eval(".bottom-nav__item", (items) => items.find((i) => i.textContent === "Mods").click());
    await page.waitForSelector(".mods-page .mods-header__browser-toggle", { timeout: 30000 });
    await page.click(".mods-header__browser-toggle");
    await page.waitForSelector(".mod-browser__failure", { timeout: 30000 });
    assert.equal(await app.text(".mod-browser__failure .load-failure__text .load-failure__reason"), "No connection");
    assert.match(await app.text(".mod-browser__failure .load-failure__text"), /^Mods could not be loaded: No connection/);
    assert.equal(await app.text(".mod-browser__failure .load-failure__retry"), "Retry");
    await app.screenshot("offline-mod-browser");
  });
});
