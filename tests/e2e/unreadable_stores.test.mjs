// Stores the window cannot go on without that no longer read: the accounts
// and the modpacks. The native side leaves each file as it is and keeps a
// copy beside it; the window says so at start, naming the file and the copy,
// and the account menu says the accounts could not be loaded rather than
// "No accounts yet". Screens go to build/e2e-screens/unreadable_stores/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { makeHome, startApp, waitFor } from "./harness.mjs";

describe("unreadable stores", () => {
  let app, dirs;
  const broken = { "accounts.json": '{"accounts": [{"id": "a", "username"', "modpacks.json": "{broken" };

  before(async () => {
    dirs = makeHome();
    fs.mkdirSync(dirs.appData, { recursive: true });
    for (const [name, text] of Object.entries(broken)) fs.writeFileSync(path.join(dirs.appData, name), text);
    app = await startApp({ home: dirs, ready: ".titlebar" });
  });

  after(async () => {
    await app?.close();
    if (dirs && !process.env.QV_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  });

  const toasts = () => app.page.$$eval(".app-toast", (els) => els.map((e) => e.textContent));

  test("a notice names each file and the copy kept of it; the account menu does not say there are none", async () => {
    for (const [name, text] of Object.entries(broken)) {
      const file = path.join(dirs.appData, name);
      const copy = await waitFor(() => fs.readdirSync(dirs.appData).find((f) => f.startsWith(`${name}.unreadable-`)), { what: `the copy of ${name}` });
      assert.equal(fs.readFileSync(path.join(dirs.appData, copy), "utf8"), text);
      assert.equal(fs.readFileSync(file, "utf8"), text, "the file itself is left as it is");
      const shown = await waitFor(async () => (await toasts()).find((t) => t.includes(name)), { what: `the notice for ${name}` });
      assert.ok(shown.includes(copy), shown);
      assert.match(shown, /could not be read: .*is damaged .*Mend or remove the file to go on\./);
    }
    await app.click(".account-button");
    await app.waitFor(".account-menu");
    assert.match(await app.text(".account-menu__list"), /^The accounts could not be loaded: /);
    assert.doesNotMatch(await app.text(".account-menu__list"), /No accounts yet/);
    await app.screenshot("unreadable-stores");
  });

  test("the mods page's drop hint ends with no missing pack name", async () => {
    await app.page.keyboard.press("Escape");
    const items = await app.page.$$(".bottom-nav__item");
    for (const b of items) if ((await b.evaluate((e) => e.textContent)) === "Mods") await b.click();
    const hint = await waitFor(() => app.page.$eval(".installed-mods__drop-hint", (e) => e.textContent.trim()).catch(() => ""), { what: "the drop hint" });
    assert.match(hint, /Drop \.jar files to add them to \S/);
    assert.doesNotMatch(hint, /\bto$/);
    // The notices cover the page until the player has read them: a press
    // dismisses each.
    for (const name of Object.keys(broken)) {
      const notice = await app.page.evaluateHandle((n) => [...document.querySelectorAll(".app-toast")].find((e) => e.textContent.includes(n)), name);
      await notice.asElement().click();
      await notice.dispose();
      await waitFor(async () => !(await toasts()).some((t) => t.includes(name)), { what: `the notice for ${name} dismissed` });
    }
    await app.screenshot("mods-page");
  });
});
