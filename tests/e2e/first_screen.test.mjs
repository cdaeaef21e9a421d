// The first screen's figures, printed for people to follow (never asserted as
// timings): first-contentful-paint against the process start, when the costly
// effects were switched on after it, and the brotli-compressed size of the
// script the first screen loads.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { BIN, startApp, waitFor } from "./harness.mjs";

// The native videos open in the window, with their state.
async function openVideos(app) {
  const open = [];
  for (let i = 1; i <= 16; i++) {
    const r = await app.invoke("plugin:video|state", { id: `bg${i}` });
    if (r.ok && r.value) open.push({ id: `bg${i}`, ...r.value });
  }
  return open;
}

// The share of pixels whose colour moved by more than a little between two pictures.
function pixelChange(a, b) {
  if (!a || !b || a.rgb.length !== b.rgb.length) return 0;
  let moved = 0;
  for (let i = 0; i < a.rgb.length; i += 3) {
    const d = Math.abs(a.rgb[i] - b.rgb[i]) + Math.abs(a.rgb[i + 1] - b.rgb[i + 1]) + Math.abs(a.rgb[i + 2] - b.rgb[i + 2]);
    if (d > 12) moved++;
  }
  return moved / (a.rgb.length / 3);
}

// The mean colour of a part of a picture given as fractions of its size.
function meanColour(p, fx, fy, fw, fh) {
  let r = 0, g = 0, b = 0, n = 0;
  for (let y = Math.floor(p.height * fy); y < Math.floor(p.height * (fy + fh)); y++)
    for (let x = Math.floor(p.width * fx); x < Math.floor(p.width * (fx + fw)); x++) {
      const i = (y * p.width + x) * 3;
      r += p.rgb[i];
      g += p.rgb[i + 1];
      b += p.rgb[i + 2];
      n++;
    }
  return { r: r / n, g: g / n, b: b / n };
}

const DIST = process.env.QV_FRONTEND_DIST ?? path.join(path.dirname(BIN), "frontend-dist");

// The files index.html loads before the app runs: its module script and the
// chunks it preloads (dynamic imports are loaded on demand, so not counted).
function firstScreenFiles(html) {
  const scripts = [...html.matchAll(/<script[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]);
  const preloads = [...html.matchAll(/<link[^>]*rel="modulepreload"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
  const styles = [...html.matchAll(/<link[^>]*rel="stylesheet"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
  return { scripts: [...new Set([...scripts, ...preloads])], styles };
}

const brotliSize = (file) =>
  zlib.brotliCompressSync(fs.readFileSync(file), {
    params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 },
  }).length;

describe("the first screen", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.close();
  });

  test("first-contentful-paint against the process start", async () => {
    const paint = await app.firstPaint();
    assert.ok(paint.navigatedAt >= paint.spawnedAt && paint.paintedAt >= paint.navigatedAt, JSON.stringify(paint));
    console.log(
      `first-contentful-paint: ${Math.round(paint.sinceStart)} ms after the process start ` +
        `(the page's navigation began at ${Math.round(paint.navigatedAt - paint.spawnedAt)} ms)`,
    );
  });

  test("the costly effects follow the first frame, and the screen ends with them", async () => {
    // The first frame leaves out backdrop blur, blurred shadows and the
    // gradient logo; the document element's class brings them back.
    const on = await app.page.waitForFunction(
      () => document.documentElement.classList.contains("effects-ready") && performance.getEntriesByName("effects-ready")[0]?.startTime,
      { timeout: 15000 },
    );
    const at = await on.jsonValue();
    // This machine draws the window on the CPU, so the page carries
    // "software-drawing" and its glass blurs nothing (no_webgl looks at
    // that); the look a GPU gets is read with the mark taken off a moment.
    const look = await app.page.evaluate(() => {
      const root = document.documentElement;
      const software = root.classList.contains("software-drawing");
      root.classList.remove("software-drawing");
      const css = (sel) => getComputedStyle(document.querySelector(sel));
      const seen = {
        software,
        glass: css(".bottom-nav__track.glass-pill").backdropFilter,
        shadow: css(".bottom-nav__track.glass-pill").boxShadow !== "none",
        logo: css(".titlebar__logo-accent").backgroundClip,
        bootShell: document.getElementById("boot-shell") !== null,
      };
      if (software) root.classList.add("software-drawing");
      return seen;
    });
    assert.deepEqual(look, { software: true, glass: "blur(8px) saturate(1.3)", shadow: true, logo: "text", bootShell: false });
    const navigatedAt = (await app.firstPaint()).navigatedAt;
    console.log(`effects switched on: ${Math.round(navigatedAt + at - app.spawnedAt)} ms after the process start`);
    await app.screenshot("effects");
  });

  test("with nothing downloaded, the home background plays the built-in video, drawn by the window under the page, and the sounds load", async () => {
    const { page } = app;
    // Drawn in software (as here), the page holds an empty box for the video
    // and the window draws the video itself under the transparent page.
    const layer = ".video-background--ready .video-background__native.video-background__layer--visible";
    await page.waitForSelector(layer, { timeout: 30000 });
    assert.match(await page.$eval(layer, (el) => decodeURIComponent(el.dataset.videoSrc)), /\/Default\.mp4$/);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("native-video")), true);
    // The native player runs: its clock moves, looping over the video's 20 s.
    const playing = await openVideos(app);
    assert.equal(playing.length, 1, JSON.stringify(playing));
    const [first] = playing;
    assert.equal(first.paused, false);
    assert.ok(Math.abs(first.duration - 20) < 0.2, JSON.stringify(first));
    await waitFor(async () => {
      const now = (await app.invoke("plugin:video|state", { id: first.id })).value;
      return now && Math.abs(now.time - first.time) > 0.3;
    }, { what: "the video's clock to move" });
    // What the player sees moves: the window's pixels change under a page that holds still.
    const before = await app.screenPixels();
    assert.ok(before, "the window is on the X screen");
    await waitFor(async () => pixelChange(before, await app.screenPixels()) > 0.05, { what: "the picture to move" });
    // And it is the video, not the page's still background: bright blue-grey, not the base colour.
    const centre = meanColour(before, 0.25, 0.2, 0.5, 0.3);
    assert.ok(centre.b > centre.r && centre.b > 90, JSON.stringify(centre));
    assert.equal(await page.$(".video-background__spinner"), null);
    // Both interface sounds are served and decode (a missing file would get the page shell).
    const durations = await page.evaluate(() =>
      Promise.all(
        ["/audio/click1.mp3", "/audio/woosh1.MP3"].map(
          (src) =>
            new Promise((resolve) => {
              const a = new Audio(src);
              a.onloadedmetadata = () => resolve(a.duration);
              a.onerror = () => resolve(`error ${src}`);
            }),
        ),
      ),
    );
    assert.ok(durations.every((d) => typeof d === "number" && d > 0.05 && d < 2), JSON.stringify(durations));
    await app.screenshot("default-video");
  });

  test("a page that goes away takes its videos with it: reloaded over a still background, no player plays on", async () => {
    const { page } = app;
    assert.equal((await openVideos(app)).length, 1);
    const settings = (await app.invoke("get_settings")).value;
    assert.equal((await app.invoke("save_settings", { settings: { ...settings, background_mode: "classic" } })).ok, true);
    await page.reload();
    await page.waitForSelector(".video-background--static", { timeout: 30000 });
    // The old page never closed its player; the window did when the page went.
    await waitFor(async () => (await openVideos(app)).length === 0, { what: "the old page's player to stop" });
  });

  test("the first screen's script, brotli-compressed", () => {
    const html = fs.readFileSync(path.join(DIST, "index.html"), "utf8");
    const { scripts, styles } = firstScreenFiles(html);
    assert.ok(scripts.length > 0, "index.html loads no script");
    const size = (list) => list.reduce((sum, src) => sum + brotliSize(path.join(DIST, src.replace(/^\//, ""))), 0);
    const js = size(scripts);
    console.log(`first-screen script: ${(js / 1024).toFixed(1)} KB brotli (${scripts.join(", ")})`);
    if (styles.length) console.log(`first-screen styles: ${(size(styles) / 1024).toFixed(1)} KB brotli`);
  });
});
