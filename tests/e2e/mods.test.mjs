// The mods page in the real window against a fake catalogue under its real
// name: search, a mod with a dependency installed into the pack's folder,
// switching and removing mods, a dropped local jar, and the folder the launch
// receives. Screens go to build/e2e-screens/mods/.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { hoverUntil, resetPage, settled, startApp, waitFor } from "./harness.mjs";
import { startFake, startGameMeta } from "./fakes.mjs";

const MC = "1.21.1";
const jarBytes = (name) => Buffer.from(`fake jar ${name}\n`);
const sha1 = (b) => crypto.createHash("sha1").update(b).digest("hex");

const SODIUM = { id: "AANobbMI", slug: "sodium", title: "Sodium", author: "jellysquid3", downloads: 1234567 };
const IRIS = { id: "YL57xq9U", slug: "iris", title: "Iris Shaders", author: "coderbot", downloads: 98765 };
// A title with markup: it must show as text.
const SNEAKY = { id: "snEAky00", slug: "sneaky", title: '<img src=x onerror="window.__pwned=1">Sneaky', author: "x", downloads: 5 };
const PROJECTS = [SODIUM, IRIS, SNEAKY].map((p) => ({
  ...p,
  description: `${p.title} does things.`,
  body: "long body",
  icon_url: null,
  game_versions: ["1.20.4", "1.21", MC],
  client_side: "required",
  server_side: "unsupported",
}));

const version = (p, number, deps = []) => {
  const filename = `${p.slug}-${number}.jar`;
  return {
    id: `${p.slug}-v${number}`,
    project_id: p.id,
    version_number: number,
    version_type: "release",
    date_published: "2024-09-01T00:00:00Z",
    game_versions: [MC],
    loaders: ["fabric"],
    files: [{ filename, url: `CDN/data/${filename}`, primary: true, hashes: { sha1: sha1(jarBytes(filename)) } }],
    dependencies: deps,
  };
};
const VERSIONS = {
  sodium: [version(SODIUM, "0.6.1")],
  iris: [version(IRIS, "1.8.0", [{ project_id: SODIUM.id, dependency_type: "required" }])],
  sneaky: [version(SNEAKY, "1.0")],
};

const MANY = Array.from({ length: 1000 }, (_, i) => ({ project_id: `many${i}`, slug: `many-${i}`, title: `Many Mod ${i}`, author: "bulk", icon_url: null }));

function catalogueRoutes(cdn) {
  const bySlug = (k) => PROJECTS.find((p) => p.slug === k || p.id === k);
  const routes = {
    "GET /v2/tag/category": {
      json: [
        { name: "optimization", project_type: "mod", header: "categories", icon: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" onload="window.__pwned=2"><circle cx="12" cy="12" r="9" fill="none" stroke="#000" stroke-width="2"/></svg>' },
        { name: "utility", project_type: "mod", header: "categories", icon: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="4" y="4" width="16" height="16" fill="none" stroke="#000" stroke-width="2"/></svg>' },
        { name: "fabric", project_type: "mod", header: "loaders", icon: "" },
        { name: "datapack", project_type: "datapack", header: "categories", icon: "" },
      ],
    },
    "GET /v2/search": (req) => {
      const q = new URLSearchParams(req.query ?? "");
      const query = q.get("query") ?? "";
      const offset = Number(q.get("offset") ?? 0);
      const limit = Number(q.get("limit") ?? 30);
      if (query === "many") return { json: { hits: MANY.slice(offset, offset + limit), total_hits: MANY.length } };
      const hits = PROJECTS.filter((p) => !query || p.slug.includes(query) || p.title.toLowerCase().includes(query)).map((p) => ({
        project_id: p.id,
        slug: p.slug,
        title: p.title,
        author: p.author,
        icon_url: null,
      }));
      return { json: { hits: hits.slice(offset, offset + limit), total_hits: hits.length } };
    },
    "GET /v2/projects": (req) => {
      const ids = JSON.parse(new URLSearchParams(req.query ?? "").get("ids") ?? "[]");
      return { json: ids.map(bySlug).filter(Boolean) };
    },
  };
  for (const p of PROJECTS) {
    for (const key of [p.slug, p.id]) {
      routes[`GET /v2/project/${key}`] = { json: p };
      routes[`GET /v2/project/${key}/version`] = () => ({
        json: VERSIONS[p.slug].map((v) => ({ ...v, files: v.files.map((f) => ({ ...f, url: f.url.replace("CDN", cdn()) })) })),
      });
    }
    for (const v of VERSIONS[p.slug]) {
      routes[`GET /v2/version/${v.id}`] = () => ({ json: { ...v, files: v.files.map((f) => ({ ...f, url: f.url.replace("CDN", cdn()) })) } });
      for (const f of v.files) routes[`GET /data/${f.filename}`] = { body: jarBytes(f.filename), type: "application/java-archive" };
    }
  }
  return routes;
}

describe("mods page", () => {
  let app, page, api, meta, packFolder;
  const pageErrors = [];
  const shot = (name) => app.screenshot(name);
  const store = async () => (await app.invoke("list_modpacks", {})).value;
  const activePack = async () => {
    const s = await store();
    return s.modpacks.find((p) => p.id === s.active_modpack_id);
  };
  const jarsIn = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith(".jar")).sort() : []);
  const rowTitles = () => page.$$eval(".installed-mods .mod-row .mod-row__title", (els) => els.map((e) => e.textContent));
  const contextItem = async (slug, label, screen) => {
    await page.click(`.installed-mods .mod-row[data-slug="${slug}"]`, { button: "right" });
    await page.waitForSelector(".mod-context-menu");
    if (screen) await shot(screen);
    const items = await page.$$(".mod-context-menu .mod-context-menu__item");
    for (const it of items) if ((await it.evaluate((e) => e.textContent)) === label) return it.click();
    throw new Error(`no ${label} in the context menu`);
  };
  // Back to the pack's list with no detail panel open.
  const toInstalledList = async () => {
    if (await page.$(".mod-detail:not(.mod-detail--closing) .mod-detail__close")) await page.click(".mod-detail__close");
    await page.waitForFunction(() => !document.querySelector(".mod-detail"));
    if (await page.$(".mods-header__browser-toggle--active")) await page.click(".mods-header__browser-toggle");
    await page.waitForSelector(".installed-mods");
  };

  before(async () => {
    let cdnOrigin = "";
    api = await startFake({ hosts: ["api.modrinth.com", "cdn.modrinth.com", "modrinth.com"], routes: catalogueRoutes(() => cdnOrigin) });
    cdnOrigin = api.originFor("cdn.modrinth.com");
    // Fabric serves the version, so Fabric jars go into the pack's folder.
    meta = await startGameMeta([
      { id: MC, time: "2024-08-08T12:00:00+00:00" },
      { id: "1.21", time: "2024-06-13T12:00:00+00:00" },
    ]);
    app = await startApp({
      endpoints: {
        modrinth_api_base: api.origin,
        modrinth_site_base: api.originFor("modrinth.com"),
        ...meta.endpoints,
      },
      fakes: [api, meta],
    });
    page = app.page;
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    // The social layer dials the signaling server, which this test does not
    // run; whenever that attempt lands, its failure is logged as an error.
    const offlineSignaling = (t) => /^WebSocket connection to '[^']*' failed/.test(t) || t.includes("[signaling] WebSocket error event");
    page.on("console", (m) => m.type() === "error" && !m.text().startsWith("Failed to load resource") && !offlineSignaling(m.text()) && pageErrors.push(m.text()));
  });

  // Menus, popups and the hovered element go with each test, passed or not.
  afterEach(() => resetPage(page));

  after(async () => {
    await app?.close();
    await api?.close();
    await meta?.close();
  });

  test("a new modpack from the header's switcher becomes active", async () => {
    const items = await page.$$(".bottom-nav__item");
    for (const b of items) if ((await b.evaluate((e) => e.textContent)) === "Mods") await b.click();
    await page.waitForSelector(".mods-page .modpack-switcher__button");
    await page.waitForFunction(() => document.querySelector(".version-scrubber")?.getAttribute("aria-valuetext") === "1.21.1");
    await page.click(".modpack-switcher__button");
    await page.waitForSelector(".modpack-switcher__dropdown");
    await shot("switcher");
    assert.equal(await page.$eval(".modpack-switcher__new", (b) => b.textContent), "New modpack");
    await page.click(".modpack-switcher__new");
    await page.type(".modpack-switcher__input", "E2E Pack");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".modpack-switcher__name")?.textContent === "E2E Pack");
    const pack = await activePack();
    assert.equal(pack.name, "E2E Pack");
    assert.equal(pack.base, "custom");
    await page.waitForSelector(".installed-mods-empty");
  });

  test("search shows the catalogue's hits as text and the detail panel adds a mod with its dependency", async () => {
    await page.click(".mods-header__browser-toggle");
    await page.waitForSelector(".mod-browser .category-sidebar__item");
    // Only mod categories; SVG icons arrive as pictures, never as markup.
    const cats = await page.$$eval(".category-sidebar__label", (els) => els.map((e) => e.textContent));
    assert.deepEqual(cats, ["optimization", "utility", "fabric"]);
    assert.equal(await page.$(".category-sidebar svg"), null);
    await page.waitForSelector(".mod-browser__grid .mod-row");
    assert.equal(await page.$eval("[data-testid=result-count]", (e) => e.textContent), "3 of 3 results");
    const sneaky = await page.$eval('.mod-row[data-slug="sneaky"] .mod-row__title', (e) => [e.textContent, e.querySelector("img") === null]);
    assert.deepEqual(sneaky, [SNEAKY.title, true]);
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    await page.type(".mod-browser__search input", "iris");
    await page.waitForFunction(() => document.querySelector("[data-testid=result-count]")?.textContent === "1 of 1 results");
    await shot("browser");
    await page.click('.mod-row[data-slug="iris"]');
    await page.waitForSelector(".mod-detail__title");
    assert.equal(await page.$eval(".mod-detail__downloads", (e) => e.textContent), "98,765 downloads");
    assert.deepEqual(await page.$$eval(".mod-detail__version-chip", (els) => els.map((e) => e.textContent)), [MC, "1.21", "1.20.4"]);
    await page.waitForFunction(() => document.querySelector(".mod-detail__action")?.textContent === "Add to E2E Pack");
    await shot("detail");
    // Every label the button shows from the press on, in order.
    await page.evaluate(() => {
      const seen = (window.__actionLabels = []);
      const note = () => {
        const text = document.querySelector(".mod-detail__action")?.textContent ?? null;
        if (seen.at(-1) !== text) seen.push(text);
      };
      note();
      new MutationObserver(note).observe(document.querySelector(".mod-detail"), { subtree: true, childList: true, characterData: true });
    });
    await page.click(".mod-detail__action");
    await waitFor(async () => (await activePack()).mods.length === 2, { what: "iris and its dependency in the pack" });
    assert.deepEqual((await activePack()).mods.map((m) => m.slug), ["iris", "sodium"]);
    await page.waitForFunction(() => document.querySelector(".mod-detail__action")?.textContent === "Remove from E2E Pack");
    // Straight from the confirmation to Remove, never Remove before it.
    assert.deepEqual(await page.evaluate(() => window.__actionLabels), ["Add to E2E Pack", "✓ Added to E2E Pack", "Remove from E2E Pack"]);
  });

  test("both mods are installed into the pack's folder", async () => {
    await page.click(".mod-detail__close");
    await page.waitForFunction(() => !document.querySelector(".mod-detail"));
    await page.click(".mods-header__browser-toggle");
    await page.waitForSelector(".installed-mods .mod-row");
    const ready = await page.evaluate(async (v) => window.__QUORVANE_INTERNALS__.modpacks().waitForLaunchReady(v), MC);
    packFolder = ready.modsFolder;
    assert.ok(packFolder, "a folder for the pack");
    assert.equal(path.basename(path.dirname(packFolder)), "quorvane-mods");
    assert.ok(path.basename(packFolder).endsWith("-1-21-1"), packFolder);
    assert.deepEqual(jarsIn(packFolder), ["iris-1.8.0.jar", "sodium-0.6.1.jar"]);
    await page.waitForFunction(() => document.querySelector('.mod-row[data-slug="iris"] .mod-row__version')?.textContent === "1.8.0");
    assert.deepEqual(await rowTitles(), ["Iris Shaders", "Sodium"]);
    await shot("installed");
  });

  test("a switched-off mod leaves the folder and a removed one leaves the pack", async () => {
    await contextItem("iris", "Disable", "context-menu");
    await page.waitForSelector('.mod-row--disabled[data-slug="iris"]');
    assert.equal((await activePack()).mods.find((m) => m.slug === "iris").enabled, false);
    await page.evaluate(async (v) => window.__QUORVANE_INTERNALS__.modpacks().waitForLaunchReady(v), MC);
    assert.deepEqual(jarsIn(packFolder), ["sodium-0.6.1.jar"]);
    await contextItem("iris", "Enable");
    await waitFor(async () => (await activePack()).mods[0].enabled === true, { what: "iris enabled" });
    await contextItem("sodium", "Remove");
    // Iris needs sodium: the menu item is disabled and nothing is removed.
    assert.equal((await activePack()).mods.length, 2);
    await page.keyboard.press("Escape");
    await contextItem("iris", "Remove");
    await waitFor(async () => !(await activePack()).mods.some((m) => m.slug === "iris"), { what: "iris removed" });
    await page.waitForFunction(() => !document.querySelector('.installed-mods .mod-row[data-slug="iris"]'));
  });

  test("a dropped jar joins the pack as a local mod and reaches the launch folder", async () => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "qv-jar-"));
    fs.writeFileSync(path.join(tmp, "fabric.mod.json"), JSON.stringify({ schemaVersion: 1, id: "dropped", version: "1.0.0", name: "Dropped Mod" }));
    execFileSync("zip", ["-q", "dropped-mod.jar", "fabric.mod.json"], { cwd: tmp });
    const jar = fs.readFileSync(path.join(tmp, "dropped-mod.jar")).toString("base64");
    fs.rmSync(tmp, { recursive: true, force: true });
    const drop = (files) =>
      page.evaluate((list) => {
        const dt = new DataTransfer();
        for (const f of list) dt.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name));
        const target = document.querySelector(".installed-mods");
        for (const type of ["dragenter", "dragover", "drop"]) target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      }, files);
    await drop([{ name: "notes.txt", b64: btoa("hello") }]);
    await page.waitForFunction(() => document.querySelector(".installed-mods__toast--visible")?.textContent === "Only .jar files can be dropped here");
    await drop([{ name: "dropped-mod.jar", b64: jar }]);
    await page.waitForFunction(() => document.querySelector(".installed-mods__toast--visible")?.textContent === "Added 1 mod from file");
    const local = (await activePack()).mods.find((m) => m.slug.startsWith("local:"));
    assert.equal(local?.title, "Dropped Mod");
    await page.waitForSelector(`.mod-row[data-slug="${local.slug}"]`);
    const ready = await page.evaluate(async (v) => window.__QUORVANE_INTERNALS__.modpacks().waitForLaunchReady(v), MC);
    assert.equal(ready.modsFolder, packFolder);
    assert.deepEqual(jarsIn(packFolder), [local.local_file, "sodium-0.6.1.jar"].sort());
    await shot("local-jar");
  });

  test("the detail panel refuses a mod that clashes with the target pack", async () => {
    try {
      await page.click(".mods-header__browser-toggle");
      await page.waitForSelector('.mod-browser .mod-row[data-slug="sodium"]');
      await page.click('.mod-row[data-slug="sodium"]');
      // Already in the pack: the button removes it.
      await page.waitForFunction(() => document.querySelector(".mod-detail__action")?.textContent === "Remove from E2E Pack");
      await page.click(".mod-detail__target-toggle");
      await page.waitForSelector(".mod-detail__target-dropdown .mod-detail__target-item");
      const targets = await page.$$(".mod-detail__target-item");
      for (const t of targets) if ((await t.evaluate((e) => e.querySelector(".mod-detail__target-item-name").textContent)) === "Vulcan") await t.click();
      // Vulcan holds vulkanmod, a known clash, even though the catalogue does not know it.
      await page.waitForFunction(() => document.querySelector(".mod-detail__action")?.textContent === "Not supported with vulkanmod");
      assert.equal(await page.$eval(".mod-detail__action", (b) => b.disabled), true);
      assert.equal(await page.$eval(".mod-detail__conflict-banner", (e) => e.textContent), "Sodium not supported together with vulkanmod");
      await hoverUntil(page, ".mod-detail__action-wrap", ".mod-detail__action-tooltip");
      await shot("detail-conflict");
    } finally {
      // The next tests start from the pack's list, even when this one failed.
      await resetPage(page);
      await toInstalledList();
    }
  });

  test("at the default window size the menus of the lowest row stay inside the window", async () => {
    // A pack full enough to fill the grid; each filler mod has fifteen versions.
    const fill = Array.from({ length: 30 }, (_, i) => `filler-${i}`);
    const versions = Array.from({ length: 15 }, (_, i) => ({
      id: `fv${i}`, project_id: "filler", version_number: `1.${14 - i}.0`, version_type: "release",
      date_published: `2024-0${1 + (i % 9)}-1${i % 10}T00:00:00Z`, game_versions: [MC], loaders: ["fabric"], files: [], dependencies: [],
    }));
    for (const slug of fill) api.route(`GET /v2/project/${slug}/version`, { json: versions });
    const pack = (await app.invoke("create_modpack", { name: "Full Pack" })).value;
    for (const slug of fill)
      await app.invoke("add_mod_to_modpack", { modpackId: pack.id, modEntry: { slug, title: `Filler ${slug.split("-")[1]}`, enabled: true } });
    await page.evaluate((id) => window.__QUORVANE_INTERNALS__.modpacks().setActiveModpack(id), pack.id);
    await page.waitForFunction((n) => document.querySelectorAll(".installed-mods .mod-row").length === n, { timeout: 15000 }, fill.length);
    await settled(page, ".installed-mods");
    const view = await page.evaluate(() => ({ w: window.innerWidth, h: window.innerHeight }));
    assert.deepEqual(view, { w: 1100, h: 680 });
    // The lowest row wholly on screen, rightmost in it.
    const lowest = await page.$$eval(".installed-mods .mod-row", (rows) => {
      const bottom = document.querySelector(".installed-mods").getBoundingClientRect().bottom;
      const seen = rows.map((r) => ({ slug: r.dataset.slug, rect: r.getBoundingClientRect() })).filter((r) => r.rect.bottom <= Math.min(bottom, innerHeight));
      const maxTop = Math.max(...seen.map((r) => r.rect.top));
      return seen.filter((r) => r.rect.top === maxTop).sort((a, b) => b.rect.left - a.rect.left)[0].slug;
    });
    const inside = (sel) =>
      page.$eval(sel, (el) => {
        const r = el.getBoundingClientRect();
        return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      });
    await page.click(`.installed-mods .mod-row[data-slug="${lowest}"]`, { button: "right" });
    await page.waitForSelector(".mod-context-menu");
    assert.equal(await inside(".mod-context-menu"), true, "the menu is inside");
    assert.equal(await inside(".mod-context-menu__item--danger"), true, "Remove is inside");
    const versionItem = await page.waitForFunction(() =>
      [...document.querySelectorAll(".mod-context-menu__item--submenu")].find((e) => e.textContent === "Change version"),
    );
    await versionItem.hover();
    await page.waitForFunction(() => document.querySelectorAll(".mod-context-menu__submenu .version-picker__item").length === 16, { timeout: 15000 });
    await settled(page, ".mod-context-menu__submenu");
    assert.equal(await inside(".mod-context-menu__submenu"), true, "the version list is inside");
    const sub = await page.$eval(".mod-context-menu__submenu", (el) => ({ scrolls: el.scrollHeight > el.clientHeight, height: el.getBoundingClientRect().height }));
    assert.ok(sub.height >= 80, `submenu ${sub.height}px high`);
    await shot("menus-lowest-row");
    // The list scrolls inside: its last version can be reached.
    if (sub.scrolls) await page.$eval(".mod-context-menu__submenu", (el) => (el.scrollTop = el.scrollHeight));
    assert.equal(await inside(".mod-context-menu__submenu .version-picker__item:last-child"), true, "the last version is reachable");

    // A version change the native side refuses keeps its error up: the mod
    // left the pack behind the view's back.
    await app.invoke("remove_mod_from_modpack", { modpackId: pack.id, slug: lowest });
    await page.click(".mod-context-menu__submenu .version-picker__item:nth-child(3)");
    const toastText = () => page.$eval(".installed-mods__toast", (e) => e.textContent);
    await page.waitForFunction(() => document.querySelector(".installed-mods__toast--visible")?.textContent.includes("Mod not found"), { timeout: 10000 });
    await settled(page, ".installed-mods__toast--visible");
    assert.match(await toastText(), /Mod not found/);
    // The same for switching it off, once that toast has gone.
    await page.waitForFunction(() => !document.querySelector(".installed-mods__toast--visible"), { timeout: 10000 });
    await page.click(`.installed-mods .mod-row[data-slug="${lowest}"]`, { button: "right" });
    await page.waitForSelector(".mod-context-menu");
    const off = await page.waitForFunction(() => [...document.querySelectorAll(".mod-context-menu__item")].find((e) => e.textContent === "Disable"));
    await off.click();
    await page.waitForSelector(".installed-mods__toast--visible", { timeout: 10000 });
    await settled(page, ".installed-mods__toast--visible");
    assert.match(await toastText(), /Mod not found/);
    await page.keyboard.press("Escape");
  });

  test("a long result list renders only the rows on screen", async () => {
    await page.click(".mods-header__browser-toggle");
    await page.waitForSelector(".mod-browser__search input");
    await page.type(".mod-browser__search input", "many");
    await page.waitForFunction(() => document.querySelector("[data-testid=result-count]")?.textContent === "30 of 1000 results");
    // Keep scrolling to the end until five pages have come in, however slowly
    // the catalogue answers on a busy machine.
    await page.waitForFunction(
      () => {
        document.querySelector(".mod-browser__results")?.scrollTo({ top: 1e9 });
        return Number(document.querySelector("[data-testid=result-count]")?.textContent.split(" ")[0]) >= 150;
      },
      { polling: 200, timeout: 60000 },
    );
    const drawn = await page.$$eval(".mod-browser__grid .mod-row", (els) => els.length);
    assert.ok(drawn < 60, `${drawn} rows drawn`);
    await shot("browser-long");
  });

  test("the page ran without script errors", () => {
    assert.deepEqual(pageErrors, []);
  });
});
