// The chat panel over a session: opened and closed again and again it leaves
// no elements or listeners behind (counted after garbage collection). When
// the signaling service drops mid-session the conversation keeps the
// messages it showed (the chat only sends and learns through that service,
// so nothing new comes until it is back), instead of turning into an empty
// thread, and once the service is back it shows what came meanwhile. Screens
// go to build/e2e-screens/offline_chat/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { makeHome, settled, startApp, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";
import { startFakeSignaling } from "./fake_chat_signaling.mjs";

// The budget covers a machine loaded many times over (every wait inside is
// on a state, with its own limit).
describe("chat without the signaling service", { timeout: 480000 }, () => {
  let sig, svc, app, page;
  const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));

  before(async () => {
    sig = await startFakeSignaling({ friends: { Steve: ["Alex"], Alex: ["Steve"] } });
    svc = await startFake({ hosts: ["api.quorvane.example"], routes: { "POST /session/minecraft/join": { status: 204 } } });
    const home = makeHome();
    fs.mkdirSync(home.appData, { recursive: true, mode: 0o700 });
    const account = { id: "0123456789abcdef0123456789abcdef", username: "Steve", msa_refresh_token: "msa", mc_access_token: "token-Steve", mc_refresh_token: "mc", expires_at: 4102444800 };
    fs.writeFileSync(path.join(home.appData, "accounts.json"), JSON.stringify({ active_account_id: account.id, accounts: [account] }), { mode: 0o600 });
    const o = svc.origin;
    app = await startApp({
      name: "offline_chat",
      home,
      fakes: [svc],
      endpoints: { signaling_url: sig.url, game_services_base: o, name_lookup_base: o, session_server_base: o, backend_base: o, version_manifest_base: o, website_base: o },
    });
    page = app.page;
    await waitFor(() => sig.online("Steve"), { what: "Steve signed in to the signaling service", timeout: 60000 });
  });

  after(async () => {
    await app?.close();
    if (app && !process.env.QV_E2E_KEEP) fs.rmSync(app.dirs.root, { recursive: true, force: true });
    await sig?.close().catch(() => {});
    await svc?.close();
  });

  // Through the page alone: an element handle the test kept would keep its
  // element alive and count as a leak.
  const openChat = async () => {
    await page.evaluate(() => {
      if (!document.querySelector(".friends-row__btn--accent")) document.querySelector(".friends-button").click();
    });
    await page.waitForFunction(() => [...document.querySelectorAll(".friends-row__btn--accent")].some((b) => b.textContent === "Chat"));
    await page.evaluate(() => [...document.querySelectorAll(".friends-row__btn--accent")].find((b) => b.textContent === "Chat").click());
    await page.waitForFunction(() => document.querySelector(".chat-overlay .chat-panel") !== null);
  };
  const closeChat = async () => {
    await page.evaluate(() => document.querySelector(".chat-close").click());
    await page.waitForFunction(() => !document.querySelector(".chat-overlay"));
  };
  const bubbleShown = async (text, timeout = 30000) => {
    await page.waitForFunction((t) => [...document.querySelectorAll(".chat-bubble__body")].some((e) => e.textContent === t), { timeout }, text);
  };
  // After a full collection: the document's elements, and what the engine
  // still holds (detached elements included) with its listeners. Counted
  // again until two counts agree: what the engine lets go only at a later
  // frame (a busy machine delays frames) is not taken for a leak, and a leak
  // counts the same every time.
  const countsAfterGc = async (cdp) => {
    let last = null;
    for (let i = 0; i < 10; i++) {
      // Callbacks the page had queued for its next frames run first.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
      await cdp.send("HeapProfiler.collectGarbage");
      const { nodes, jsEventListeners } = await cdp.send("Memory.getDOMCounters");
      const elements = await page.evaluate(() => document.getElementsByTagName("*").length);
      const now = { elements, nodes, listeners: jsEventListeners };
      if (last && JSON.stringify(last) === JSON.stringify(now)) return now;
      last = now;
    }
    return last;
  };

  test("the open conversation keeps its messages while the service is gone", async () => {
    await openChat();
    for (const text of ["first", "second"]) {
      await app.type(".chat-composer__input", text);
      await page.keyboard.press("Enter");
      await page.waitForFunction((t) => [...document.querySelectorAll(".chat-bubble--own .chat-bubble__body")].some((e) => e.textContent === t), {}, text);
    }
    // The conversation is known on both sides: the list shows its last message.
    await page.waitForFunction(() => [...document.querySelectorAll(".chat-conversations__list *")].some((e) => e.textContent === "You: second"), { timeout: 30000 });

    await sig.down();
    // The page knows the service is gone: the panel says so.
    await waitFor(async () => !sig.online("Steve"), { what: "Steve dropped" });
    await app.waitFor(".chat-conversations__empty--warn", { timeout: 30000 });
    const keptMessages = async (screen) => {
      await page.waitForFunction(() => document.querySelectorAll(".chat-bubble--own").length > 0 || document.querySelector(".chat-thread__placeholder"));
      await app.screenshot(screen);
      assert.deepEqual(await texts(".chat-bubble--own .chat-bubble__body"), ["first", "second"]);
      assert.equal(await page.$(".chat-thread__placeholder"), null);
      assert.ok(!(await texts(".chat-conversations__list *")).includes("No messages yet"));
    };
    await keptMessages("chat-disconnected");

    // Picking the conversation again while the service is gone.
    await page.$$eval(".chat-conversations__list .chat-conversation", (bs) => bs.find((b) => b.textContent.includes("Alex")).click());
    await keptMessages("chat-picked-again");

    // Closing the chat and opening it again.
    await closeChat();
    await openChat();
    await app.waitFor(".chat-conversations__empty--warn");
    await keptMessages("chat-reopened");
  });

  test("once the service is back, the open conversation shows what came meanwhile", async () => {
    sig.say("Alex", "Steve", "while you were away");
    await sig.up();
    await waitFor(() => sig.online("Steve"), { what: "Steve back on the signaling service", timeout: 60000 });
    await bubbleShown("while you were away");
    await app.screenshot("chat-back");
  });

  test("what came while the service was gone counts as unread once it is back", async () => {
    const dot = () => page.evaluate(() => document.querySelector(".friends-button__dot")?.getAttribute("aria-label") ?? null);
    const dotSays = (label) =>
      page
        .waitForFunction((l) => document.querySelector(".friends-button__dot")?.getAttribute("aria-label") === l, { timeout: 30000 }, label)
        .catch(async (e) => assert.fail(`the dot says ${await dot()}, not "${label}": ${e.message}`));
    await closeChat();
    sig.say("Alex", "Steve", "unread live");
    await dotSays("1 new chat message");
    await sig.down();
    await waitFor(async () => !sig.online("Steve"), { what: "Steve dropped" });
    // Two from a friend and one from a stranger reach only the service.
    sig.say("Alex", "Steve", "unread away 1");
    sig.say("Alex", "Steve", "unread away 2");
    sig.say("Carl", "Steve", "unread from a stranger");
    await sig.up();
    await waitFor(() => sig.online("Steve"), { what: "Steve back on the signaling service", timeout: 60000 });
    await dotSays("4 new chat messages");
    // The next live message counts on from there.
    sig.say("Alex", "Steve", "unread live again");
    await dotSays("5 new chat messages");
    // Opening Alex's conversation reads it, here and at the service; the
    // stranger's message is still counted in the list.
    await openChat();
    await bubbleShown("unread live again");
    const alexDm = [...sig.conversations.values()].find((c) => c.members.some((m) => m.username === "Alex")).id;
    const carlDm = [...sig.conversations.values()].find((c) => c.members.some((m) => m.username === "Carl")).id;
    await waitFor(() => sig.unread("Steve")[alexDm] === 0, { what: "Alex's conversation marked read at the service" });
    assert.equal(sig.unread("Steve")[carlDm], 1);
    await page.waitForFunction(() => [...document.querySelectorAll(".chat-conversation")].some((e) => e.textContent.includes("Carl") && e.querySelector(".chat-unread-badge")?.getAttribute("aria-label") === "1 new message"));
    await app.screenshot("chat-unread-after-reconnect");
    assert.equal(await dot(), "1 new chat message");
    // Read as well: nothing is left unread for the tests that follow.
    await page.$$eval(".chat-conversations__list .chat-conversation", (bs) => bs.find((b) => b.textContent.includes("Carl")).click());
    await bubbleShown("unread from a stranger");
    await waitFor(() => Object.values(sig.unread("Steve")).every((n) => n === 0), { what: "everything marked read at the service" });
    await page.waitForFunction(() => !document.querySelector(".friends-button__dot"));
  });

  test("opening and closing the chat leaves no elements or listeners behind", async () => {
    for (let i = 1; i <= 3; i++) sig.say("Alex", "Steve", `hello ${i}`);
    const cdp = await page.target().createCDPSession();
    const counts = () => countsAfterGc(cdp);
    const cycle = async () => {
      await openChat();
      await bubbleShown("hello 3");
      await closeChat();
    };
    await closeChat();
    const start = await counts();
    const seen = [];
    for (let i = 0; i < 15; i++) {
      await cycle();
      seen.push(await counts());
    }
    console.log(`[offline_chat] after GC, start ${JSON.stringify(start)}; per cycle nodes ${seen.map((c) => c.nodes).join(" ")}; listeners ${seen.map((c) => c.listeners).join(" ")}`);
    const end = seen.at(-1);
    assert.ok(Math.abs(end.elements - start.elements) <= 5, `elements ${start.elements} → ${end.elements}`);
    assert.ok(end.nodes - start.nodes < 60, `nodes held ${start.nodes} → ${end.nodes}`);
    assert.ok(end.listeners - start.listeners < 6, `listeners ${start.listeners} → ${end.listeners}`);
    await cdp.detach();
  });

  test("a player's rounds through the friends menu and the chat leave nothing behind", async () => {
    // The mouse and the keyboard as a player uses them: a press moves the
    // focus, typing edits a field, and a press outside closes.
    const centre = (selector, text) =>
      page.evaluate(
        (sel, t) => {
          const el = [...document.querySelectorAll(sel)].find((e) => t === undefined || e.textContent.includes(t));
          if (!el) return null;
          const r = el.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        },
        selector,
        text,
      );
    const press = async (selector, { text, button = "left" } = {}) => {
      await until((sel, t) => [...document.querySelectorAll(sel)].some((e) => t === undefined || e.textContent.includes(t)), selector, text);
      // Menus and sheets slide in: pressed where they come to rest. Only the
      // target and what holds it count: rows fading in elsewhere in the
      // thread do not hold a press on the composer back.
      await settled(page, selector, { text, around: true });
      const at = await centre(selector, text);
      await page.mouse.click(at.x, at.y, { button });
    };
    let waitingFor = "";
    const until = (fn, ...args) => {
      waitingFor = `${fn} ${args.join(" ")}`;
      return page.waitForFunction(fn, {}, ...args).then((h) => h.dispose());
    };
    const shown = (selector) => until((sel) => document.querySelector(sel) !== null, selector);
    const gone = (selector) => until((sel) => document.querySelector(sel) === null, selector);
    // A press on the chat's backdrop beside the panel, or on the page under
    // the friends menu.
    const pressOutside = async (selector) => {
      await settled(page, selector, { around: true });
      const at = await page.evaluate((sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return { x: Math.max(4, r.left / 2), y: window.innerHeight - 20 };
      }, selector);
      await page.mouse.click(at.x, at.y);
    };

    const closeFriendsMenu = async () => {
      if (await page.evaluate(() => document.querySelector(".friends-menu__panel") === null)) return;
      await pressOutside(".friends-switcher");
      await gone(".friends-menu__panel");
    };

    let sent = 0;
    const round = (i) =>
      playerRound(i).catch(async (e) => {
        await app.screenshot(`round-${i}-stuck`);
        throw new Error(`round ${i} waited in vain for ${waitingFor}`, { cause: e });
      });
    const playerRound = async (i) => {
      await press(".friends-button");
      await shown(".friends-menu__panel");
      await press(".friends-menu__input");
      await page.keyboard.type("Dana");
      await press(".friends-row__btn--accent", { text: "Chat" });
      await shown(".chat-overlay .chat-panel");
      // Picking the conversation, writing and sending.
      await press(".chat-conversation", { text: "Alex" });
      await press(".chat-composer__input");
      const text = `round ${i}.${++sent}`;
      await page.keyboard.type(text);
      await page.keyboard.press("Enter");
      await until((t) => [...document.querySelectorAll(".chat-bubble--own .chat-bubble__body")].some((e) => e.textContent === t), text);
      // A reply begun and dropped, the thread scrolled, a group sheet opened and left.
      await press(".chat-bubble--own", { text, button: "right" });
      await press(".chat-context button", { text: "Reply" });
      await shown(".chat-reply");
      await press(".chat-composer__input");
      await page.keyboard.type("never sent");
      const list = await centre(".chat-thread__messages");
      await page.mouse.move(list.x, list.y);
      await page.mouse.wheel({ deltaY: -400 });
      await press(".chat-add-group");
      await shown(".chat-sheet");
      await press(".chat-sheet input");
      await page.keyboard.type("Crew");
      await press(".chat-sheet__ghost");
      await gone(".chat-sheet");
      await press(".chat-composer__input");
      // Closed by its button or by a press beside it, with text still in the composer.
      if (i % 2) await press(".chat-close");
      else await pressOutside(".chat-panel");
      await gone(".chat-overlay");
      await closeFriendsMenu();
      // A message while both are closed: the unread dot.
      sig.say("Alex", "Steve", `while closed ${i}`);
      await shown(".friends-button__dot");
    };

    const cdp = await page.target().createCDPSession();
    // Notices that leave by themselves are gone before each count.
    const counts = async () => {
      await gone(".social-toast, .app-toast");
      return countsAfterGc(cdp);
    };
    await closeFriendsMenu();
    await round(0);
    const start = await counts();
    const seen = [];
    for (let i = 1; i <= 15; i++) {
      await round(i);
      seen.push(await counts());
    }
    console.log(`[offline_chat] rounds after GC, start ${JSON.stringify(start)}; elements ${seen.map((c) => c.elements).join(" ")}; nodes ${seen.map((c) => c.nodes).join(" ")}; listeners ${seen.map((c) => c.listeners).join(" ")}`);
    const end = seen.at(-1);
    assert.ok(Math.abs(end.elements - start.elements) <= 5, `elements ${start.elements} → ${end.elements}`);
    assert.ok(end.nodes - start.nodes < 60, `nodes held ${start.nodes} → ${end.nodes}`);
    assert.ok(end.listeners - start.listeners < 6, `listeners ${start.listeners} → ${end.listeners}`);
    await cdp.detach();
  });

  test("a 100,000-character message wraps, and later messages do not lay it out again", async () => {
    // Counted, not timed: the engine's trace names every node it marks for
    // layout. A later message marks only its own bubble while the thread is a
    // layout boundary; otherwise the thread itself is marked (its scrollbar
    // decided again) and every message in it is laid out anew, the long one
    // included. The count is of marks on the thread or on what encloses it.
    const cdp = await page.target().createCDPSession();
    const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const encloseThread = "function () { return this.contains(document.querySelector('.chat-thread__messages')); }";
    const marksOnThread = async (text) => {
      await frames();
      await page.tracing.start({ categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.invalidationTracking"] });
      sig.say("Alex", "Steve", text);
      await bubbleShown(text);
      await frames();
      const events = JSON.parse(String(await page.tracing.stop())).traceEvents;
      const layouts = events.filter((e) => e.name === "Layout").map((e) => `${e.args.beginData.dirtyObjects}/${e.args.beginData.totalObjects}`);
      const marks = [];
      for (const e of events.filter((e) => e.name === "LayoutInvalidationTracking")) {
        const node = await cdp.send("DOM.resolveNode", { backendNodeId: e.args.data.nodeId }).catch(() => null);
        if (!node) continue;
        const { result } = await cdp.send("Runtime.callFunctionOn", { objectId: node.object.objectId, functionDeclaration: encloseThread, returnByValue: true });
        await cdp.send("Runtime.releaseObject", { objectId: node.object.objectId });
        if (result.value) marks.push(`${e.args.data.nodeName}: ${e.args.data.reason}`);
      }
      return { marks, layouts };
    };
    const later = async (tag) => {
      const seen = [];
      for (let i = 1; i <= 3; i++) seen.push(await marksOnThread(`${tag} ${i}`));
      console.log(`[offline_chat] later messages ${tag}: marks on the thread ${seen.map((s) => s.marks.length).join(" ")}; layout objects dirty/total ${seen.map((s) => s.layouts.join(",")).join(" ")}`);
      return seen.flatMap((s) => s.marks);
    };
    const long = "0123456789abcdefghij".repeat(5000);
    await openChat();
    sig.say("Alex", "Steve", long);
    await page.waitForFunction(() => [...document.querySelectorAll(".chat-bubble__body")].some((e) => e.textContent.length >= 1000));
    // Nothing reaches past the thread's width.
    const overflow = () =>
      page.evaluate(() => {
        const list = document.querySelector(".chat-thread__messages");
        const box = list.getBoundingClientRect();
        const wide = [...list.querySelectorAll(".chat-bubble")].filter((b) => b.getBoundingClientRect().right > box.right + 1).length;
        return { scroll: list.scrollWidth - list.clientWidth, wide };
      });
    assert.deepEqual(await overflow(), { scroll: 0, wide: 0 });
    const longest = () => page.evaluate(() => Math.max(...[...document.querySelectorAll(".chat-bubble__body")].map((e) => e.textContent.length)));
    assert.ok((await longest()) < 2100, "the long message shows its beginning");
    await app.screenshot("chat-long-message");
    // All of it on request, wrapped inside its bubble.
    await page.evaluate(() => document.querySelector(".chat-bubble__more").click());
    await page.waitForFunction((n) => [...document.querySelectorAll(".chat-bubble__body")].some((e) => e.textContent.length === n), {}, long.length);
    assert.deepEqual(await overflow(), { scroll: 0, wide: 0 });
    const shown = await later("with the long one shown");
    assert.deepEqual(shown, [], "a later message marks the thread for layout with the long message shown");
    // The same messages with the thread no layout boundary: the count sees the
    // thread marked again, so the one above has something to find.
    await page.$eval(".chat-thread__messages", (e) => (e.style.contain = "none"));
    const unbounded = await later("with the thread unbounded");
    await page.$eval(".chat-thread__messages", (e) => (e.style.contain = ""));
    assert.ok(unbounded.length >= 3, `marks on the thread when it is no layout boundary: ${unbounded.length}`);
    await app.screenshot("chat-long-message-shown");
    await cdp.detach();
  });
});
