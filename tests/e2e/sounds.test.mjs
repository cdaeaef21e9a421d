// The interface sounds play on one audio element each for the whole session:
// the engine keeps memory behind for every media player a page ever made, so
// a click that made a new one each time grew the window's memory for good.
// Counted over DevTools' media domain, which reports each player the page
// creates with the file it loads.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startApp, waitFor } from "./harness.mjs";

describe("interface sounds", () => {
  let app;
  before(async () => {
    app = await startApp({ ready: ".bottom-nav__item" });
  });
  after(async () => {
    await app?.close();
  });

  test("page after page, the woosh plays on the one media player", async () => {
    const { page } = app;
    const cdp = await page.target().createCDPSession();
    // Each player's loads: its id and the URL it loaded.
    const loads = [];
    cdp.on("Media.playerEventsAdded", (e) => {
      for (const ev of e.events) {
        const v = JSON.parse(ev.value);
        if (v.event === "kLoad") loads.push({ player: e.playerId, url: v.url });
      }
    });
    await cdp.send("Media.enable");
    try {
      const nav = async (label) => {
        await page.evaluate((l) => [...document.querySelectorAll(".bottom-nav__item")].find((e) => e.textContent.trim() === l).click(), label);
        await page.waitForFunction((l) => document.querySelector(".bottom-nav__item--active")?.textContent.trim() === l, {}, label);
      };
      const ROUNDS = 6;
      for (let i = 0; i < ROUNDS; i++) {
        await nav("Mods");
        await nav("Home");
      }
      // A player of the test's own, made after the clicks: once its load is
      // reported, so is every player the clicks made before it.
      await page.evaluate(() => new Audio("/audio/click1.mp3?after-the-clicks").play().catch(() => {}));
      await waitFor(() => loads.some((l) => l.url.endsWith("?after-the-clicks")), { what: "the test's own player reported" });
      const woosh = new Set(loads.filter((l) => l.url.endsWith("/audio/woosh1.MP3")).map((l) => l.player));
      assert.equal(woosh.size, 1, `${2 * ROUNDS} page changes made ${woosh.size} media players for the woosh`);
    } finally {
      await cdp.detach().catch(() => {});
    }
  });
});
