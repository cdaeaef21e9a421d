// The Background section lists the backgrounds of the game directory that is
// active while it shows, however the directories were switched: away and
// back with Home and Mods visited in between (the section is gone meanwhile),
// or both ways without leaving the settings. The first directory holds a
// picture and a video made with ffmpeg, the video playing. Screens go to
// build/e2e-screens/background-directories/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { settled, startApp, waitFor } from "./harness.mjs";
import { installDialogStub, queueDialogAnswer } from "./dialog_stub.mjs";

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: ["ignore", "ignore", "pipe"] });
}

describe("backgrounds of each game directory", () => {
  let app, page, work, first, firstName;

  const invoke = async (cmd, args) => {
    const r = await app.invoke(cmd, args);
    assert.equal(r.ok, true, `${cmd}: ${r.error}`);
    return r.value;
  };
  // Puts a background in use in the active directory through the commands,
  // not the page.
  const useBackground = async (entry) =>
    invoke("save_settings", {
      settings: {
        ...(await invoke("get_settings")),
        background_mode: "custom",
        background_video_enabled: false,
        background_custom_path: entry.path,
        background_custom_type: entry.media_type,
      },
    });
  const nav = async (label) => {
    await page.evaluate((l) => [...document.querySelectorAll(".bottom-nav__item")].find((e) => e.textContent.trim() === l).click(), label);
    await page.waitForFunction((l) => document.querySelector(".bottom-nav__item--active")?.textContent.trim() === l, {}, label);
  };
  // Home, the settings gone with their Background section.
  const home = async () => {
    await nav("Home");
    await page.waitForFunction(() => !document.querySelector(".settings-panel"));
  };
  const openSettings = async () => {
    await nav("Settings");
    await page.waitForSelector(".settings-panel[aria-hidden=false] .bg-settings");
    await settled(page, ".settings-panel");
  };
  // Picks a directory in the settings as the player does, once its button
  // takes presses, and waits until the list shows it active.
  const switchTo = async (name) => {
    const pressable = (n) =>
      [...document.querySelectorAll(".game-instances__select")].find((b) => b.querySelector(".game-instances__name")?.textContent.trim() === n)?.disabled === false;
    await page.waitForFunction(pressable, {}, name);
    await page.$$eval(".game-instances__select", (all, n) => all.find((b) => b.querySelector(".game-instances__name")?.textContent.trim() === n).click(), name);
    await page.waitForFunction(
      (n) => document.querySelector(".game-instances__item--active .game-instances__name")?.textContent.trim() === n,
      {},
      name,
    );
  };
  // What the Background section shows: the style picked and the files listed
  // (null while the empty-list hint is shown instead).
  const section = () =>
    page.evaluate(() => ({
      style: document.querySelector(".bg-settings__mode[aria-checked=true] .bg-settings__mode-label")?.textContent.trim() ?? null,
      files: document.querySelector(".bg-settings__library[aria-label='Saved backgrounds']")
        ? [...document.querySelectorAll(".bg-settings__library[aria-label='Saved backgrounds'] .bg-settings__library-name")].map((e) => e.textContent.trim()).sort()
        : null,
    }));
  // Waits until the section shows `expected`; else fails, with a screen of it.
  const shows = async (expected, what) => {
    let last;
    await waitFor(
      async () => {
        last = await section();
        return last.style === expected.style && JSON.stringify(last.files) === JSON.stringify(expected.files);
      },
      { what, timeout: 30000 },
    ).catch(async () => {
      const file = await shot(`not-${what}`).catch(() => "no screen");
      assert.fail(`${what}: the section shows ${JSON.stringify(last)}, not ${JSON.stringify(expected)} (${file})`);
    });
  };
  const shot = async (name) => {
    await page.$eval(".bg-settings", (el) => el.closest(".settings-section").scrollIntoView({ block: "start" }));
    await settled(page, ".bg-settings");
    return app.screenshot(name);
  };
  // The visible layer of the background plays the video in use.
  const playing = (file) =>
    waitFor(
      async () =>
        (await invoke("get_settings")).background_custom_path?.endsWith(file) &&
        page.evaluate(() => !!document.querySelector(".video-background--ready .video-background__layer--visible")),
      { what: `${file} playing in the background`, timeout: 60000 },
    );
  const FIRST = { style: "Custom", files: ["ocean.webm", "sunset.png"] };

  before(async () => {
    work = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "qv-e2e-bgdirs-"));
    const picture = path.join(work, "sunset.png");
    const clip = path.join(work, "ocean.webm");
    ffmpeg(["-f", "lavfi", "-i", "color=c=0xd04818:s=160x90", "-frames:v", "1", picture]);
    ffmpeg(["-f", "lavfi", "-i", "color=c=0x1850c8:s=160x90:r=12", "-t", "1", "-c:v", "libvpx", "-b:v", "100k", clip]);
    fs.copyFileSync(picture, path.join(work, "meadow.png"));
    app = await startApp({ name: "background-directories", ready: ".bottom-nav__item" });
    page = app.page;
    await installDialogStub(page, ".bottom-nav__item");
    const dirs = await invoke("get_game_instances");
    first = dirs.active_id;
    firstName = dirs.instances.find((i) => i.id === first).name;
    // The first directory gets the picture and the video as the player adds
    // them; the last one added, the video, is in use and plays.
    await openSettings();
    await page.$$eval(".bg-settings__mode", (modes) => modes.find((m) => m.querySelector(".bg-settings__mode-label").textContent.trim() === "Custom").click());
    await page.waitForSelector(".bg-settings__upload-btn");
    await queueDialogAnswer(page, [picture, clip]);
    await app.click(".bg-settings__upload-btn");
    await shows(FIRST, "the backgrounds added");
    await playing("ocean.webm");
  });

  after(async () => {
    await app?.close();
    if (app && !process.env.QV_E2E_KEEP) fs.rmSync(app.dirs.root, { recursive: true, force: true });
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  // `own`: the second directory's own background (its style then Custom),
  // or none (a fresh directory, its style Default). `away`: Home and Mods are
  // visited while the second directory is active.
  const cases = [
    { name: "Second Games", own: null, away: true },
    { name: "Third Games", own: "meadow.png", away: false },
  ];
  for (const { name, own, away } of cases) {
    test(`to ${name}${own ? ` (holding ${own})` : ""} and back${away ? " through Home and Mods" : " within the settings"}`, async () => {
      // Each case opens the settings afresh.
      await home();
      // Added as the player adds a directory: through the folder dialog.
      await openSettings();
      const folder = path.join(app.dirs.root, name);
      fs.mkdirSync(folder);
      await queueDialogAnswer(page, folder);
      await app.click(".game-instances__add");
      await page.waitForFunction((n) => [...document.querySelectorAll(".game-instances__name")].some((e) => e.textContent.trim() === n), {}, name);
      const second = (await invoke("get_game_instances")).instances.find((i) => i.name === name).id;
      if (own) {
        await invoke("set_active_game_instance", { id: second });
        await useBackground(await invoke("import_background_from_path", { sourcePath: path.join(work, own) }));
        await invoke("set_active_game_instance", { id: first });
      }
      await shows(FIRST, "the first directory's backgrounds");
      if (away) await shot("first-directory");

      await switchTo(name);
      await shows(own ? { style: "Custom", files: [own] } : { style: "Default", files: null }, `the backgrounds of ${name}`);
      if (away) {
        await home();
        await nav("Mods");
        await page.waitForSelector(".mods-page");
        await openSettings();
      }
      await switchTo(firstName);
      await shows(FIRST, "the first directory's backgrounds again");
      await shot(`back-from-${name}`);
      await playing("ocean.webm");
      await invoke("remove_game_instance", { id: second });
    });
  }
});
