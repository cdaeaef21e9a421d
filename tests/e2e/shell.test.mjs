// The desktop shell end to end: the real binary under Xvfb, its page driven
// over the DevTools protocol.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { PNG, appEnv, attach, freePort, makeHome, startApp, stopApp, waitFor } from "./harness.mjs";

describe("desktop shell", () => {
  let dirs, env, app, browser, page, signIn;

  const invoke = (cmd, args = {}) =>
    page.evaluate(
      (c, a) =>
        window.__QUORVANE_INTERNALS__.invoke(c, a).then(
          (value) => ({ ok: true, value }),
          (error) => ({ ok: false, error }),
        ),
      cmd,
      args,
    );
  // The settings page, slid over the home screen.
  const openSettings = async () => {
    if (!(await page.$(".settings-panel[aria-hidden=false]"))) {
      await page.$$eval(".bottom-nav__item", (items) => items.find((i) => i.innerText.trim() === "Settings").click());
    }
    await page.waitForSelector(".settings-panel[aria-hidden=false] .settings-col");
  };
  const activeDirectory = () => page.$eval(".game-instances__item--active .game-instances__name", (n) => n.textContent);

  before(async () => {
    dirs = makeHome();
    env = appEnv(dirs, await freePort());
    // A stand-in for the account sign-in pages, on loopback.
    signIn = http.createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<!doctype html><title>fake sign-in</title><p>sign in</p>");
    });
    await new Promise((r) => signIn.listen(0, "127.0.0.1", r));
    const endpoints = path.join(dirs.root, "endpoints.json");
    fs.writeFileSync(endpoints, JSON.stringify({ microsoft_oauth_base: `http://127.0.0.1:${signIn.address().port}` }));
    env.QUORVANE_ENDPOINTS = endpoints;
    app = startApp([], env);
    ({ browser, page } = await attach(env.QTWEBENGINE_REMOTE_DEBUGGING));
  });

  after(async () => {
    signIn?.close();
    await browser?.disconnect();
    if (app) await stopApp(app);
    if (process.env.QV_E2E_KEEP) console.log(dirs.root, app?.output);
    else fs.rmSync(dirs.root, { recursive: true, force: true });
  });

  test("the window loads the embedded app with its label", async () => {
    assert.equal(await page.title(), "KEVO");
    assert.equal(await page.evaluate(() => window.__QUORVANE_METADATA__.currentWindow.label), "main");
    // The page carries its policy; an inline script must not run.
    const csp = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
    assert.match(csp, /script-src 'self'/);
    const inlineRan = await page.evaluate(async () => {
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      return window.__inlineRan === true;
    });
    assert.equal(inlineRan, false);
  });

  test("the app origin: a missing file with an extension fails, a route gets the page", async () => {
    const status = (p) =>
      page.evaluate(
        (src) =>
          new Promise((resolve) => {
            const s = document.createElement("script");
            s.type = "module";
            s.onload = () => resolve("load");
            s.onerror = () => resolve("error");
            s.src = src;
            document.head.appendChild(s);
          }),
        p,
      );
    assert.equal(await status("/assets/missing-file.js"), "error");
    const frame = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const f = document.createElement("iframe");
          f.onload = () => resolve(f.contentDocument?.title ?? null);
          f.src = "/some/route";
          document.body.appendChild(f);
        }),
    );
    assert.equal(frame, "KEVO");
  });

  test("unknown and refused commands reject with their texts", async () => {
    const unknown = await invoke("no_such_command");
    assert.equal(unknown.ok, false);
    assert.match(unknown.error, /^Command no_such_command not found$/);
    assert.deepEqual(await invoke("plugin:window|maximize", { label: "main" }), {
      ok: false,
      error: "Command plugin:window|maximize not allowed by ACL",
    });
    assert.deepEqual(await invoke("plugin:app|version"), { ok: true, value: "0.1.14" });
  });

  test("events the page emits come back to its listeners in emit order, by target", async () => {
    const got = await page.evaluate(async () => {
      const q = window.__QUORVANE_INTERNALS__;
      const seen = { any: [], main: [], other: [] };
      const offs = [
        await q.listen("e2e-order", (e) => seen.any.push(e.payload)),
        await q.listen("e2e-order", (e) => seen.main.push(e.payload), { target: "main" }),
        await q.listen("e2e-order", (e) => seen.other.push(e.payload), { target: { kind: "Window", label: "other" } }),
      ];
      await Promise.all(
        Array.from({ length: 40 }, (_, i) => q.invoke("plugin:event|emit", { event: "e2e-order", payload: i })),
      );
      await q.invoke("plugin:event|emit_to", { target: { kind: "AnyLabel", label: "main" }, event: "e2e-order", payload: "to-main" });
      offs.forEach((off) => off());
      await q.invoke("plugin:event|emit", { event: "e2e-order", payload: "after" });
      return seen;
    });
    const emitted = Array.from({ length: 40 }, (_, i) => i);
    assert.deepEqual(got.any, [...emitted, "to-main"]);
    assert.deepEqual(got.main, [...emitted, "to-main"]);
    assert.deepEqual(got.other, emitted);
  });

  test("get_settings and get_game_instances answer through the bridge", async () => {
    const settings = await invoke("get_settings");
    assert.equal(settings.ok, true, settings.error);
    assert.equal(typeof settings.value.ram_gb, "number");
    const instances = await invoke("get_game_instances");
    assert.equal(instances.ok, true, instances.error);
    assert.equal(instances.value.active_id, "default");
    assert.equal(instances.value.instances[0].path, path.join(dirs.home, ".minecraft"));
  });

  test("a settings patch lands in settings.json after the quiet period", async () => {
    const file = path.join(dirs.home, ".minecraft", "kevo", "settings.json");
    await openSettings();
    // The provider has loaded the settings and the game directories.
    await page.waitForSelector(".game-instances__item--active");
    const toggle = 'button[role=switch][aria-label="Minimize after launch"]';
    assert.equal(await page.$eval(toggle, (b) => b.getAttribute("aria-checked")), "false");
    await page.click(toggle);
    await waitFor(() => JSON.parse(fs.readFileSync(file, "utf8")).minimize_on_launch === true, {
      what: "the patched settings file",
    });
  });

  test("switching the active game directory makes the provider reload", async () => {
    const dir = path.join(dirs.home, "games", "second");
    const added = await invoke("add_game_instance", { name: "Second", path: dir });
    assert.equal(added.ok, true, added.error);
    const id = added.value.instances.at(-1).id;
    await openSettings();
    const before = await activeDirectory();
    assert.notEqual(before, "Second");
    fs.writeFileSync(path.join(dir, "kevo", "settings.json"), JSON.stringify({ ram_gb: 7 }));
    const switched = await invoke("set_active_game_instance", { id });
    assert.equal(switched.ok, true, switched.error);
    assert.equal((await invoke("get_game_instances")).value.active_id, id);
    await page.waitForFunction(
      () => document.querySelector(".game-instances__item--active .game-instances__name")?.textContent === "Second",
      { timeout: 15000 },
    );
    await page.waitForFunction(() => document.querySelector(".ram-slider__value")?.textContent === "7");
  });

  test("a second start hands its deep link over and exits 0", async () => {
    await page.evaluate(async () => {
      window.__newUrl = [];
      window.__shareLinks = [];
      await window.__QUORVANE_INTERNALS__.listen("share-deeplink", (e) => window.__shareLinks.push(e.payload));
      return window.__QUORVANE_INTERNALS__.listen("deep-link://new-url", (e) => window.__newUrl.push(e.payload));
    });
    const second = startApp(["quorvane://share/abc"], { ...env, QTWEBENGINE_REMOTE_DEBUGGING: String(await freePort()) });
    const ended = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r(null), 30000))]);
    if (!ended) await stopApp(second);
    assert.ok(ended, "the second start did not end");
    assert.equal(ended.code, 0, second.output);
    await page.waitForFunction(() => window.__shareLinks.includes("quorvane://share/abc"), { timeout: 15000 });
    assert.deepEqual(await page.evaluate(() => window.__newUrl), [["quorvane://share/abc"]]);

    // Two links: both forwarded in order, but no new-url event (that needs
    // exactly one argument); a link in capitals is not the program's.
    const third = startApp(["quorvane://share/one", "QUORVANE://share/caps", "quorvane://share/two"], {
      ...env,
      QTWEBENGINE_REMOTE_DEBUGGING: String(await freePort()),
    });
    const thirdEnded = await Promise.race([third.exited, new Promise((r) => setTimeout(() => r(null), 30000))]);
    if (!thirdEnded) await stopApp(third);
    assert.equal(thirdEnded?.code, 0, third.output);
    await page.waitForFunction(() => window.__shareLinks.length >= 3);
    assert.deepEqual(await page.evaluate(() => window.__shareLinks), [
      "quorvane://share/abc",
      "quorvane://share/one",
      "quorvane://share/two",
    ]);
    assert.deepEqual(await page.evaluate(() => window.__newUrl), [["quorvane://share/abc"]]);
  });

  test("an asset:// video loads and seeks", async () => {
    const video = path.join(dirs.home, "Videos", "clip.mp4");
    fs.mkdirSync(path.dirname(video), { recursive: true });
    execFileSync("ffmpeg", [
      "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=4:size=160x120:rate=10",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", video,
    ]);
    const result = await page.evaluate(async (p) => {
      const v = document.createElement("video");
      v.muted = true;
      v.src = window.__QUORVANE_INTERNALS__.convertFileSrc(p);
      document.body.appendChild(v);
      await new Promise((resolve, reject) => {
        v.onloadedmetadata = resolve;
        v.onerror = () => reject(new Error(`video error ${v.error?.code}`));
      });
      v.currentTime = 2.5;
      await new Promise((resolve) => (v.onseeked = resolve));
      return { duration: v.duration, time: v.currentTime, seekable: v.seekable.length };
    }, video);
    assert.ok(result.duration > 3.5, JSON.stringify(result));
    assert.ok(Math.abs(result.time - 2.5) < 0.2, JSON.stringify(result));
    assert.ok(result.seekable > 0);
  });

  test("asset:// refuses escapes, links out of scope and the secret files", async () => {
    const pics = path.join(dirs.home, "Pictures");
    const outside = path.join(dirs.root, "outside");
    fs.mkdirSync(pics, { recursive: true });
    fs.mkdirSync(outside, { recursive: true });
    fs.mkdirSync(dirs.appData, { recursive: true });
    fs.writeFileSync(path.join(pics, "ok.png"), PNG);
    fs.writeFileSync(path.join(outside, "secret.png"), PNG);
    fs.symlinkSync(path.join(outside, "secret.png"), path.join(pics, "link.png"));
    // Secret files hold image bytes here so that only the scope can refuse them.
    fs.writeFileSync(path.join(dirs.appData, "accounts.json"), PNG);
    fs.writeFileSync(path.join(dirs.appData, "data-protection.key"), PNG);
    fs.linkSync(path.join(dirs.appData, "accounts.json"), path.join(pics, "hardlink.png"));

    const load = (p) =>
      page.evaluate(
        (file) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve("load");
            img.onerror = () => resolve("error");
            img.src = window.__QUORVANE_INTERNALS__.convertFileSrc(file);
          }),
        p,
      );
    assert.equal(await load(path.join(pics, "ok.png")), "load");
    const refused = {
      dotdot: path.join(dirs.home, "..", "outside", "secret.png"),
      symlink: path.join(pics, "link.png"),
      hardlink: path.join(pics, "hardlink.png"),
      accounts: path.join(dirs.appData, "accounts.json"),
      key: path.join(dirs.appData, "data-protection.key"),
      directory: pics,
      missing: path.join(pics, "missing.png"),
    };
    for (const [name, p] of Object.entries(refused)) assert.equal(await load(p), "error", name);
  });

  test("the sign-in window shows its page without the bridge or the app's schemes", async () => {
    const started = await invoke("start_microsoft_login");
    assert.equal(started.ok, true, started.error);
    const loginUrl = `http://127.0.0.1:${signIn.address().port}/oauth20_authorize.srf`;
    const login = await waitFor(
      async () => (await browser.pages()).find((p) => p.url().startsWith(loginUrl)),
      { what: "the sign-in page" },
    );
    await login.waitForFunction(() => document.title === "fake sign-in");
    const png = path.join(dirs.home, "Pictures", "ok.png");
    fs.mkdirSync(path.dirname(png), { recursive: true });
    fs.writeFileSync(png, PNG);
    const reach = await login.evaluate(
      (src) =>
        new Promise((resolve) => {
          const img = new Image();
          const done = (asset) =>
            resolve({ asset, qt: typeof window.qt, metadata: typeof window.__QUORVANE_METADATA__ });
          img.onload = () => done("load");
          img.onerror = () => done("error");
          img.src = src;
        }),
      `asset://localhost/${encodeURIComponent(png)}`,
    );
    assert.deepEqual(reach, { asset: "error", qt: "undefined", metadata: "undefined" });

    const cancelled = await invoke("cancel_microsoft_login");
    assert.equal(cancelled.ok, true, cancelled.error);
    await waitFor(async () => !(await browser.pages()).some((p) => p.url().startsWith(loginUrl)), {
      what: "the sign-in window to close",
    });
  });

  test("starting the sign-in again replaces its window; a cancel sent at once keeps it from showing", async () => {
    const loginUrl = `http://127.0.0.1:${signIn.address().port}/oauth20_authorize.srf`;
    const signInPages = async () => (await browser.pages()).filter((p) => p.url().startsWith(loginUrl));

    assert.deepEqual(await invoke("start_microsoft_login"), { ok: true, value: { started: true } });
    const [first] = await waitFor(async () => {
      const pages = await signInPages();
      return pages.length === 1 && pages;
    }, { what: "the first sign-in page" });
    // Pressed again while the window is open: the old one closes first.
    assert.deepEqual(await invoke("start_microsoft_login"), { ok: true, value: { started: true } });
    await waitFor(async () => first.isClosed(), { what: "the first sign-in window to close" });
    const [second] = await waitFor(async () => {
      const pages = await signInPages();
      return pages.length === 1 && pages[0] !== first && pages;
    }, { what: "the second sign-in page" });
    await second.waitForFunction(() => document.title === "fake sign-in");
    assert.deepEqual(await invoke("poll_microsoft_login"), { ok: true, value: { status: "pending" } });

    // Start and cancel sent together, as a double click on "Sign in" and
    // "Cancel" would: no window may stay.
    const [started, cancelled] = await Promise.all([invoke("start_microsoft_login"), invoke("cancel_microsoft_login")]);
    assert.deepEqual([started, cancelled], [{ ok: true, value: { started: true } }, { ok: true, value: null }]);
    await waitFor(async () => second.isClosed(), { what: "the second sign-in window to close" });
    // Give a late window time to show up; none may.
    await new Promise((r) => setTimeout(r, 2000));
    assert.deepEqual(await signInPages(), []);
    assert.deepEqual(await invoke("poll_microsoft_login"), {
      ok: true,
      value: { status: "error", message: "No login session in progress. Start sign-in again." },
    });
  });

  test("malformed shell calls get an error reply and the window carries on", async () => {
    // Calls the bridge's invoke as any page script could, with any text as
    // the arguments: the web channel's message, written by hand. Replies
    // come back as the bridge's reply signal.
    const rawInvoke = (calls) =>
      page.evaluate(async (calls) => {
        const t = window.qt.webChannelTransport;
        const appHandler = t.onmessage;
        const waiting = new Map();
        const firstMessageId = 1_000_000_000;
        t.onmessage = (m) => {
          const d = typeof m.data === "string" ? JSON.parse(m.data) : m.data;
          if (d.type === 10 && d.id >= firstMessageId) return; // the method call's own empty answer
          if (d.type === 1 && d.object === "bridge" && Array.isArray(d.args) && waiting.has(d.args[0])) {
            waiting.get(d.args[0])({ ok: d.args[1], text: d.args[2] });
            return;
          }
          appHandler.call(t, m);
        };
        try {
          const replies = [];
          for (const [i, [cmd, argsJson]] of calls.entries()) {
            const id = 1_000_000 + i;
            replies.push(
              await new Promise((resolve) => {
                waiting.set(id, resolve);
                setTimeout(() => resolve({ timedOut: true }), 10000);
                t.send(JSON.stringify({ type: 6, object: "bridge", method: "invoke", args: [id, cmd, argsJson], id: firstMessageId + i }));
              }),
            );
          }
          return replies;
        } finally {
          t.onmessage = appHandler;
        }
      }, calls);

    const malformed = [
      ["plugin:dialog|open", '{"options":"Choose game directory"}', /^invalid args `options` for command `plugin:dialog\|open`: invalid type: string/],
      ["plugin:dialog|open", '{"options":{"directory":"yes"}}', /^invalid args `options` .*expected a boolean/],
      ["plugin:dialog|open", '{"options":{"filters":[{"name":"Java","extensions":"exe"}]}}', /^invalid args `options` .*expected a sequence/],
      ["plugin:dialog|open", '{"options":{"title":', /^invalid args for command `plugin:dialog\|open`: /],
      ["plugin:dialog|open", "", /^invalid args for command `plugin:dialog\|open`: /],
      ["plugin:event|emit", '["e2e", 1]', /^invalid args for command `plugin:event\|emit`: invalid type: sequence, expected a map/],
      ["plugin:event|listen", '{"event":5,"handler":1}', /^invalid args `event` for command `plugin:event\|listen`: invalid type: integer `5`/],
      ["plugin:event|listen", '{"event":"e2e","handler":"1"}', /^invalid args `handler` /],
      ["plugin:event|listen", '{"event":"e2e","handler":1,"target":7}', /^invalid args `target` /],
      ["plugin:event|unlisten", '{"event":"e2e","eventId":null}', /^invalid args `eventId` for command `plugin:event\|unlisten`: invalid type: null, expected i32$/],
      ["plugin:event|unlisten", '{"event":"e2e"}', /^command plugin:event\|unlisten missing required key eventId$/],
      ["plugin:window|set_title", '{"label":"main","value":7}', /^invalid args `value` /],
      ["plugin:window|minimize", '{"label":["main"]}', /^invalid args `label` /],
      ["plugin:opener|open_url", '{"url":["https://example.com"]}', /^invalid args `url` /],
      ["plugin:process|exit", '{"code":"0"}', /^invalid args `code` /],
    ];
    const replies = await rawInvoke([
      ["plugin:app|version", "{}"],
      ...malformed.map(([cmd, args]) => [cmd, args]),
      ["plugin:app|version", "{}"],
    ]);
    assert.deepEqual(replies[0], { ok: true, text: '"0.1.14"' });
    malformed.forEach(([cmd, args, want], i) => {
      const r = replies[i + 1];
      assert.equal(r.ok, false, `${cmd} ${args}: ${JSON.stringify(r)}`);
      assert.match(r.text, want, `${cmd} ${args}`);
    });
    assert.deepEqual(replies.at(-1), { ok: true, text: '"0.1.14"' });
    assert.equal(app.exitCode, null, app.output);
    assert.deepEqual(await invoke("plugin:app|version"), { ok: true, value: "0.1.14" });
    const settings = await invoke("get_settings");
    assert.equal(settings.ok, true, settings.error);
  });

  // Last: it replaces the page under test.
  test("a restart brings the window back in the same process, with its web storage", async () => {
    await page.evaluate(() => localStorage.setItem("quorvane_developer_mode", "1"));
    const cdp = `http://127.0.0.1:${env.QTWEBENGINE_REMOTE_DEBUGGING}/json/version`;
    const browserId = async () => (await (await fetch(cdp)).json()).webSocketDebuggerUrl;
    const before = await browserId();
    // The reply may not make it back before the page goes away.
    await page
      .evaluate(() => {
        window.__QUORVANE_INTERNALS__.invoke("plugin:process|restart");
      })
      .catch(() => {});
    browser.disconnect();
    await waitFor(async () => (await browserId()) !== before, { what: "the restarted web engine", timeout: 60000 });
    ({ browser, page } = await attach(env.QTWEBENGINE_REMOTE_DEBUGGING));
    assert.equal(app.exitCode, null, "the process ended instead of restarting");
    assert.equal(await page.evaluate(() => localStorage.getItem("quorvane_developer_mode")), "1");
    // The page read the kept storage: the settings show developer mode on.
    await openSettings();
    await page.waitForSelector('button[role=switch][aria-label="Developer mode"][aria-checked="true"]');
  });
});
