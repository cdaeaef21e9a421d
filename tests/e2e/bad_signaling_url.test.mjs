// A signaling address an older build stored from a half-typed developer field
// ("w") in the real window: on the next start of the page the window keeps
// its title bar and the app, and the configured server is dialled instead.
// Screens go to build/e2e-screens/bad_signaling_url/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { attach, makeHome, startApp, waitFor } from "./harness.mjs";
import { startFakeSignaling } from "./fake_signaling.mjs";

function writeAccount(appDataDir, id, username) {
  fs.mkdirSync(appDataDir, { recursive: true, mode: 0o700 });
  const account = { id, username, msa_refresh_token: "msa", mc_access_token: `token-${username}`, mc_refresh_token: "mc", expires_at: 4102444800 };
  fs.writeFileSync(path.join(appDataDir, "accounts.json"), JSON.stringify({ active_account_id: id, accounts: [account] }), { mode: 0o600 });
}

describe("a bad stored signaling address", { timeout: 180000 }, () => {
  let sig, app;

  before(async () => {
    sig = await startFakeSignaling();
    const home = makeHome();
    // Signed in: the identity is what makes the page dial at once.
    writeAccount(home.appData, "0123456789abcdef0123456789abcdef", "Steve");
    app = await startApp({ home, endpoints: { signaling_url: sig.url } });
  });

  after(async () => {
    await app?.close();
    if (app) fs.rmSync(app.dirs.root, { recursive: true, force: true });
    await sig?.close();
  });

  test("the next start keeps the title bar and the app and dials the configured server", async () => {
    await waitFor(() => sig.connections() > 0, { what: "the first start's connection" });
    // As an older build left it: the one-time migration done, then "w" typed.
    await app.page.evaluate(() => {
      localStorage.setItem("quorvane_signaling_url_prod_v1", "1");
      localStorage.setItem("quorvane_server_url", "w");
    });
    const connectionsBefore = sig.connections();

    // The program's own restart brings the window back in the same process,
    // with the same web storage.
    const cdp = `http://127.0.0.1:${app.env.QTWEBENGINE_REMOTE_DEBUGGING}/json/version`;
    const browserId = async () => (await (await fetch(cdp)).json()).webSocketDebuggerUrl;
    const oldBrowser = await browserId();
    await app.page
      .evaluate(() => {
        window.__QUORVANE_INTERNALS__.invoke("plugin:process|restart");
      })
      .catch(() => {});
    app.browser.disconnect();
    await waitFor(async () => (await browserId()) !== oldBrowser, { what: "the restarted web engine", timeout: 60000 });
    ({ browser: app.browser, page: app.page } = await attach(app.env.QTWEBENGINE_REMOTE_DEBUGGING, "#root > *"));

    // Signed in again, the page has tried to connect: before, that attempt
    // threw and the whole page went away.
    await app.page.waitForFunction(() => document.querySelector(".account-button")?.getAttribute("aria-label") === "Account: Steve", {
      timeout: 30000,
    });
    await waitFor(() => sig.connections() > connectionsBefore, { what: "a connection to the configured server after the restart", timeout: 30000 });
    await app.screenshot("after-restart");

    assert.equal(app.child.exitCode, null, "the process ended instead of restarting");
    const frame = await app.page.evaluate(() => ({
      titlebar: Boolean(document.querySelector("#root .titlebar .titlebar__drag")),
      windowButtons: [...document.querySelectorAll(".titlebar__window-buttons button")].map((b) => b.getAttribute("aria-label")),
      app: Boolean(document.querySelector("#root .app .app-content .home-page")),
      failed: Boolean(document.querySelector(".root-error")),
      storedUrl: localStorage.getItem("quorvane_server_url"),
    }));
    assert.deepEqual(frame, { titlebar: true, windowButtons: ["Minimieren", "Schließen"], app: true, failed: false, storedUrl: null });
  });
});
