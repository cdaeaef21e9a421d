// The front end's frame in the real window: title bar, the account menu
// with sign-in through the sign-in window against fake Microsoft, Xbox and
// game services under their real names, switching and removing accounts,
// toasts, page slides and minimising. Screens go to build/e2e-screens/ui/.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { resetPage, startApp, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";

const PROFILES = [
  { id: "0f1e2d3c4b5a69788796a5b4c3d2e1f0", name: "Steve", skin: [[104, 72, 48], [44, 160, 200]] },
  { id: "a1b2c3d4e5f60718293a4b5c6d7e8f90", name: "Alex", skin: [[226, 150, 100], [232, 120, 40]] },
];

// A 64 x 64 skin whose face is skin-coloured with a band of hair colour on top.
function skinPng([face, hair]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const rows = [];
  for (let y = 0; y < 64; y++) {
    const row = Buffer.alloc(1 + 64 * 4);
    for (let x = 0; x < 64; x++) {
      const inFace = x >= 8 && x < 16 && y >= 8 && y < 16;
      const eye = inFace && y === 12 && (x === 9 || x === 14);
      const c = !inFace ? null : y < 10 ? hair : eye ? [40, 40, 90] : face;
      if (c) row.set([...c, 255], 1 + x * 4);
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(64, 0);
  ihdr.writeUInt32BE(64, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// The Microsoft account pages and token endpoint, Xbox Live, XSTS, the game
// services and the skin files, all under their real names over TLS (the
// sign-in window, a profile of its own, takes the endpoints' CA as the page
// does). Each sign-in hands out the next profile; while `holdSignIn` is set
// the sign-in page waits for the user instead of redirecting.
async function fakeServices() {
  let logins = 0;
  const control = { holdSignIn: false };
  const html = (title) => ({ type: "text/html", body: `<!doctype html><title>${title}</title><p>${title}</p>` });
  const account = await startFake({
    hosts: ["login.live.com"],
    routes: {
      "GET /oauth20_authorize.srf": () =>
        control.holdSignIn
          ? html("fake sign-in")
          : { status: 302, headers: { location: `/oauth20_desktop.srf?code=code-${++logins}` } },
      "GET /oauth20_desktop.srf": html("done"),
      "POST /oauth20_token.srf": () => ({
        json: { access_token: `ms-${logins}`, refresh_token: `rt-${logins}`, expires_in: 3600, token_type: "bearer" },
      }),
    },
  });
  const hosts = ["user.auth.xboxlive.com", "xsts.auth.xboxlive.com", "api.minecraftservices.com", "textures.minecraft.net"];
  const game = await startFake({
    hosts,
    routes: {
      "POST /user/authenticate": { json: { Token: "xbl", DisplayClaims: { xui: [{ uhs: "uhs" }] } } },
      "POST /xsts/authorize": { json: { Token: "xsts", DisplayClaims: { xui: [{ uhs: "uhs" }] } } },
      "POST /authentication/login_with_xbox": () => ({
        json: { username: "x", access_token: `mc-${logins}`, expires_in: 86400, token_type: "Bearer" },
      }),
      // The bearer token names the sign-in it came from.
      "GET /minecraft/profile": (req) => {
        const n = Number(String(req.headers.authorization ?? "").split("mc-")[1] ?? logins);
        const p = PROFILES[(n - 1) % PROFILES.length];
        const url = `${game.originFor("textures.minecraft.net")}/skins/${p.name}.png`;
        return { json: { id: p.id, name: p.name, skins: [{ id: `skin-${p.name}`, state: "ACTIVE", url, variant: "CLASSIC" }], capes: [] } };
      },
      ...Object.fromEntries(PROFILES.map((p) => [`GET /skins/${p.name}.png`, { body: skinPng(p.skin), type: "image/png" }])),
    },
  });
  const endpoints = {
    microsoft_oauth_base: account.origin,
    xbox_user_auth_base: game.originFor("user.auth.xboxlive.com"),
    xsts_base: game.originFor("xsts.auth.xboxlive.com"),
    game_services_base: game.originFor("api.minecraftservices.com"),
  };
  return { fakes: [account, game], control, endpoints, loginUrl: `${account.origin}/oauth20_authorize.srf` };
}

describe("front end frame", () => {
  let app, page, browser, services;

  const shot = (name) => app.screenshot(name);
  const invoke = (cmd, args) => app.invoke(cmd, args);
  const accountLabel = () => page.$eval(".account-button", (b) => b.getAttribute("aria-label"));
  const openMenu = async () => {
    if (!(await page.$(".account-menu--open"))) await page.click(".account-button");
    await page.waitForSelector(".account-menu--open");
  };
  const signIn = async (name) => {
    await openMenu();
    await page.click(".account-menu__add");
    await page.waitForFunction((n) => document.querySelector(".account-button")?.getAttribute("aria-label") === `Account: ${n}`, { timeout: 30000 }, name);
  };

  before(async () => {
    services = await fakeServices();
    app = await startApp({ name: "ui", endpoints: services.endpoints, fakes: services.fakes, ready: ".titlebar", keepHome: true });
    ({ page, browser } = app);
  });

  // Menus and the hovered element go with each test, passed or not.
  afterEach(() => resetPage(page));

  after(async () => {
    await app?.close();
    if (app && !process.env.QV_E2E_KEEP) fs.rmSync(app.dirs.root, { recursive: true, force: true });
    await Promise.all(services?.fakes.map((f) => f.close()) ?? []);
  });

  test("the title bar: drag area with the logo, account and skin buttons, two window buttons", async () => {
    const bar = await page.$eval(".titlebar", (h) => ({
      tag: h.tagName,
      height: h.getBoundingClientRect().height,
      drag: h.querySelector(".titlebar__drag")?.hasAttribute("data-quorvane-drag-region"),
      logo: h.querySelector(".titlebar__logo-accent")?.textContent,
      controls: [...h.querySelectorAll(".titlebar__controls > *")].map((e) => e.className),
      windowButtons: [...h.querySelectorAll(".window-button")].map((b) => b.getAttribute("aria-label")),
      skinDisabled: h.querySelector(".skin-button")?.disabled,
      fontFamily: getComputedStyle(document.body).fontFamily,
      accent: getComputedStyle(document.documentElement).getPropertyValue("--launcher-accent-rgb").trim(),
    }));
    // Written by the accent applier: the default background's base colour, or
    // the colour taken from the built-in default video once it has been read.
    const [r, g, b] = bar.accent.split(",").map(Number);
    assert.ok(b > r && g > r && b <= 255, `accent ${bar.accent}`);
    assert.deepEqual(
      { ...bar, fontFamily: undefined, accent: undefined },
      {
        tag: "HEADER",
        height: 48,
        drag: true,
        logo: "KEVO",
        controls: ["account-switcher", "skin-button glass-pill skin-button--disabled", "titlebar__window-buttons"],
        windowButtons: ["Minimieren", "Schließen"],
        skinDisabled: true,
        fontFamily: undefined,
        accent: undefined,
      },
    );
    assert.equal(await accountLabel(), "Not signed in");
    await shot("home");
    const box = await (await page.$(".titlebar")).boundingBox();
    fs.mkdirSync(app.screensDir, { recursive: true });
    await page.screenshot({ path: path.join(app.screensDir, "titlebar.png"), clip: box });
  });

  test("a cancelled sign-in closes its window and stops polling", async () => {
    await openMenu();
    assert.equal(await page.$eval(".account-menu__list", (l) => l.textContent), "No accounts yet");
    await shot("account-menu-empty");
    services.control.holdSignIn = true;
    try {
      await page.click(".account-menu__add");
      await page.waitForSelector(".account-menu__pending");
      const signInWindow = await waitFor(
        async () => (await browser.pages()).find((p) => p.url().startsWith(services.loginUrl)),
        { what: "the sign-in window" },
      );
      assert.ok(signInWindow);
      assert.equal(await page.$eval(".account-menu__hint", (e) => e.textContent), "Complete sign-in in the popup window.");
      assert.equal(await page.$eval(".account-menu__add", (b) => b.disabled), true);
      await shot("account-menu-signing-in");
      await page.click(".account-menu__cancel");
      await page.waitForFunction(() => !document.querySelector(".account-menu__pending"));
      await waitFor(async () => !(await browser.pages()).some((p) => p.url().startsWith(services.loginUrl)), {
        what: "the sign-in window to close",
      });
      // A poll after the cancel would find no session and show its error.
      await new Promise((r) => setTimeout(r, 3500));
      assert.equal(await page.$(".account-menu__error"), null);
      assert.equal(await page.$eval(".account-menu__add", (b) => b.disabled), false);
    } finally {
      // A held sign-in would keep the next test's sign-in waiting.
      services.control.holdSignIn = false;
      if (await page.$(".account-menu__cancel")) await page.click(".account-menu__cancel");
    }
  });

  test("sign in twice, switch between the accounts and remove the active one", async () => {
    await openMenu();
    await signIn("Steve");
    // The menu is open after a sign-in, showing the new account as selected.
    await page.waitForSelector(".account-menu--open .account-menu__item--active");
    assert.equal(await page.$eval(".account-menu__item--active .account-menu__name", (e) => e.textContent), "Steve");
    assert.ok(!(await page.$(".account-menu__error")), "a sign-in error is shown");
    assert.equal((await browser.pages()).some((p) => p.url().includes("oauth20_")), false, "the sign-in window stayed open");

    await signIn("Alex");
    // Both heads come from the skins of the accounts' own profiles.
    await page.waitForFunction(
      () => document.querySelectorAll('.account-menu__item img.skin-head[src^="data:image/png;base64,"]').length === 2,
    );
    await page.waitForSelector('.account-button img.account-avatar--skin[src^="data:image/png"]');
    await shot("account-menu");
    const names = await page.$$eval(".account-menu__item", (rows) =>
      rows.map((r) => [r.querySelector(".account-menu__name").textContent, r.querySelector("[role=menuitemradio]").getAttribute("aria-checked")]),
    );
    assert.deepEqual(names, [["Steve", "false"], ["Alex", "true"]]);

    // Switch to Steve by clicking his row.
    const rows = await page.$$(".account-menu__item [role=menuitemradio]");
    await rows[0].click();
    await page.waitForFunction(() => document.querySelector(".account-button").getAttribute("aria-label") === "Account: Steve");
    let stored = await invoke("list_accounts");
    assert.equal(stored.value.active_account_id, PROFILES[0].id);

    // Remove the active one: Alex, the first remaining, takes over.
    await page.click('[aria-label="Remove Steve"]');
    await page.waitForFunction(() => document.querySelector(".account-button").getAttribute("aria-label") === "Account: Alex");
    stored = await invoke("list_accounts");
    assert.deepEqual(
      [stored.value.accounts.map((a) => a.username), stored.value.active_account_id],
      [["Alex"], PROFILES[1].id],
    );

    // A press outside closes the menu; it leaves the page after its exit animation.
    // The closing state lasts one short animation, so a watcher set up before
    // the press records it however slowly this test gets to look.
    await page.evaluate(() => {
      window.__sawMenuClosing = false;
      const seen = () => {
        if (document.querySelector(".account-menu--closing")) window.__sawMenuClosing = true;
      };
      new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
    });
    await page.mouse.click(400, 300);
    await page.waitForFunction(() => !document.querySelector(".account-menu"));
    assert.equal(await page.evaluate(() => window.__sawMenuClosing), true);
  });

  test("toasts appear, stack and leave by themselves", async () => {
    // The leaving state lasts only the exit animation: the page records it
    // as it comes, since a slow screenshot can outlast it.
    await page.evaluate(() => {
      window.__toastLeft = false;
      const record = () => {
        if (document.querySelector(".app-toast--out")) window.__toastLeft = true;
      };
      window.__toastObserver = new MutationObserver(record);
      window.__toastObserver.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
      window.__QUORVANE_INTERNALS__.showToast("Modpack saved", 2500);
      window.__QUORVANE_INTERNALS__.showToast("<b>not bold</b>", 3000);
    });
    try {
      await page.waitForSelector(".app-toast-stack .app-toast");
      const toasts = await page.$$eval(".app-toast", (ts) => ts.map((t) => [t.getAttribute("role"), t.textContent, t.querySelector("b") === null]));
      assert.deepEqual(toasts, [["status", "Modpack saved", true], ["status", "<b>not bold</b>", true]]);
      await shot("toasts");
      await page.waitForFunction(() => !document.querySelector(".app-toast-stack"), { timeout: 30000 });
      assert.equal(await page.evaluate(() => window.__toastLeft), true, "the toasts animated out");
    } finally {
      await page.evaluate(() => window.__toastObserver?.disconnect());
    }
  });

  test("the pages slide and fade between the bottom navigation's items", async () => {
    const item = async (label) => {
      const buttons = await page.$$(".bottom-nav__item");
      for (const b of buttons) if ((await b.evaluate((e) => e.textContent)) === label) return b;
      throw new Error(`no ${label} item`);
    };
    // Every state the containers pass through, recorded as the page commits
    // it: the transitions last 400 ms, too short to sample from outside on a
    // busy machine.
    await page.evaluate(() => {
      window.__ftcSeen = [];
      const record = () =>
        window.__ftcSeen.push([...document.querySelectorAll(".floating-tab-container")].map((c) => c.className).sort());
      window.__ftcObserver = new MutationObserver(record);
      window.__ftcObserver.observe(document.querySelector(".app-content"), { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
    });
    const seen = () => page.evaluate(() => window.__ftcSeen);
    const base = "floating-tab-container glass-panel";
    await (await item("Mods")).click();
    await page.waitForSelector(".floating-tab-container.ftc--active");
    assert.ok((await seen()).some((s) => s.length === 1 && s[0] === `${base} ftc--fade-in`), JSON.stringify(await seen()));
    await (await item("Settings")).click();
    await page.waitForFunction(() => document.querySelectorAll(".floating-tab-container").length === 1 && document.querySelector(".settings-panel"));
    const during = (await seen()).filter((s) => s.length === 2);
    assert.ok(during.length > 0, JSON.stringify(await seen()));
    for (const s of during) assert.deepEqual(s, [`${base} ftc--enter-right`, `${base} ftc--exit-left`]);
    await page.evaluate(() => window.__ftcObserver.disconnect());
    await shot("settings-page");
    await (await item("Home")).click();
    await page.waitForFunction(() => document.querySelectorAll(".floating-tab-container").length === 0);
  });

  // Late: the window is minimised afterwards.
  test("the title bar's minimise button minimises the window", async () => {
    assert.equal((await invoke("plugin:window|is_minimized", { label: "main" })).value, false);
    await page.click('.window-button[aria-label="Minimieren"]');
    await waitFor(async () => (await invoke("plugin:window|is_minimized", { label: "main" })).value === true, {
      what: "the minimised window",
    });
  });

  test("a second start keeps the account; its first paint is printed", async () => {
    await app.close();
    app = await startApp({ name: "ui-second-start", endpoints: services.endpoints, fakes: services.fakes, home: app.dirs, ready: "#root .titlebar" });
    ({ page, browser } = app);
    // Later starts reuse the web view's shader cache; a fresh home compiles
    // every shader with Mesa's software GL first (see first_screen).
    console.log(`first-contentful-paint of a second start: ${Math.round((await app.firstPaint()).sinceStart)} ms after the process start`);
    await page.waitForFunction(() => document.querySelector(".account-button")?.getAttribute("aria-label") === "Account: Alex");
  });
});
