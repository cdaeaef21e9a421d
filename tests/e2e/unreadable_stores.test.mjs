// Stores the window cannot go on without that no longer read: the accounts
// and the modpacks. The native side leaves each file as it is and keeps a
// copy beside it; the window says so at start, naming the file and the copy,
// and the account menu says the accounts could not be loaded rather than
// "No accounts yet". With the notices gone, whatever needs such a store
// names its file in the notice's words: the account menu, a jar dropped on
// the Mods page, a new pack, Play. Screens go to
// build/e2e-screens/unreadable_stores/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startGameMeta } from "./fakes.mjs";
import { writeAccount } from "./game_world.mjs";

// The text a command fails with while a store does not read, as the native
// side names the store in its list.
async function storeTexts(app) {
  const listed = await app.invoke("list_unreadable_stores");
  assert.equal(listed.ok, true, listed.error);
  return Object.fromEntries(
    listed.value.map((s) => [
      path.basename(s.file),
      `${s.file} is damaged (${s.error}).${s.kept_copy ? ` A copy of it is kept beside it as ${path.basename(s.kept_copy)}.` : ""} Mend or remove the file to go on.`,
    ]),
  );
}

// A jar dropped on the installed mods as a file manager drops it.
const dropJar = (page) =>
  page.evaluate(() => {
    const files = new DataTransfer();
    files.items.add(new File([new Uint8Array([0x50, 0x4b, 0x03, 0x04])], "own-mod.jar", { type: "application/java-archive" }));
    const target = document.querySelector(".installed-mods");
    for (const type of ["dragenter", "dragover", "drop"]) target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: files }));
  });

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

  test("with the notices gone, what needs a store names its file: a dropped jar, a new pack, the account menu", async () => {
    const texts = await storeTexts(app);
    assert.deepEqual(Object.keys(texts).sort(), ["accounts.json", "modpacks.json"]);

    // A jar dropped on the Mods page (open since the last test).
    await dropJar(app.page);
    const dropped = await waitFor(() => app.page.$eval(".installed-mods__toast--visible", (e) => e.textContent).catch(() => null), { what: "the drop's answer" });
    assert.equal(dropped, `The mods could not be added: ${texts["modpacks.json"]}`);
    await app.screenshot("jar-dropped");

    // A new pack's name field.
    await app.click(".modpack-switcher__button");
    await app.click(".modpack-switcher__new");
    await app.type(".modpack-switcher__input", "Mine");
    await app.click(".modpack-switcher__confirm");
    await app.waitForText(".modpack-switcher__error", texts["modpacks.json"]);
    await app.screenshot("new-pack");
    await app.page.keyboard.press("Escape");

    await app.click(".account-button");
    await app.waitFor(".account-menu");
    assert.equal(await app.text(".account-menu__list"), `The accounts could not be loaded: ${texts["accounts.json"]}`);
    await app.screenshot("account-menu");
    await app.page.keyboard.press("Escape");
  });
});

// Play with the accounts in order and the modpacks damaged: the crash screen
// names the file, as the notice did.
describe("a damaged modpacks store at Play", () => {
  let app, dirs, meta;
  const MC = "1.21.1";

  before(async () => {
    dirs = makeHome();
    writeAccount(dirs.appData);
    fs.writeFileSync(path.join(dirs.appData, "modpacks.json"), "{broken");
    meta = await startGameMeta([{ id: MC, time: "2024-08-08T12:00:00+00:00" }]);
    app = await startApp({ home: dirs, ready: ".play-button-canvas", endpoints: meta.endpoints, fakes: [meta] });
  });

  after(async () => {
    await app?.close();
    await meta?.close();
    if (dirs && !process.env.QV_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  });

  test("Play's error names the file", async () => {
    const texts = await storeTexts(app);
    // The notice read and dismissed first.
    const notice = await waitFor(() => app.page.$(".app-toast"), { what: "the notice" });
    await notice.click();
    await app.page.waitForFunction(() => !document.querySelector(".app-toast"), { timeout: 20000 });
    await app.waitForText(".version-selector__text", MC, { timeout: 30000 });
    await app.click(".play-button-canvas");
    await app.waitForText(".cs-overlay .cs-error-text", texts["modpacks.json"], { timeout: 60000 });
    await app.screenshot("play");
  });
});
