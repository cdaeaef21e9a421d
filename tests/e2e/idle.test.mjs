// A window at rest draws nothing: on each page, once it has settled, no
// animation frame is requested and no endless CSS animation runs (either
// keeps the compositor, and a core, busy for as long as the window is open).
// Pointer moves over the Play button animate it, and it comes to rest again.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startApp, waitFor } from "./harness.mjs";

// Starts counting requestAnimationFrame calls (a running loop calls it every
// frame) from zero.
async function countFrames(page) {
  await page.evaluate(() => {
    if (!window.__rafCount) {
      const request = window.requestAnimationFrame.bind(window);
      window.__rafCount = { n: 0 };
      window.requestAnimationFrame = (fn) => {
        window.__rafCount.n++;
        return request(fn);
      };
    }
    window.__rafCount.n = 0;
  });
}

// The frames requested over the next `ms` (counted from now, or from the last
// countFrames when `fresh` is false: a short animation started by the
// pointer may be over before a count started after it) and the running
// animations that never end.
async function motion(page, ms = 1500, fresh = true) {
  if (fresh) await countFrames(page);
  return page.evaluate(async (wait) => {
    await new Promise((r) => setTimeout(r, wait));
    const endless = document
      .getAnimations()
      .filter((a) => a.playState === "running" && a.effect?.getTiming().iterations === Infinity)
      .map((a) => `${a.animationName ?? "animation"} on .${String(a.effect?.target?.className ?? "").split(" ")[0]}`);
    return { frames: window.__rafCount.n, endless };
  }, ms);
}

// Waits until the page has settled (no frames, no endless animation).
async function atRest(page, what) {
  let last;
  try {
    await waitFor(
      async () => {
        last = await motion(page);
        return last.frames === 0 && last.endless.length === 0;
      },
      { timeout: 20000, interval: 0, what },
    );
  } catch (e) {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  }
}

describe("a window at rest", () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.waitFor(".play-button-canvas");
  });
  after(async () => {
    await app?.close();
  });

  test("the home screen settles; hovering the Play button animates it, then it rests again", async () => {
    await atRest(app.page, "the home screen at rest");
    const box = await (await app.page.$(".play-button-canvas")).boundingBox();
    await countFrames(app.page);
    await app.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const hovered = await motion(app.page, 300, false);
    assert.ok(hovered.frames > 0, "a hover draws frames");
    await atRest(app.page, "the hovered button at rest");
    await countFrames(app.page);
    await app.page.mouse.move(5, box.y + box.height + 100);
    assert.ok((await motion(app.page, 300, false)).frames > 0, "leaving draws frames");
    await atRest(app.page, "the button at rest after the pointer left");
  });

  for (const [page, index] of [["mods", 1], ["settings", 2]]) {
    test(`the ${page} page settles`, async () => {
      await app.page.$$eval(".bottom-nav__item", (items, i) => items[i].click(), index);
      await app.page.waitForSelector(`.bottom-nav__item--active:nth-child(${index + 2})`);
      await atRest(app.page, `the ${page} page at rest`);
      await app.screenshot(page);
    });
  }
});
