// The first screen's figures, printed for people to follow (never asserted as
// timings): first-contentful-paint against the process start, when the costly
// effects were switched on after it, and the brotli-compressed size of the
// script the first screen loads.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { BIN, startApp } from "./harness.mjs";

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

  test("with nothing downloaded, the home background plays the built-in video and the sounds load", async () => {
    const { page } = app;
    await page.waitForSelector(".video-background--ready video.video-background__layer--visible", { timeout: 30000 });
    const video = await page.$eval("video.video-background__layer--visible", (v) => ({ src: decodeURIComponent(v.src), loop: v.loop }));
    assert.match(video.src, /\/Default\.mp4$/);
    // It moves: the clock of the visible layer runs.
    const t0 = await page.$eval("video.video-background__layer--visible", (v) => v.currentTime);
    await page.waitForFunction((t) => document.querySelector("video.video-background__layer--visible").currentTime > t + 0.3, { timeout: 10000 }, t0);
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
