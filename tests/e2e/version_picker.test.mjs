// The version picker's search in the real window: while a keystroke narrows
// the results and the dropped rows slide out, the result list shows no
// scrollbar it does not need. The page samples the list on every frame.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startApp, thinOverlays } from "./harness.mjs";
import { startFake } from "./fakes.mjs";

const IDS = ["1.21.4", "1.21.3", "1.21.2", "1.21.1", "1.21", "1.20.6", "1.20.5", "1.20.4", "1.20.3", "1.20.2", "1.20.1", "1.20", "1.19.4"];

describe("version picker search", () => {
  let app, meta;

  before(async () => {
    const versions = IDS.map((id, i) => {
      const time = new Date(Date.UTC(2025, 0, 30 - i)).toISOString();
      return { id, type: "release", url: `https://piston-meta.mojang.com/v1/${id}.json`, time, releaseTime: time };
    });
    meta = await startFake({
      hosts: ["piston-meta.mojang.com"],
      routes: { "GET /mc/game/version_manifest_v2.json": { json: { latest: { release: IDS[0], snapshot: IDS[0] }, versions } } },
    });
    app = await startApp({ fakes: [meta], endpoints: { version_manifest_base: meta.origin } });
  });

  after(async () => {
    await app?.close();
    await meta?.close();
  });

  // Types `key`, samples the result list on every frame until the rows have
  // settled at `count`, and gives the samples. Frames are few on a busy
  // machine, so the moment rows start to slide out the page also steps their
  // animations through their length and measures each step.
  async function narrow(key, count) {
    const { page } = app;
    await page.evaluate(() => {
      const samples = (window.__pickerSamples = []);
      const list = () => document.querySelector(".version-picker__dropdown-scroll");
      const sample = (el, at) =>
        samples.push({
          at,
          // Classic scrollbars take room: a bar shows as offset minus client size.
          vBar: el.offsetWidth - el.clientWidth,
          hBar: el.offsetHeight - el.clientHeight,
          xOverflow: el.scrollWidth - el.clientWidth,
          yOverflow: el.scrollHeight - el.clientHeight,
          leaving: el.querySelectorAll(".version-picker__dropdown-item--out").length,
        });
      let stepped = false;
      const observer = new MutationObserver(() => {
        const el = list();
        if (stepped || !el?.querySelector(".version-picker__dropdown-item--out")) return;
        stepped = true;
        const animations = el.getAnimations({ subtree: true });
        const running = animations.filter((a) => a.playState === "running");
        for (const a of running) a.pause();
        for (const t of [0, 40, 80, 120, 159]) {
          for (const a of animations) a.currentTime = t;
          sample(el, t);
        }
        for (const a of running) a.play();
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
      window.__pickerStop = () => observer.disconnect();
      window.__pickerSampling = true;
      const tick = () => {
        const el = list();
        if (el) sample(el, "frame");
        if (window.__pickerSampling) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await app.type(".version-picker__search-input", key);
    await page.waitForFunction(
      (n) =>
        document.querySelectorAll(".version-picker__dropdown-item").length === n &&
        !document.querySelector(".version-picker__dropdown-item--out, .version-picker__dropdown-item--in") &&
        window.__pickerSamples.length > 0,
      { timeout: 20000 },
      count,
    );
    return page.evaluate(() => {
      window.__pickerSampling = false;
      window.__pickerStop();
      return window.__pickerSamples;
    });
  }

  test("narrowing the results never shows a scrollbar the list does not need", async () => {
    const { page } = app;
    await app.click(".version-selector");
    await page.waitForFunction(() => document.querySelectorAll(".version-picker__tile").length > 0, { timeout: 30000 });

    // More rows than the list holds: its vertical bar belongs there.
    const wide = await narrow("1.2", IDS.length - 1);
    assert.ok(wide.at(-1).vBar > 0, "twelve rows overflow the list");
    // Twelve to five, five to four, four to one: each narrowing slides rows out.
    const narrowings = [await narrow("1", 5), await narrow(".", 4), await narrow("4", 1)];
    await app.screenshot("search-narrowed");
    for (const n of narrowings) assert.ok(n.filter((s) => s.leaving > 0 && s.at !== "frame").length >= 5, "rows sliding out were measured");
    const steps = narrowings.flat();
    const horizontal = [...wide, ...steps].filter((s) => s.hBar > 0 || s.xOverflow > 0);
    assert.deepEqual(horizontal, [], "a horizontal scrollbar or overflow showed");
    // Once five rows or fewer are left (the first narrowing's end), no vertical bar.
    // Drawn in software, the tiles do not read through the search results, nor home through the picker.
    const look = await thinOverlays(page);
    assert.deepEqual([look.thin, look.seen >= 3], [[], true]);
    const fits = steps.slice(steps.findIndex((s) => s.leaving === 0 && s.yOverflow <= 0));
    assert.deepEqual(fits.filter((s) => s.vBar > 0 || s.yOverflow > 0), [], "a vertical scrollbar flashed");
  });
});
