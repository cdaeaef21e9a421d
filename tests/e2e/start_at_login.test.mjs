// "Start at login" in the real window: a start-up entry the player's desktop
// made under the launcher's file name survives starts and both positions of
// the switch; the switch writes and removes only the launcher's own entry.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { makeHome, startApp, waitFor } from "./harness.mjs";

const USERS_ENTRY = "[Desktop Entry]\nType=Application\nName=Quorvane\nExec=quorvane --from-menu\nX-GNOME-Autostart-enabled=true\n";

describe("start at login", () => {
  let dirs, app, page, entry;

  const invoke = async (cmd, args) => {
    const r = await app.invoke(cmd, args);
    assert.equal(r.ok, true, `${cmd}: ${r.error}`);
    return r.value;
  };
  const start = async () => {
    app = await startApp({ home: dirs, ready: ".titlebar" });
    page = app.page;
  };
  const openSettings = async () => {
    await page.$$eval(".bottom-nav__item", (nodes) => nodes.find((n) => n.innerText.trim() === "Settings").click());
    await page.waitForSelector(".settings-panel .settings-col");
  };
  const SWITCH = 'button[role=switch][aria-label="Start at login"]';
  const flip = async (on) => {
    await app.click(SWITCH);
    await page.waitForSelector(`${SWITCH}[aria-checked="${on}"]`);
    return waitFor(async () => (await invoke("get_settings")).windows_autostart === on, { what: `the stored switch ${on}` });
  };
  const entryText = () => (fs.existsSync(entry) ? fs.readFileSync(entry, "utf8") : null);

  before(async () => {
    dirs = makeHome();
    entry = path.join(dirs.config, "autostart", "quorvane.desktop");
    fs.mkdirSync(path.dirname(entry), { recursive: true });
    fs.writeFileSync(entry, USERS_ENTRY);
  });

  after(async () => {
    await app?.close();
    if (!process.env.QV_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  });

  test("the player's own entry survives a start and both positions of the switch", async () => {
    await start();
    assert.equal((await invoke("get_settings")).windows_autostart, false);
    assert.equal(entryText(), USERS_ENTRY);

    await openSettings();
    const row = await page.waitForSelector(SWITCH);
    await row.evaluate((el) => el.scrollIntoView({ block: "center" }));
    assert.equal(await page.$eval(SWITCH, (el) => el.getAttribute("aria-checked")), "false");
    await app.screenshot("switch-on-linux");

    await flip(true);
    assert.equal(entryText(), USERS_ENTRY);
    await flip(false);
    assert.equal(entryText(), USERS_ENTRY);
  });

  test("without one, switching on writes the launcher's entry and switching off removes it", async () => {
    fs.rmSync(entry);
    await flip(true);
    const ours = await waitFor(entryText, { what: "the launcher's entry" });
    assert.match(ours, /^X-Quorvane-Autostart=true$/m);
    assert.match(ours, /^Exec="[^"]+quorvane"$/m);
    await app.screenshot("switched-on");

    // A restart with the switch on keeps it; one the player then removes
    // stays removed across another start.
    await app.close();
    await start();
    assert.equal(entryText(), ours);
    fs.rmSync(entry);
    await app.close();
    await start();
    assert.equal(entryText(), null);

    fs.writeFileSync(entry, ours);
    await openSettings();
    await page.waitForSelector(`${SWITCH}[aria-checked="true"]`);
    await flip(false);
    await waitFor(() => entryText() === null, { what: "the launcher's entry to go" });
  });
});
