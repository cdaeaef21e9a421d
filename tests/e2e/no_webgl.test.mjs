// The window where WebGL cannot be created: the web engine keeps its GPU
// blocklist, which turns WebGL off on the software GL under Xvfb (as on many
// users' machines). The skin editor shows the skin's front drawn flat with
// the reason, and the rest of the window carries on. The window is drawn in
// software there, so its glass is a plain tint.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { startApp, thinOverlays, waitFor } from "./harness.mjs";
import { startSignedIn } from "./skin_services.mjs";
import { privateKb, pssByProcess } from "../../bench/window_procs.mjs";

// How many pixels of the picture are close to this colour (ffmpeg turns the
// PNG into raw RGB).
function pixelsNear(pngFile, [r, g, b]) {
  const raw = execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-i", pngFile, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
  let n = 0;
  for (let i = 0; i + 2 < raw.length; i += 3) {
    if (Math.abs(raw[i] - r) + Math.abs(raw[i + 1] - g) + Math.abs(raw[i + 2] - b) < 30) n++;
  }
  return n;
}

describe("without WebGL", () => {
  let app, page, work;

  let session;
  before(async () => {
    session = await startSignedIn(startApp, { gpuBlocklist: true });
    ({ app, work } = session);
    page = app.page;
  });

  after(async () => {
    await session?.close();
  });

  test("the page really has no WebGL", async () => {
    const gl = await page.evaluate(() => {
      const c = document.createElement("canvas");
      return Boolean(c.getContext("webgl2") || c.getContext("webgl"));
    });
    assert.equal(gl, false, "WebGL was created: this test no longer shows the fallback");
  });

  test("drawn in software, the glass blurs nothing behind it", async () => {
    // Every frame of the background video would be blurred again on the CPU.
    await page.waitForFunction(() => document.documentElement.classList.contains("effects-ready"), { timeout: 15000 });
    const look = await page.evaluate(() => ({
      software: document.documentElement.classList.contains("software-drawing"),
      glass: getComputedStyle(document.querySelector(".bottom-nav__track.glass-pill")).backdropFilter,
      blurred: [...document.querySelectorAll("*")].filter((e) => getComputedStyle(e).backdropFilter !== "none").length,
    }));
    assert.deepEqual(look, { software: true, glass: "none", blurred: 0 });
    // Nothing of home shows through a page's plain tint.
    const homeVisibility = () => page.evaluate(() => getComputedStyle(document.querySelector(".home-page")).visibility);
    await page.$$eval(".bottom-nav__item", (items) => items[1].click());
    await page.waitForSelector(".ftc--active", { timeout: 10000 });
    assert.equal(await homeVisibility(), "hidden");
    await app.screenshot("mods-page-tint");
    await page.$$eval(".bottom-nav__item", (items) => items[0].click());
    await page.waitForFunction(() => !document.querySelector(".floating-tab-container"), { timeout: 10000 });
    assert.equal(await homeVisibility(), "visible");
  });

  test("the title bar's skin button shows the worn skin's head drawn flat", async () => {
    const preview = await page.waitForSelector(".skin-button img.skin-button__preview", { visible: true, timeout: 30000 });
    await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, { timeout: 20000 }, preview);
    assert.equal(await app.exists(".skin-button .skin-mini-preview--placeholder"), false);
    // The worn skin's colour (0x2c9ad0) fills the head on the button.
    await waitFor(
      async () => {
        const shot = path.join(work, "skin-button.png");
        await (await page.$(".skin-button")).screenshot({ path: shot });
        return pixelsNear(shot, [0x2c, 0x9a, 0xd0]) > 150;
      },
      { what: "the skin's colours on the skin button" },
    );
    await app.screenshot("skin-button-flat");
  });

  test("the skin editor shows the skin flat with the reason, and the window carries on", async () => {
    await app.click(".skin-button");
    await page.waitForSelector(".skin-editor--in .skin-tile");
    const flat = await app.waitFor("[data-testid=skin-flat-preview]", { timeout: 20000 });
    assert.match(await app.text(".player-model-view__reason"), /WebGL/);
    // No model to walk with, so no walking keys offered.
    assert.equal(await page.$eval(".skin-editor__controls-hint", (p) => getComputedStyle(p).display), "none");
    // The editor around the preview is alive: its tiles, its variant switch.
    assert.deepEqual(await app.texts(".skin-tile__label"), ["Steve"]);
    assert.equal(await app.exists(".skin-editor__variant"), true);
    // The front of the worn skin (one colour, 0x2c9ad0) is on the canvas.
    await waitFor(
      async () => {
        const shot = path.join(work, "flat.png");
        await (await flat.$("canvas")).screenshot({ path: shot });
        return pixelsNear(shot, [0x2c, 0x9a, 0xd0]) > 200;
      },
      { what: "the skin's colours on the flat preview" },
    );
    await app.screenshot("skin-editor-flat");
    // Nothing of the window reads through the editor.
    const look = await thinOverlays(page);
    assert.deepEqual([look.thin, look.seen >= 2], [[], true]);

    // A social toast stands top-right over the editor's close button until
    // its lifetime ends.
    await page.waitForFunction(() => !document.querySelector(".social-toast"), { timeout: 30000 });
    await app.click(".skin-editor__close");
    await page.waitForFunction(() => !document.querySelector(".skin-editor--in"), { timeout: 10000 });
    // The rest of the window: the pages still switch and the title bar stays.
    await page.$$eval(".bottom-nav__item", (items) => items.at(-1).click());
    await page.waitForSelector(".bottom-nav__item--active:last-child", { timeout: 10000 });
    assert.equal(await app.exists("#root .titlebar"), true);
    await app.screenshot("settings-after");
  });

  // Every canvas the page draws on and shows leaves a copy of its pixels in
  // the engine for good: a preview-sized one left close to a megabyte behind
  // each time the editor opened, the skin-sized one a few kB. Measured as the
  // page's process's own memory after full collections, counted again until
  // two counts lie within a quarter of a megabyte (what the engine frees a
  // frame or two late is no growth).
  test("opening and closing the skin editor again and again leaves the page's memory where it was", async () => {
    const cdp = await page.target().createCDPSession();
    const renderer = pssByProcess(app.child.pid).find((p) => p.kind === "renderer").pid;
    const restingMb = async () => {
      let last = null;
      for (let i = 0; i < 10; i++) {
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
        await cdp.send("HeapProfiler.collectGarbage");
        const mb = privateKb(renderer).kb / 1024;
        if (last !== null && Math.abs(mb - last) < 0.25) return mb;
        last = mb;
      }
      return last;
    };
    const openAndClose = async () => {
      await page.evaluate(() => document.querySelector(".skin-button").click());
      await page.waitForFunction(() => document.querySelector(".skin-editor--in [data-testid=skin-flat-preview] canvas"), { timeout: 20000 });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
      await page.evaluate(() => document.querySelector(".skin-editor__close").click());
      await page.waitForFunction(() => !document.querySelector(".skin-editor"), { timeout: 10000 });
    };
    try {
      await page.waitForFunction(() => !document.querySelector(".social-toast"), { timeout: 30000 });
      // The first openings load what the editor needs once.
      for (let i = 0; i < 3; i++) await openAndClose();
      const before = await restingMb();
      const TIMES = 20;
      for (let i = 0; i < TIMES; i++) await openAndClose();
      const grown = (await restingMb()) - before;
      // Well under what the preview-sized canvas left (18 MB here); the rest
      // of the editor leaves some 250 kB an opening in the engine too.
      assert.ok(grown < TIMES * 0.45, `${TIMES} openings of the skin editor left ${grown.toFixed(1)} MB more in the page's process`);
    } finally {
      await cdp.detach().catch(() => {});
    }
  });
});
