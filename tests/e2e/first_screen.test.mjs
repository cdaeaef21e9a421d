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
    const look = await app.page.evaluate(() => {
      const css = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        glass: css(".bottom-nav__track.glass-pill").backdropFilter,
        shadow: css(".bottom-nav__track.glass-pill").boxShadow !== "none",
        logo: css(".titlebar__logo-accent").backgroundClip,
        bootShell: document.getElementById("boot-shell") !== null,
      };
    });
    assert.deepEqual(look, { glass: "blur(8px) saturate(1.3)", shadow: true, logo: "text", bootShell: false });
    const navigatedAt = (await app.firstPaint()).navigatedAt;
    console.log(`effects switched on: ${Math.round(navigatedAt + at - app.spawnedAt)} ms after the process start`);
    await app.screenshot("effects");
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
