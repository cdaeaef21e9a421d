// The social screens in two real windows ("Steve" and "Alex", each with its
// own home) against a fake signaling service and a fake share service: chat
// (send with a mention, edit, forward, delete), a group and a role change, the
// friends menu, and a modpack shared as a link that the second window imports
// from a "quorvane://share/{id}" link handed over by a second start of the
// program, then once more straight from friend to friend. Screens go to
// build/e2e-screens/social_screens/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { makeHome, settled, spawnApp, startApp, thinOverlays, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";
import { startFakeSignaling } from "./fake_chat_signaling.mjs";

const MC = "1.21.1";
const SHARE_ID = "Ab_cD-42";

function writeAccount(appDataDir, id, username) {
  fs.mkdirSync(appDataDir, { recursive: true, mode: 0o700 });
  // Tokens valid for years: no refresh is tried before the signaling login.
  const account = { id, username, msa_refresh_token: "msa", mc_access_token: `token-${username}`, mc_refresh_token: "mc", expires_at: 4102444800 };
  fs.writeFileSync(path.join(appDataDir, "accounts.json"), JSON.stringify({ active_account_id: id, accounts: [account] }), { mode: 0o600 });
}

describe("social screens", { timeout: 240000 }, () => {
  let sig, svc, A, B, homeB;
  const shared = [];
  const shotA = (n) => A.screenshot(`steve-${n}`);
  const shotB = (n) => B.screenshot(`alex-${n}`);

  const rightClick = async (app, selector) => {
    const el = await app.waitFor(selector);
    await el.click({ button: "right" });
    await app.waitFor(".chat-context.chat-menu--in");
  };
  const contextItem = async (app, label) => {
    await app.page.waitForSelector(".chat-context.chat-menu--in");
    const items = await app.page.$$(".chat-context button");
    for (const it of items) if ((await it.evaluate((e) => e.textContent)) === label) return it.click();
    throw new Error(`no ${label} in the context menu`);
  };
  const clickText = async (app, selector, text) => {
    await app.page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent === t), { timeout: 15000 }, selector, text);
    const els = await app.page.$$(selector);
    for (const e of els) if ((await e.evaluate((n) => n.textContent)) === text) return e.click();
  };
  const toastShown = (app, text) =>
    app.page.waitForFunction((t) => [...document.querySelectorAll(".app-toast__message")].some((e) => e.textContent === t), { timeout: 20000 }, text);
  // textContent: the letter avatars and upper-case styling stay out of it.
  const textsOf = (app, selector) => app.page.$$eval(selector, (els) => els.map((e) => e.textContent));
  const textOf = async (app, selector) => (await app.waitFor(selector)).evaluate((e) => e.textContent);
  // Drawn in software (no blur), nothing under an open overlay may read through it.
  const denseOverlays = async (app, least = 1) => {
    assert.equal(await app.page.evaluate(() => document.documentElement.classList.contains("software-drawing")), true);
    const look = await thinOverlays(app.page);
    assert.deepEqual(look.thin, []);
    assert.ok(look.seen >= least, `only ${look.seen} overlays were open`);
  };
  const ownBodies = (app) => app.page.$$eval(".chat-bubble--own .chat-bubble__body", (els) => els.map((e) => e.textContent));

  before(async () => {
    sig = await startFakeSignaling({
      friends: { Steve: ["Alex", "Carl"], Alex: ["Steve"], Carl: ["Steve"] },
      incoming: { Steve: [{ displayName: "Dana" }] },
    });
    svc = await startFake({
      hosts: ["api.quorvane.example"],
      routes: {
        "POST /session/minecraft/join": { status: 204 },
        "POST /share": (req) => {
          const payload = JSON.parse(req.body);
          shared.push(payload);
          svc.route(`GET /share/${SHARE_ID}`, { json: { ok: true, payload } });
          return { json: { ok: true, url: `quorvane://share/${SHARE_ID}` } };
        },
        "GET /mc/game/version_manifest_v2.json": {
          json: {
            latest: { release: MC, snapshot: MC },
            versions: [
              { id: MC, type: "release", url: "https://api.quorvane.example/v1/1.21.1.json", time: "2024-08-08T12:00:00+00:00", releaseTime: "2024-08-08T12:00:00+00:00" },
              { id: "1.20.4", type: "release", url: "https://api.quorvane.example/v1/1.20.4.json", time: "2023-12-07T12:00:00+00:00", releaseTime: "2023-12-07T12:00:00+00:00" },
            ],
          },
        },
      },
    });
    const o = svc.origin;
    const endpoints = {
      signaling_url: sig.url,
      game_services_base: o,
      name_lookup_base: o,
      session_server_base: o,
      share_base: `${o}/share`,
      backend_base: o,
      version_manifest_base: o,
      modrinth_api_base: o,
      modrinth_site_base: o,
      website_base: o,
      fabric_meta_base: o,
    };
    const homeA = makeHome();
    homeB = makeHome();
    writeAccount(homeA.appData, "0123456789abcdef0123456789abcdef", "Steve");
    writeAccount(homeB.appData, "fedcba9876543210fedcba9876543210", "Alex");
    // Both are kept whatever became of the other, so that a window that did
    // not start leaves the one that did to the closing hook, not running on.
    const started = await Promise.allSettled([
      startApp({ name: "social_screens", home: homeA, endpoints, fakes: [svc] }),
      startApp({ name: "social_screens", home: homeB, endpoints, fakes: [svc] }),
    ]);
    [A, B] = started.map((s) => (s.status === "fulfilled" ? s.value : undefined));
    const failed = started.find((s) => s.status === "rejected");
    if (failed) throw failed.reason;
    await waitFor(() => sig.online("Steve") && sig.online("Alex"), { what: "both players signed in to the signaling service", timeout: 60000 });
  });

  after(async () => {
    for (const app of [A, B]) {
      if (!app) continue;
      await app.close();
      if (!process.env.QV_E2E_KEEP) fs.rmSync(app.dirs.root, { recursive: true, force: true });
    }
    await sig?.close();
    await svc?.close();
  });

  test("the friends menu lists requests and friends; Chat opens the panel", async () => {
    await A.waitFor(".friends-button");
    await A.page.waitForFunction(() => document.querySelector(".friends-button__badge")?.textContent === "1");
    await A.click(".friends-button");
    await A.page.waitForFunction(() => document.querySelectorAll(".friends-menu__list .friends-row").length === 3);
    assert.deepEqual(await A.page.$$eval(".friends-menu__section", (els) => els.map((e) => e.textContent)), ["Incoming", "Friends"]);
    assert.deepEqual(await textsOf(A, ".friends-row__name"), ["Dana", "Alex", "Carl"]);
    await A.page.waitForFunction(() => document.querySelector('.friends-row[data-name="Alex"] .friends-row__status')?.textContent === "Online");
    assert.equal(await textOf(A, '.friends-row[data-name="Carl"] .friends-row__status'), "Offline");
    await A.click('.friends-row[data-name="Alex"] .friends-row__btn--more');
    await A.waitFor(".friends-more__menu");
    assert.deepEqual(await textsOf(A, ".friends-more__item"), ["Remove friend", "Block (Alex)"]);
    await shotA("friends-menu");
    await A.click('.friends-row[data-name="Alex"] .friends-row__btn--more');
    await clickText(A, '.friends-row[data-name="Alex"] .friends-row__btn', "Chat");
    await A.waitFor(".chat-overlay .chat-panel");
    await A.page.waitForFunction(() => document.querySelector(".chat-thread__title-text")?.textContent === "Alex");
    assert.equal(await textOf(A, ".chat-thread__placeholder"), "Say hi to Alex.");
    // The friends menu stays open under the chat: the chat's backdrop and panel hide it.
    assert.equal(await A.exists(".friends-menu--open .friends-menu__panel"), true);
    await denseOverlays(A, 3);

    // A window 620 px wide or less: the panel covers all of it.
    const cdp = await A.page.target().createCDPSession();
    const panel = () =>
      A.page.$eval(".chat-panel", (e) => {
        const r = e.getBoundingClientRect();
        const css = getComputedStyle(e);
        return { w: Math.round(r.width), h: Math.round(r.height), radius: css.borderTopLeftRadius, columns: css.gridTemplateColumns.split(" ")[0] };
      });
    await cdp.send("Emulation.setDeviceMetricsOverride", { width: 600, height: 500, deviceScaleFactor: 1, mobile: false });
    try {
      await A.page.waitForFunction(() => window.innerWidth === 600);
      assert.deepEqual(await panel(), { w: 600, h: 500, radius: "0px", columns: "150px" });
      await shotA("chat-narrow");
    } finally {
      await cdp.send("Emulation.clearDeviceMetricsOverride");
      await cdp.detach();
    }
    await A.page.waitForFunction(() => window.innerWidth > 620);
    assert.equal((await panel()).radius, "20px");
  });

  test("send with a mention, edit, forward and delete a message", async () => {
    await A.type(".chat-composer__input", "Hi @Al");
    await A.waitFor(".chat-mention-menu");
    assert.deepEqual(await textsOf(A, ".chat-mention-menu__name"), ["@Alex"]);
    await shotA("chat-mention");
    await A.page.keyboard.press("Tab");
    await A.page.waitForFunction(() => document.querySelector(".chat-composer__input").value === "Hi @Alex " && !document.querySelector(".chat-mention-menu"));
    await A.type(".chat-composer__input", '<img src=x onerror="window.__pwned=1"> ready?');
    await A.page.keyboard.press("Enter");
    await A.page.waitForFunction(() => document.querySelectorAll(".chat-bubble--own").length === 1);
    const bubble = await A.page.$eval(".chat-bubble--own .chat-bubble__body", (e) => ({
      text: e.textContent,
      mention: e.querySelector(".chat-mention")?.textContent,
      img: e.querySelector("img") !== null,
    }));
    assert.deepEqual(bubble, { text: 'Hi @Alex <img src=x onerror="window.__pwned=1"> ready?', mention: "@Alex", img: false });
    assert.equal(await A.page.evaluate(() => window.__pwned ?? null), null);
    assert.equal(await A.page.$eval(".chat-composer__input", (e) => e.value), "");
    // The other window learns of it through its unread dot.
    await B.waitFor(".friends-button__dot--gold", { timeout: 20000 });
    assert.equal(await B.page.$eval(".friends-button__dot", (e) => e.getAttribute("aria-label")), "1 new chat message");
    await shotB("unread-dot");

    const first = await A.page.$eval(".chat-bubble--own", (e) => e.dataset.messageId);
    await rightClick(A, ".chat-bubble--own");
    assert.deepEqual(await textsOf(A, ".chat-context button"), ["Reply", "Edit", "Delete for me", "Delete for everyone", "Forward"]);
    await shotA("chat-context-menu");
    await denseOverlays(A, 3);
    await contextItem(A, "Edit");
    await A.waitFor(".chat-reply--edit");
    // The composer holds the old text, focused and selected.
    await A.page.waitForFunction(() => {
      const el = document.querySelector(".chat-composer__input");
      return document.activeElement === el && el.selectionStart === 0 && el.selectionEnd === el.value.length && el.value.startsWith("Hi @Alex");
    });
    assert.equal(await textOf(A, ".chat-bubble--editing .chat-bubble__editing-hint"), "Editing in composer…");
    await A.type(".chat-composer__input", "Edited text", { clear: true });
    await A.page.keyboard.press("Enter");
    await A.page.waitForFunction(() => document.querySelector(".chat-bubble--own .chat-bubble__body")?.textContent === "Edited text");
    await A.waitFor(".chat-bubble--own .chat-bubble__edited");
    assert.equal(sig.messages.get(first).body, "Edited text");

    // A reply, then the first message forwarded to Carl: his conversation opens.
    await rightClick(A, ".chat-bubble--own");
    await contextItem(A, "Reply");
    await A.waitFor(".chat-reply .chat-reply__jump");
    await A.type(".chat-composer__input", "second one");
    await A.page.keyboard.press("Enter");
    await A.page.waitForFunction(() => document.querySelectorAll(".chat-bubble--own").length === 2);
    assert.equal(await textOf(A, ".chat-bubble--own .chat-bubble__reply"), "Steve Edited text");
    await shotA("chat-thread");
    await rightClick(A, `.chat-bubble--own[data-message-id="${first}"]`);
    await contextItem(A, "Forward");
    await A.type(".chat-forward input", "Carl");
    await A.page.keyboard.press("Enter");
    await A.page.waitForFunction(() => document.querySelector(".chat-thread__title-text")?.textContent === "Carl");
    await A.page.waitForFunction(() => document.querySelector(".chat-bubble--own .chat-bubble__body")?.textContent === "Edited text");
    const forwarded = [...sig.messages.values()].filter((m) => m.forwarded_from === "Steve");
    assert.equal(forwarded.length, 1);
    assert.ok(sig.conversations.get(forwarded[0].conversation_id).members.some((m) => m.username === "Carl"));

    // Back to Alex: the first message deleted for everyone, the second for me only.
    await A.click('.chat-conversation[data-key="friend:alex"]');
    await A.page.waitForFunction(() => document.querySelectorAll(".chat-bubble--own").length === 2);
    await rightClick(A, `.chat-bubble--own[data-message-id="${first}"]`);
    await contextItem(A, "Delete for everyone");
    await A.page.waitForFunction((id) => document.querySelector(`[data-message-id="${id}"] .chat-bubble__body`)?.textContent === "Message deleted", {}, first);
    await rightClick(A, `.chat-bubble--own:not([data-message-id="${first}"])`);
    await contextItem(A, "Delete for me");
    await A.page.waitForFunction(() => document.querySelectorAll(".chat-bubble--own").length === 1);
    assert.deepEqual(await ownBodies(A), ["Message deleted"]);
    assert.equal(sig.messages.get(first).deleted_for_all, true);
    await shotA("chat-deleted");
  });

  test("create a group and make a member admin", async () => {
    await A.click(".chat-add-group");
    await A.waitFor('.chat-sheet[aria-label="Create group"]');
    await A.type('.chat-sheet input[placeholder="Group name…"]', "Crew <b>");
    assert.equal(await A.page.$eval('.chat-sheet input[placeholder="Group name…"]', (e) => e.maxLength), 48);
    await clickText(A, ".chat-sheet__pick span", "Alex");
    await clickText(A, ".chat-sheet__pick span", "Carl");
    assert.equal((await A.page.$$(".chat-sheet__pick--on")).length, 2);
    await shotA("group-create-sheet");
    await denseOverlays(A, 3);
    await A.click(".chat-sheet__primary");
    await A.page.waitForFunction(() => document.querySelector(".chat-thread__members-btn")?.textContent === "3 members");
    assert.equal(await textOf(A, ".chat-thread__eyebrow"), "Group chat");
    assert.equal(await textOf(A, ".chat-thread__title-text"), "Crew <b>");
    await A.click(".chat-thread__members-btn");
    await A.waitFor('.chat-sheet[aria-label="Group members"].chat-sheet--in');
    assert.equal(await textOf(A, ".chat-sheet__header strong"), "Members · Crew <b>");
    const row = '.chat-sheet__member[data-username="Alex"]';
    assert.deepEqual(await textsOf(A, `${row} .chat-sheet__member-actions button`), ["Make admin", "Allow invite", "Allow kick", "Kick", "Ban"]);
    assert.deepEqual(await textsOf(A, '.chat-sheet__member[data-username="Steve"] .chat-sheet__member-actions button'), []);
    await clickText(A, `${row} .chat-sheet__member-actions button`, "Make admin");
    await A.page.waitForFunction((r) => document.querySelector(`${r} .chat-sheet__member-role`)?.textContent === "admin", {}, row);
    assert.equal((await textsOf(A, `${row} .chat-sheet__member-actions button`))[0], "Remove admin");
    const group = [...sig.conversations.values()].find((c) => c.kind === "group");
    assert.equal(group.members.find((m) => m.username === "Alex").role, "admin");
    await shotA("group-members-sheet");
    await A.click(".chat-sheet__primary");
    await A.page.waitForFunction(() => !document.querySelector(".chat-sheet"));
    await A.click(".chat-close");
    await A.page.waitForFunction(() => !document.querySelector(".chat-overlay"));
  });

  test("a shared link reaches the second window through a second start and is imported", async () => {
    const made = await A.invoke("create_modpack", { name: "E2E Share" });
    assert.ok(made.ok, made.error);
    const id = made.value.id;
    assert.ok((await A.invoke("add_mod_to_modpack", { modpackId: id, modEntry: { slug: "iris", title: "Iris", enabled: true, local_file: null, version_id: "iris-v1" } })).ok);
    assert.ok((await A.invoke("set_active_modpack", { id })).ok);
    await A.page.evaluate(() => window.__QUORVANE_INTERNALS__.modpacks().refresh());
    await clickText(A, ".bottom-nav__item", "Mods");
    await A.page.waitForSelector(".mods-header__share:not([disabled])", { timeout: 30000 });
    assert.equal(await A.page.$eval(".mods-header__share", (e) => e.getAttribute("aria-label")), "Share modpack");
    // The last group action's confirmation stands top-right, over the share
    // button, until its lifetime ends.
    await A.page.waitForFunction(() => !document.querySelector(".social-toast"), { timeout: 30000 });
    await A.click(".mods-header__share");
    await A.waitFor(".mods-share-menu");
    await shotA("share-menu");
    await denseOverlays(A, 1);
    await clickText(A, ".mods-share-menu__item", "Copy link");
    await toastShown(A, "Share link copied");
    assert.equal(shared.length, 1);
    assert.deepEqual(shared[0].meta, { name: "E2E Share", mod_count: 1 });
    assert.deepEqual(shared[0].modpack.mods, [{ slug: "iris", enabled: true, version_id: "iris-v1" }]);
    assert.equal(await A.page.evaluate(() => navigator.clipboard.readText().catch(() => null)).then((t) => t === null || t === `quorvane://share/${SHARE_ID}`), true);
    // The unchanged pack keeps its link: copying again asks the service nothing.
    await A.page.waitForFunction(() => !document.querySelector(".mods-share-menu") && !document.querySelector(".app-toast__message"), { timeout: 30000 });
    await A.click(".mods-header__share");
    await clickText(A, ".mods-share-menu__item", "Copy link");
    await toastShown(A, "Share link copied");
    assert.equal(shared.length, 1);

    // The second start hands the link to Alex's running window and ends.
    const second = spawnApp([`quorvane://share/${SHARE_ID}`], B.env);
    const ended = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r("still running"), 30000))]);
    assert.deepEqual(ended, { code: 0, signal: null }, second.output);
    await toastShown(B, 'Added "E2E Share"');
    await B.page.waitForFunction(() => document.querySelector(".mods-page")?.getAttribute("aria-hidden") === "false");
    await shotB("share-imported");
    const store = await B.invoke("list_modpacks");
    const pack = store.value.modpacks.find((p) => p.name === "E2E Share");
    assert.ok(pack, JSON.stringify(store));
    assert.deepEqual(pack.mods.map((m) => [m.slug, m.version_id, m.enabled]), [["iris", "iris-v1", true]]);
    assert.ok(svc.requests.some((r) => r.method === "GET" && r.path === `/share/${SHARE_ID}`));
  });

  test("shared with a friend: the toast's Save finds the pack already there", async () => {
    // Alex looks at the mods page when the toast comes.
    await clickText(B, ".bottom-nav__item", "Mods");
    await B.waitFor(".mods-page .installed-mods");
    await A.click(".mods-header__share");
    await clickText(A, ".mods-share-menu__item", "Share with friend");
    await A.waitFor(".mods-share-friends__row");
    assert.deepEqual(await textsOf(A, ".mods-share-friends__name"), ["Alex", "Carl"]);
    await shotA("share-friends");
    await A.click(".mods-share-friends__row:first-child .mods-share-friends__share-btn");
    await toastShown(A, "Shared with Alex");
    await B.waitFor('.social-toast[data-type="modpack-share-received"]', { timeout: 20000 });
    assert.equal(await textOf(B, ".social-toast__body"), 'Steve shared "E2E Share" with you');
    // Top right under the title bar, 340 px wide, on top of the page.
    await settled(B.page, ".social-toast-stack");
    const place = await B.page.$eval(".social-toast-stack", (el) => {
      const r = el.getBoundingClientRect();
      const toast = el.querySelector(".social-toast").getBoundingClientRect();
      const hit = document.elementFromPoint(toast.left + toast.width / 2, toast.top + toast.height / 2);
      return { top: r.top, right: innerWidth - r.right, width: r.width, onTop: el.contains(hit), zIndex: getComputedStyle(el).zIndex };
    });
    assert.deepEqual(place, { top: 56, right: 16, width: 340, onTop: true, zIndex: "120" });
    await shotB("share-toast");
    await clickText(B, ".social-toast__btn", "Save");
    await toastShown(B, '"E2E Share" is already in your modpacks');
    await B.page.waitForFunction(() => !document.querySelector('.social-toast[data-type="modpack-share-received"]'));
    const store = (await B.invoke("list_modpacks")).value;
    assert.equal(store.modpacks.filter((p) => p.name.startsWith("E2E Share")).length, 1);
    assert.equal(store.modpacks.find((p) => p.id === store.active_modpack_id)?.name, "E2E Share");
  });
});
