// The mods screens in the real window while the catalogue fails: a next page
// answering 500 is asked for a bounded number of times and then waits for
// Retry, a mod whose lookup fails shows why with Retry, and an interface-mod
// build list answering 503 reads as "could not be checked", never as "no
// build". Screens go to build/e2e-screens/mods_failing/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startApp, waitFor } from "./harness.mjs";
import { startFake, startGameMeta } from "./fakes.mjs";

const MC = "1.21.1";
const TOTAL = 100;
const HITS = Array.from({ length: TOTAL }, (_, i) => ({ project_id: `p${i}`, slug: `mod-${i}`, title: `Mod ${i}`, author: "bulk", icon_url: null }));
const PROJECT = {
  id: "p0",
  slug: "mod-0",
  title: "Mod 0",
  description: "The first mod.",
  icon_url: null,
  downloads: 42,
  game_versions: [MC],
  client_side: "required",
  server_side: "optional",
};

describe("mods screens with a failing catalogue", () => {
  let app, page, api, meta;
  const pageErrors = [];
  const shot = (name) => app.screenshot(name);
  const searches = (offset) =>
    api.requests.filter((r) => r.path === "/v2/search" && Number(new URLSearchParams(r.query ?? "").get("offset") ?? 0) === offset).length;
  // Two frames: React has drawn what the last event changed and run its effects.
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

  before(async () => {
    api = await startFake({
      hosts: ["api.modrinth.com", "modrinth.com", "www.quorvane.example"],
      routes: {
        "GET /v2/tag/category": { json: [{ name: "utility", project_type: "mod", header: "categories", icon: "" }] },
        "GET /v2/search": (req) => {
          const offset = Number(new URLSearchParams(req.query ?? "").get("offset") ?? 0);
          if (offset > 0) return { status: 500, json: { error: "internal" } };
          return { json: { hits: HITS.slice(0, 30), total_hits: TOTAL } };
        },
        "GET /v2/project/mod-0": { status: 500, json: { error: "internal" } },
        "GET /kevoui/versions/": { status: 503, json: { error: "maintenance" } },
      },
    });
    meta = await startGameMeta([{ id: MC, time: "2024-08-08T12:00:00+00:00" }]);
    app = await startApp({
      endpoints: {
        modrinth_api_base: api.origin,
        modrinth_site_base: api.originFor("modrinth.com"),
        website_base: api.originFor("www.quorvane.example"),
        ...meta.endpoints,
      },
      fakes: [api, meta],
    });
    page = app.page;
    page.on("pageerror", (e) => pageErrors.push(String(e)));
  });

  after(async () => {
    await app?.close();
    await api?.close();
    await meta?.close();
  });

  test("a next page answering 500 is asked for a few times, then waits for Retry with the reason", async () => {
    await page.$$eval(".bottom-nav__item", (items) => items.find((i) => i.textContent === "Mods").click());
    await page.waitForSelector(".mods-page .mods-header__browser-toggle", { timeout: 30000 });
    await page.click(".mods-header__browser-toggle");
    await page.waitForFunction(() => document.querySelector("[data-testid=result-count]")?.textContent === "30 of 100 results", { timeout: 30000 });
    // The end of the list is in reach: the next page is asked for and fails.
    await page.evaluate(() => document.querySelector(".mod-browser__results").scrollTo({ top: 1e9 }));
    await page.waitForSelector(".mod-browser__failure", { timeout: 30000 });
    await shot("next-page-retrying");
    // The automatic retries run out and the line waits for the button.
    await page.waitForSelector('.mod-browser__failure[data-state="stopped"]', { timeout: 60000 });
    const settled = searches(30);
    assert.ok(settled >= 2 && settled <= 5, `${settled} requests for the failed page`);
    assert.equal(
      await page.$eval(".mod-browser__failure .load-failure__text", (e) => e.textContent),
      "More mods could not be loaded: The service answered HTTP 500",
    );
    assert.equal(await page.$eval(".mod-browser__failure .load-failure__retry", (e) => e.textContent), "Retry");
    assert.equal(await page.$(".mod-browser__results .mod-browser__hint:not(.mod-browser__hint--muted)"), null, "no Loading more… line");
    await page.evaluate(() => document.querySelector(".mod-browser__results").scrollIntoView());
    await shot("next-page-stopped");

    // Scrolling away and back to the end asks for nothing more.
    for (const top of [0, 1e9, 0, 1e9]) {
      await page.evaluate((t) => document.querySelector(".mod-browser__results").scrollTo({ top: t }), top);
      await settle();
    }
    assert.equal(searches(30), settled);

    // Retry asks once more at once.
    await page.click(".mod-browser__failure .load-failure__retry");
    await waitFor(() => searches(30) > settled, { timeout: 30000, what: "the retried page" });
    assert.equal(searches(30), settled + 1);
    await page.waitForSelector('.mod-browser__failure[data-state="stopped"]', { timeout: 60000 });
    assert.ok(searches(30) <= 2 * settled, `${searches(30)} requests after one Retry`);
  });

  test("a mod whose lookup fails shows the reason and Retry, and Retry brings it", async () => {
    await page.evaluate(() => document.querySelector(".mod-browser__results").scrollTo({ top: 0 }));
    await page.waitForSelector('.mod-browser .mod-row[data-slug="mod-0"]', { timeout: 30000 });
    await page.click('.mod-browser .mod-row[data-slug="mod-0"]');
    await page.waitForSelector(".mod-detail__failure", { timeout: 30000 });
    assert.equal(await page.$eval(".mod-detail__failure .load-failure__text", (e) => e.textContent), "This mod could not be loaded: The service answered HTTP 500");
    assert.equal(await page.$(".mod-detail__loading"), null);
    await shot("detail-failed");
    const asked = api.requests.filter((r) => r.path === "/v2/project/mod-0").length;
    api.route("GET /v2/project/mod-0", { json: PROJECT });
    await page.click(".mod-detail__failure .load-failure__retry");
    await page.waitForFunction(() => document.querySelector(".mod-detail__title")?.textContent === "Mod 0", { timeout: 30000 });
    assert.equal(api.requests.filter((r) => r.path === "/v2/project/mod-0").length, asked + 1);
    await shot("detail-retried");
    await page.click(".mod-detail__close");
    await page.waitForFunction(() => !document.querySelector(".mod-detail"), { timeout: 15000 });
  });

  test("an interface-mod build list answering 503 reads as not checked, with the reason, and is asked again on Play and Retry", async () => {
    const lists = () => api.requests.filter((r) => r.path === "/kevoui/versions/").length;
    const status = ".kevoui-settings__status";
    await page.$$eval(".bottom-nav__item", (items) => items.find((i) => i.textContent === "Settings").click());
    const toggle = '.settings-panel[aria-hidden=false] button[role=switch][aria-label="Use KevoUI when compatible"]';
    await page.waitForSelector(toggle, { timeout: 30000 });
    await page.click(toggle);
    await app.waitForText(`${status} .kevoui-settings__status-text`, /could not be checked|No KevoUI build/, { timeout: 60000 });
    assert.equal(
      await page.$eval(`${status} .kevoui-settings__status-text`, (e) => e.textContent),
      `KevoUI builds for Minecraft ${MC} could not be checked · The service answered HTTP 503`,
    );
    assert.equal(await page.$eval(`${status} .kevoui-settings__retry`, (e) => e.textContent), "Retry");
    await page.$eval(status, (e) => e.scrollIntoView({ block: "center" }));
    await shot("kevoui-unchecked");

    // Play asks again; the list is still down, so the launch goes on without it.
    const before = lists();
    const ready = await page.evaluate(async (v) => window.__QUORVANE_INTERNALS__.modpacks().waitForLaunchReady(v), MC);
    assert.ok(ready.modsFolder, "the launch gets its folder");
    assert.equal(lists(), before + 1);
    // The check's notice from the switch is still up: the Play adds no copy.
    const notices = () =>
      page.$$eval(".app-toast:not(.app-toast--out) .app-toast__message", (els) =>
        els.map((e) => e.textContent).filter((t) => t.startsWith("KevoUI builds could not be checked")),
      );
    assert.deepEqual(await notices(), ["KevoUI builds could not be checked (The service answered HTTP 503). They are checked again on the next Play."]);
    await shot("kevoui-play-notice");
    await app.waitForText(`${status} .kevoui-settings__status-text`, /could not be checked/);

    // The list is back and has no build for this version: Retry finds that out.
    api.route("GET /kevoui/versions/", { json: { versions: [] } });
    await page.click(`${status} .kevoui-settings__retry`);
    await app.waitForText(`${status} .kevoui-settings__status-text`, `No KevoUI build for Minecraft ${MC}`, { timeout: 60000 });
    assert.equal(lists(), before + 2);
    assert.equal(await page.$(`${status} .kevoui-settings__retry`), null);
    await shot("kevoui-no-build");
  });

  test("the page ran without script errors", () => {
    assert.deepEqual(pageErrors, []);
  });
});
