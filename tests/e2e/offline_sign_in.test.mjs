// The sign-in window when the account service cannot be reached: the window
// shows its own page in the player's words (not the engine's error page with
// its codes), still without the bridge, and its Retry loads the sign-in page
// once the service is back. Screens go to build/e2e-screens/offline_sign_in/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { SCREENS_DIR, freePort, startApp, waitFor } from "./harness.mjs";

describe("sign-in window offline", () => {
  let app, port, signIn;
  const loginUrl = () => `http://127.0.0.1:${port}/oauth20_authorize.srf`;
  const pages = () => app.browser.pages();

  before(async () => {
    // The sign-in service's address, with nothing listening on it yet.
    port = await freePort();
    app = await startApp({ name: "offline_sign_in", endpoints: { microsoft_oauth_base: `http://127.0.0.1:${port}` }, ready: ".titlebar" });
  });

  after(async () => {
    await app?.close();
    signIn?.close();
    if (app && !process.env.QV_E2E_KEEP) fs.rmSync(app.dirs.root, { recursive: true, force: true });
  });

  test("the window says there is no connection and its Retry loads the sign-in page", async () => {
    const started = await app.invoke("start_microsoft_login");
    assert.equal(started.ok, true, started.error);
    const failure = await waitFor(
      async () => {
        for (const p of await pages()) {
          if (p === app.page) continue;
          const shown = await p.evaluate(() => document.querySelector(".sign-in-failure")?.textContent ?? null).catch(() => null);
          if (shown) return { page: p, shown };
        }
        return null;
      },
      { what: "the sign-in window's own page" },
    );
    assert.equal(failure.shown, "No connection \u2014 the sign-in page could not be reached.");
    const look = await failure.page.evaluate(() => ({
      text: document.body.innerText,
      retry: document.querySelector(".sign-in-retry")?.textContent,
      qt: typeof window.qt,
      metadata: typeof window.__QUORVANE_METADATA__,
    }));
    assert.equal(look.retry, "Retry");
    assert.deepEqual({ qt: look.qt, metadata: look.metadata }, { qt: "undefined", metadata: "undefined" });
    // Neither the engine's codes nor the address with its parameters.
    assert.doesNotMatch(look.text, /ERR_|can.t be reached|oauth20|client_id|127\.0\.0\.1/);
    fs.mkdirSync(path.join(SCREENS_DIR, "offline_sign_in"), { recursive: true });
    await failure.page.screenshot({ path: path.join(SCREENS_DIR, "offline_sign_in", "sign-in-offline.png") });

    // The service comes back; Retry loads the sign-in page itself.
    signIn = http.createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<!doctype html><title>fake sign-in</title><p>sign in</p>");
    });
    await new Promise((r) => signIn.listen(port, "127.0.0.1", r));
    await failure.page.click(".sign-in-retry");
    const login = await waitFor(async () => (await pages()).find((p) => p.url().startsWith(loginUrl())), { what: "the sign-in page after Retry" });
    await login.waitForFunction(() => document.title === "fake sign-in");
    assert.equal(await login.evaluate(() => typeof window.qt), "undefined");
    // The sign-in flow goes on as before: still pending, and a cancel closes the window.
    assert.deepEqual(await app.invoke("poll_microsoft_login"), { ok: true, value: { status: "pending" } });
    const cancelled = await app.invoke("cancel_microsoft_login");
    assert.equal(cancelled.ok, true, cancelled.error);
    await waitFor(async () => !(await pages()).some((p) => p.url().startsWith(loginUrl())), { what: "the sign-in window to close" });
  });
});
