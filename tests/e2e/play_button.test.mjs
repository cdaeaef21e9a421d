// The Play button's status line in the real window, with the window's own
// fonts: every text the button shows while the game is prepared is drawn
// whole, inside the canvas. The version list is held back, so the launch
// waits at its first step while each status text is put on the button.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";
import { writeAccount } from "./game_world.mjs";

// The page's own steps, then the game's and the mod installer's (with the
// names they carry in a usual run).
const STATUS_TEXTS = [
  "Preparing launch…",
  "Loading Minecraft versions…",
  "Checking mod compatibility…",
  "Verifying mods…",
  "Preparing mods…",
  "Starting launcher…",
  "Minecraft started!",
  "Loading version manifest...",
  "Loading version 1.21.4-pre1...",
  "Resolving Fabric Loader...",
  "Downloading Fabric Loader libraries...",
  "Downloading Minecraft 1.21.4.jar...",
  "Downloading lwjgl-jemalloc",
  "Downloading native: lwjgl-freetype",
  "Loading asset index...",
  "Assets already cached...",
  "Downloading asset: cave13.ogg",
  "Searching for Java...",
  "Fetching Java 21 download URL...",
  "Downloading Java 21 JRE (45 MB)...",
  "Extracting Java 21 JRE...",
  "Starting Minecraft...",
  "Downloading fabric-api-0.92.2+1.20.1.jar",
  "Downloading sodium-fabric-0.5.13+mc1.21.1.jar",
];

describe("Play button status line", () => {
  let app, meta, dirs;
  let hold = false;
  const held = [];

  before(async () => {
    // The version list fails at once until the test holds it; then every
    // request waits until the end.
    meta = await startFake({
      hosts: ["piston-meta.mojang.com"],
      routes: {
        "GET /mc/game/version_manifest_v2.json": () =>
          hold ? new Promise((resolve) => held.push(resolve)) : { status: 503, body: "down" },
      },
    });
    dirs = makeHome();
    writeAccount(dirs.appData);
    app = await startApp({
      home: dirs,
      ready: ".play-button-canvas",
      fakes: [meta],
      endpoints: { version_manifest_base: meta.origin },
    });
  });

  after(async () => {
    for (const r of held) r({ status: 503, body: "down" });
    await app?.close();
    await meta?.close();
    if (dirs && !process.env.QV_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  });

  test("every status text is drawn whole inside the canvas, at the window's minimum size", async () => {
    const { page } = app;
    const cdp = await page.target().createCDPSession();
    await cdp.send("Emulation.setDeviceMetricsOverride", { width: 900, height: 560, deviceScaleFactor: 1, mobile: false });
    await page.waitForFunction(() => window.innerWidth === 900 && window.innerHeight === 560, { timeout: 15000 });
    // The whole canvas is in the window.
    const rect = await page.$eval(".play-button-canvas", (c) => {
      const r = c.getBoundingClientRect();
      return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight && r.width > 0;
    });
    assert.equal(rect, true);
    // The first load has failed through all its attempts: Play loads again,
    // and that load is held.
    await waitFor(() => meta.requests.filter((r) => r.path.endsWith("version_manifest_v2.json")).length >= 3, {
      timeout: 60000,
      what: "the first version list load to fail",
    });
    hold = true;
    await page.evaluate(() => window.__QUORVANE_INTERNALS__.playButton().triggerPlay());
    await page.waitForFunction(
      () => document.querySelector(".play-button-canvas").dataset.message === "Loading Minecraft versions…",
      { timeout: 30000 },
    );

    const results = [];
    for (const message of STATUS_TEXTS) {
      await page.evaluate((m) => window.__QUORVANE_INTERNALS__.playButton().updateProgress(m, 0.5), message);
      await page.waitForFunction((m) => document.querySelector(".play-button-canvas").dataset.message === m, { timeout: 30000 }, message);
      results.push(
        await page.evaluate(() => {
          const canvas = document.querySelector(".play-button-canvas");
          const { textShown, textFont, textBox, message: m } = canvas.dataset;
          const [left, width] = textBox.split(" ").map(Number);
          // The line's room, in canvas pixels, laid out with the font the
          // canvas draws with.
          const box = document.createElement("div");
          Object.assign(box.style, { position: "fixed", left: "0", top: "0", width: `${width}px`, font: textFont, whiteSpace: "nowrap", overflow: "hidden", visibility: "hidden" });
          box.textContent = textShown;
          document.body.append(box);
          const fits = box.scrollWidth <= box.clientWidth;
          box.remove();
          return { message: m, shown: textShown, fits, inside: left >= 0 && left + width <= canvas.width };
        }),
      );
      if (message === "Checking mod compatibility…" || message === "Downloading Fabric Loader libraries...") {
        // For the eye only: once the words have come in.
        const at = await page.evaluate(() => performance.now());
        await page.waitForFunction((t) => performance.now() > t + 800, { polling: "raf", timeout: 30000 }, at);
        await app.screenshot(message.startsWith("Checking") ? "checking-mods" : "long-status");
      }
    }
    await cdp.send("Emulation.clearDeviceMetricsOverride");
    await cdp.detach();
    const faults = results.filter((r) => !r.fits || !r.inside || r.shown !== r.message);
    assert.deepEqual(faults, []);
  });
});
