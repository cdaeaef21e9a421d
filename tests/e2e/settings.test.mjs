// The settings page in the real window: memory and JVM arguments reaching the
// launch settings, game directories, background files (a picture and a video
// made with ffmpeg) with their accent, a picture shown again without a fresh
// fetch, the signaling and TURN overrides against two fake signaling
// servers, and the update notifier against fake update manifests. Screens go
// to build/e2e-screens/settings/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { clickUntil, settled as atRest, startApp, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";
import { installDialogStub, queueDialogAnswer, dialogCalls } from "./dialog_stub.mjs";
import { startFakeSignaling } from "./fake_signaling.mjs";

const VERSION = "1.21.1";
const sha1 = (text) => createHash("sha1").update(text).digest("hex");

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: ["ignore", "ignore", "pipe"] });
}

// A solid-coloured still and a short solid-coloured clip (VP8, which every
// web view plays).
function makeMedia(dir) {
  const picture = path.join(dir, "sunset.png");
  const clip = path.join(dir, "ocean.webm");
  const defaultClip = path.join(dir, "Default.webm");
  ffmpeg(["-f", "lavfi", "-i", "color=c=0xd04818:s=320x180", "-frames:v", "1", picture]);
  ffmpeg(["-f", "lavfi", "-i", "color=c=0x1850c8:s=320x180:r=12", "-t", "2", "-c:v", "libvpx", "-b:v", "200k", clip]);
  ffmpeg(["-f", "lavfi", "-i", "testsrc=s=320x180:r=12", "-t", "2", "-c:v", "libvpx", "-b:v", "200k", defaultClip]);
  return { picture, clip, defaultClip };
}

// The maker's backend (update manifests, default videos) and the publisher's
// version manifest with one small version.
async function fakeBackends(media) {
  const cards = {
    short_description: "Smoother starts",
    whats_new_cards: [
      { title: "Faster launches", description: "Files are checked in parallel." },
      { title: "New backgrounds", description: "Pick your own pictures and videos." },
      { title: "Broken", description: "" },
    ],
  };
  const platforms = { "linux-x86_64": { url: "https://api.quorvane.example/pkg/app.tar.gz", signature: Buffer.from("untrusted comment: e2e\nRWQAAAAAAAAAAAAAAAAAAAAA\n").toString("base64") } };
  const manifests = {
    stable: { version: "0.2.0", notes: JSON.stringify({ short_description: "Smoother starts" }), pub_date: "2026-12-01T00:00:00Z", platforms },
    // The running build (src/app/app_version.h) with its cards.
    beta: { version: "0.1.14", notes: JSON.stringify(cards), pub_date: "2026-12-01T00:00:00Z", platforms },
  };
  const backend = await startFake({
    hosts: ["api.quorvane.example"],
    routes: {
      "GET /api/update-stable.php": () => ({ json: manifests.stable }),
      "GET /api/update-beta.php": () => ({ json: manifests.beta }),
      "GET /backend/videos/manifest.json": { json: { videos: ["Default.webm"] } },
      "GET /backend/videos/Default.webm": { body: fs.readFileSync(media.defaultClip), type: "video/webm" },
    },
  });
  const versionJson = JSON.stringify({
    id: VERSION,
    type: "release",
    mainClass: "net.minecraft.client.main.Main",
    downloads: { client: { sha1: sha1("client"), url: "https://piston-meta.mojang.com/unused/client.jar" } },
    assetIndex: { id: "17", sha1: "0000000000000000000000000000000000000000", url: "https://piston-meta.mojang.com/unused/17.json" },
    libraries: [],
    javaVersion: { component: "java-runtime-delta", majorVersion: 21 },
    arguments: { game: [], jvm: ["-Djava.library.path=${natives_directory}", "-XX:+UseG1GC", "-cp", "${classpath}"] },
  });
  const meta = await startFake({
    hosts: ["piston-meta.mojang.com"],
    routes: {
      "GET /mc/game/version_manifest_v2.json": () => ({
        json: {
          latest: { release: VERSION, snapshot: VERSION },
          versions: [{ id: VERSION, type: "release", url: `${meta.origin}/v1/${VERSION}.json`, sha1: sha1(versionJson), time: "2024-08-08T00:00:00Z", releaseTime: "2024-08-08T00:00:00Z" }],
        },
      }),
      [`GET /v1/${VERSION}.json`]: { body: versionJson, type: "application/json" },
    },
  });
  return { backend, meta, manifests };
}

describe("settings page", () => {
  let app, page, services, media, work, signaling;

  const invoke = async (cmd, args) => {
    const r = await app.invoke(cmd, args);
    assert.equal(r.ok, true, `${cmd}: ${r.error}`);
    return r.value;
  };
  // What should not happen gets this long to show itself.
  const quietPeriod = () => new Promise((r) => setTimeout(r, 900));
  // The stored settings once `holds` is true of them: the page saves a change
  // a moment after it is made.
  const stored = (holds, what) =>
    waitFor(async () => {
      const s = await invoke("get_settings");
      return holds(s) && s;
    }, { what: `the stored ${what}` });
  const clickText = (selector, text) =>
    page.$$eval(
      selector,
      (nodes, t) => {
        const n = nodes.find((x) => x.innerText.trim() === t);
        if (!n) throw new Error(`no ${t}`);
        n.click();
      },
      text,
    );
  const toggle = (label) => app.click(`button[role=switch][aria-label="${label}"]`);
  const openSettings = async () => {
    if (await page.$(".settings-panel[aria-hidden=false]")) return;
    await clickText(".bottom-nav__item", "Settings");
    await page.waitForSelector(".settings-panel .settings-col");
    await atRest(page, ".settings-panel");
  };

  before(async () => {
    work = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "qv-e2e-media-"));
    media = makeMedia(work);
    services = await fakeBackends(media);
    // The configured signaling server and the one a developer points at.
    signaling = { configured: await startFakeSignaling(), override: await startFakeSignaling() };
    app = await startApp({
      name: "settings",
      fakes: [services.backend, services.meta],
      endpoints: { backend_base: services.backend.origin, version_manifest_base: services.meta.origin, signaling_url: signaling.configured.url },
      ready: ".titlebar",
      keepHome: true,
    });
    page = app.page;
    // The version the Java section shows.
    await invoke("save_settings", { settings: { ...(await invoke("get_settings")), selected_version: VERSION } });
    await installDialogStub(page);
  });

  after(async () => {
    await app?.close();
    if (app && !process.env.QV_E2E_KEEP) fs.rmSync(app.dirs.root, { recursive: true, force: true });
    if (work) fs.rmSync(work, { recursive: true, force: true });
    await Promise.all([services?.backend.close(), services?.meta.close(), signaling?.configured.close(), signaling?.override.close()]);
  });

  test("the update notifier offers the stable update, then follows the beta channel", async () => {
    // The check runs a moment after the start; on a machine as busy as the
    // stress runs that moment can pass 30 s (the bound only guards a hang).
    await app.waitForText(".update-notifier__title", "New update available", { timeout: 90000 });
    assert.equal(await app.text(".update-notifier__short"), "Smoother starts");
    assert.equal(await app.text(".update-notifier__button"), "Update now");
    await app.screenshot("update-pill");

    await openSettings();
    await toggle("Receive beta updates");
    // The beta manifest offers the running build: no pill any more.
    await page.waitForFunction(() => !document.querySelector(".update-notifier__title"), { timeout: 15000 });
    await stored((s) => s.receive_beta_updates === true, "beta channel");
    // The pill goes as soon as the channel changes; the beta check itself
    // reaches the server later, however late that is on a busy machine.
    const checks = () => services.backend.requests.filter((r) => r.path.startsWith("/api/update-")).map((r) => r.path);
    await waitFor(async () => checks().includes("/api/update-beta.php"), { what: "the beta channel's check" });
    // Other settings do not concern the updater: no further check.
    const before = checks();
    const banners = (await invoke("get_settings")).notify_friend_online !== false;
    await toggle("Friend online banners");
    await stored((s) => (s.notify_friend_online !== false) !== banners, "friend banners");
    await quietPeriod();  // a check it wrongly caused would have started by now
    assert.deepEqual(checks(), before);

    // "Replay what's new cards" shows the running build's cards from the beta
    // manifest: two valid cards with dots; the card without text is dropped.
    await clickUntil(
      () => clickText(".settings-debug-btn", "Replay what's new cards"),
      () => page.evaluate(() => Boolean(document.querySelector(".update-notifier--whats-new .update-notifier__card-title"))),
      { what: "the what's-new cards" },
    );
    assert.deepEqual(await app.texts(".update-notifier__card-title"), ["Faster launches", "New backgrounds"]);
    assert.equal((await page.$$(".update-notifier__dot")).length, 2);
    await app.screenshot("whats-new");
    // The cards rise into place as they come: a click aimed while they move
    // lands beside the small arrow.
    await atRest(page, ".update-notifier--whats-new");
    await clickUntil(
      () => app.click('.update-notifier__nav[aria-label="Next"]'),
      () => page.evaluate(() => document.querySelector(".update-notifier__dot--active") === document.querySelectorAll(".update-notifier__dot")[1]),
      { what: "the second card after Next" },
    );

    // Dismissing marks the running build as seen.
    await page.$eval(".update-notifier__card.wnc--active, .update-notifier__card.wnc--enter-right", (b) => b.click());
    await page.waitForFunction(() => !document.querySelector(".update-notifier--whats-new"), { timeout: 15000 });
    const version = await invoke("plugin:app|version");
    await stored((s) => s.last_seen_app_version === version, "last seen version");
  });

  test("memory and JVM arguments reach the launch settings of the version", async () => {
    await openSettings();
    await page.waitForSelector(".java-settings textarea");
    assert.match(await app.text(".java-settings__head"), new RegExp(`Settings for Minecraft ${VERSION.replace(/\./g, "\\.")} · requires Java 21`));
    const defaults = await page.$eval(".java-settings textarea", (t) => t.value);
    assert.match(defaults, /-XX:\+UseG1GC/);
    await page.$eval(".settings-panel__columns", (el) => el.scrollTo(0, 0));
    await app.screenshot("settings-panel");

    // The memory slider: a value from the middle of its range.
    const info = await invoke("get_system_info");
    const target = Math.min(info.max_ram_gb, info.min_ram_gb + 2);
    await page.$eval(
      ".ram-slider__input",
      (input, v) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, String(v));
        input.dispatchEvent(new Event("input", { bubbles: true }));
      },
      target,
    );
    assert.equal(await app.text(".ram-slider__value"), String(target));
    // The Java section reloads after every settings change and shows the
    // stored arguments again: type once the memory is stored and the reload
    // has had its moment, and again should a late one have undone the typing.
    await stored((s) => s.ram_gb === target, "memory");
    const args = "-Xss4m\n-Dquorvane.e2e=yes";
    await waitFor(async () => {
      await atRest(page, ".java-settings");
      await app.type(".java-settings textarea", args, { clear: true });
      return (await page.$eval(".java-settings textarea", (t) => t.value)) === args;
    }, { what: "the typed JVM arguments to stay", interval: 0 });
    await clickText(".java-settings button", "Save JVM args");
    await page.waitForSelector(".java-settings__custom");

    const saved = await stored((s) => s.version_jvm_args?.[VERSION] !== undefined, "JVM arguments");
    assert.equal(saved.ram_gb, target);
    assert.equal(saved.version_jvm_args[VERSION], args);
    // What the next launch of the version builds its JVM arguments from.
    const preview = await invoke("get_version_jvm_args_preview", { versionId: VERSION });
    assert.equal(preview.custom_override, "-Xss4m\n-Dquorvane.e2e=yes");
    await app.screenshot("jvm-arguments-saved");

    // Reset: the entry goes and the defaults come back.
    await clickText(".java-settings button", "Reset to default");
    await page.waitForFunction(() => !document.querySelector(".java-settings__custom"));
    await stored((s) => (s.version_jvm_args ?? {})[VERSION] === undefined, "JVM arguments' reset");
  });

  test("a game directory is added through the folder dialog and removed again", async () => {
    await openSettings();
    const folder = path.join(app.dirs.root, "Modded Games");
    fs.mkdirSync(folder);
    await queueDialogAnswer(page, folder);
    await app.click(".game-instances__add");
    await page.waitForFunction(() => document.querySelectorAll(".game-instances__item").length === 2);
    // The dialog starts in the active game directory, not the program's working folder.
    const dirs = await invoke("get_game_instances");
    const activePath = dirs.instances.find((i) => i.id === dirs.active_id).path;
    assert.deepEqual(await dialogCalls(page).then((c) => c.at(-1)), {
      options: { directory: true, multiple: false, title: "Choose game directory", defaultPath: activePath },
    });
    assert.deepEqual(await app.texts(".game-instances__name"), [".minecraft", "Modded Games"]);
    assert.ok(fs.existsSync(path.join(folder, "kevo")), "the new directory gets its data folder");
    // The default directory has no Remove button.
    assert.equal(await app.exists('[aria-label="Remove .minecraft"]'), false);

    await app.click('[aria-label="Remove Modded Games"]');
    await page.waitForFunction(() => document.querySelectorAll(".game-instances__item").length === 1);
    const list = await invoke("get_game_instances");
    assert.deepEqual(list.instances.map((i) => i.name), [".minecraft"]);
  });

  test("a repair that switches the game directory is listed there and undone whole", async () => {
    const folder = path.join(app.dirs.root, "Repair Target");
    const added = await invoke("add_game_instance", { name: "Repair Target", path: folder });
    const target = added.instances.find((i) => i.name === "Repair Target").id;
    const first = added.active_id;
    await invoke("set_active_game_instance", { id: target });
    await invoke("save_settings", { settings: { ...(await invoke("get_settings")), ram_gb: 4 } });
    await invoke("set_active_game_instance", { id: first });
    const firstRam = (await invoke("get_settings")).ram_gb;

    // The repair runs from the crash screen, the settings page closed; the
    // player opens it afterwards.
    await clickUntil(
      () => clickText(".bottom-nav__item", "Home"),
      () => page.evaluate(() => !document.querySelector(".settings-panel")),
      { what: "the settings panel to close" },
    );
    const result = await invoke("execute_crash_fix_commands", {
      commands: [
        { op: "set_active_game_instance", id: target },
        { op: "set_ram_gb", value: 6 },
      ],
    });
    assert.ok(result.undo_id);
    assert.deepEqual(result.warnings, []);
    await openSettings();
    const summary = `Switch game directory to ${target}; Set RAM to 6 GB`;
    await waitFor(async () => (await app.texts(".crash-fix-undo__item span")).includes(summary), { what: "the repair in the undo list" });
    assert.equal(await app.exists(".crash-fix-undo__note"), false);
    await page.$eval(".crash-fix-undo", (el) => el.closest(".settings-section").scrollIntoView());
    await app.screenshot("repair-listed");

    await app.click(".crash-fix-undo__item button");
    await app.waitForText(".crash-fix-undo__msg", `Undid: ${summary}.`);
    await app.waitFor(".crash-fix-undo__empty");
    assert.equal((await invoke("get_game_instances")).active_id, first);
    assert.equal((await invoke("get_settings")).ram_gb, firstRam);
    await invoke("set_active_game_instance", { id: target });
    assert.equal((await invoke("get_settings")).ram_gb, 4, "the directory the repair switched to has its memory back");
    assert.deepEqual((await invoke("get_crash_fix_undo_info")).entries, []);
    await invoke("set_active_game_instance", { id: first });
    await app.screenshot("repair-undone");
    await invoke("remove_game_instance", { id: target });
  });

  test("a picture and a video become the background, each with its accent", async () => {
    await openSettings();
    const accentVar = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--launcher-accent-rgb").trim());
    await page.waitForSelector(".bg-settings__modes");
    await app.screenshot("background-default");

    await page.$$eval(".bg-settings__mode", (modes) => modes.find((m) => m.innerText.trim() === "Custom").click());
    await page.waitForSelector(".bg-settings__upload-btn");
    const before = await accentVar();
    await queueDialogAnswer(page, [media.picture, media.clip]);
    await app.click(".bg-settings__upload-btn");
    await page.waitForFunction(() => document.querySelectorAll('[aria-label="Saved backgrounds"] [role=option]').length === 2, { timeout: 30000 });
    const call = (await dialogCalls(page)).at(-1).options;
    assert.equal(call.multiple, true);
    assert.deepEqual(call.filters[0].extensions, ["png", "jpg", "jpeg", "webp", "gif", "bmp", "mp4", "webm", "mov", "mkv"]);

    // The last import is current: the video plays in the background layer.
    assert.deepEqual(
      (await app.texts(".bg-settings__library-name")).sort(),
      ["ocean.webm", "sunset.png"],
    );
    await page.waitForSelector(".video-background--ready .video-background__layer--visible", { timeout: 30000 });
    const afterVideo = await stored((s) => s.background_custom_type === "video" && s.background_custom_accent, "video's accent");
    assert.equal(afterVideo.background_mode, "custom");
    assert.match(afterVideo.background_custom_accent, /^#[0-9a-f]{6}$/);
    const videoAccent = await waitFor(async () => {
      const now = await accentVar();
      return now !== before && now;
    }, { what: "the video's accent on the page" });
    // A blue clip gives a blue accent.
    const [r, , b] = videoAccent.split(",").map(Number);
    assert.ok(b > r, `accent ${videoAccent} follows the blue video`);
    await app.screenshot("background-video");

    // Choosing the picture: the photo is drawn, the accent turns warm.
    await page.$$eval(".bg-settings__library-select", (btns) => btns.find((x) => x.title === "sunset.png").click());
    await page.waitForSelector(".video-background--image .video-background__photo", { timeout: 15000 });
    await page.waitForFunction(() => {
      const img = document.querySelector(".video-background__photo");
      return img && img.complete && img.naturalWidth > 0;
    });
    const picked = await stored((s) => s.background_custom_type === "image", "picture");
    await page.waitForFunction(() => {
      const [r, , b] = getComputedStyle(document.documentElement).getPropertyValue("--launcher-accent-rgb").split(",").map(Number);
      return r > b;
    }, { timeout: 15000 }).catch(async () => assert.fail(`accent stays ${await accentVar()} for the red picture (stored ${picked.background_custom_accent})`));
    await page.$eval(".bg-settings", (el) => el.scrollIntoView({ block: "start" }));
    await atRest(page, ".bg-settings");
    await app.screenshot("background-settings");

    // Deleting the current picture moves to the remaining video.
    await app.click('[aria-label="Delete sunset.png"]');
    await page.waitForFunction(() => document.querySelectorAll('[aria-label="Saved backgrounds"] [role=option]').length === 1);
    const left = await stored((s) => s.background_custom_type === "video", "remaining video");
    assert.match(left.background_custom_path, /ocean\.webm$/);
  });

  test("a background picture shown again is the one the engine already holds", async () => {
    // Large enough that the engine's cache lets the picture go once no
    // element shows it; the asset scheme's replies carry no cache headers,
    // so each fresh fetch is a fresh decoded copy kept for minutes.
    const big = path.join(work, "dusk.png");
    ffmpeg(["-f", "lavfi", "-i", "testsrc=s=1920x1080", "-frames:v", "1", big]);
    await invoke("import_background_from_path", { sourcePath: big });
    const leaveSettings = () =>
      clickUntil(
        () => clickText(".bottom-nav__item", "Home"),
        () => page.evaluate(() => !document.querySelector(".settings-panel")),
        { what: "the settings panel to close" },
      );
    // The library is read as the page opens.
    await leaveSettings();
    await openSettings();
    // A mode's button text follows its preview's badge, if any.
    const pickMode = (label) => page.evaluate((l) => [...document.querySelectorAll(".bg-settings__mode")].find((m) => m.textContent.trim().endsWith(l)).click(), label);
    const showPicture = async () => {
      await page.waitForSelector(".bg-settings__modes");
      await pickMode("Custom");
      await page.waitForFunction(() => [...document.querySelectorAll(".bg-settings__library-select")].some((x) => x.title === "dusk.png"));
      await page.evaluate(() => [...document.querySelectorAll(".bg-settings__library-select")].find((x) => x.title === "dusk.png").click());
      await page.waitForFunction(() => {
        const img = document.querySelector(".video-background__photo");
        return img && img.complete && img.naturalWidth > 0;
      }, { timeout: 15000 });
      return page.evaluate(() => document.querySelector(".video-background__photo").src);
    };
    const photo = await showPicture();
    const cdp = await page.target().createCDPSession();
    try {
      const fetches = new Set();
      cdp.on("Network.requestWillBeSent", (e) => e.request.url === photo && fetches.add(e.requestId));
      cdp.on("Network.requestServedFromCache", (e) => fetches.delete(e.requestId));
      await cdp.send("Network.enable");
      for (let round = 0; round < 3; round++) {
        await pickMode("Color");
        await page.waitForFunction(() => !document.querySelector(".video-background__photo"));
        await leaveSettings();
        await cdp.send("HeapProfiler.collectGarbage");
        await cdp.send("HeapProfiler.collectGarbage");
        await openSettings();
        assert.equal(await showPicture(), photo);
      }
      assert.equal(fetches.size, 0, `the picture was fetched ${fetches.size} more times in 3 returns`);
    } finally {
      await cdp.detach();
      await app.click('[aria-label="Delete dusk.png"]');
    }
  });

  test("Save & Reconnect dials the developer's server and keeps the TURN credential sealed", async () => {
    const SECRET = "s3cret-turn";
    const field = (label) => `.signaling-settings input[aria-label="${label}"]`;
    const value = (label) => page.$eval(field(label), (el) => el.value);
    const stored = () => page.evaluate(() => ({ ...localStorage }));
    await waitFor(() => signaling.configured.connections() > 0, { what: "the configured signaling server's connection" });

    await openSettings();
    await toggle("Developer mode");
    await page.waitForSelector(`${field("TURN Credential")}:not([disabled])`);
    // Nothing typed yet: the field is empty and shows the default it follows.
    assert.equal(await value("Signaling Server URL"), "");
    assert.equal(await page.$eval(field("Signaling Server URL"), (el) => el.placeholder), signaling.configured.url);
    await app.type(field("TURN Server URL"), "turn:127.0.0.1:3478");
    await app.type(field("TURN Username"), "dev");
    await app.type(field("TURN Credential"), SECRET);
    await app.type(field("Signaling Server URL"), signaling.override.url, { clear: true });
    await clickText(".signaling-settings button", "Save & Reconnect");

    await app.waitForText(".signaling-settings__status", `Reconnecting to ${signaling.override.url}…`);
    await waitFor(() => signaling.override.connections() === 1, { what: "a connection to the developer's server" });
    const keys = await waitFor(async () => {
      const all = await stored();
      return all.quorvane_turn_credential && all.quorvane_turn_credential !== "" && all;
    }, { what: "the stored TURN credential" });
    assert.equal(keys.quorvane_server_url, signaling.override.url);
    assert.equal(keys.quorvane_turn_url, "turn:127.0.0.1:3478");
    assert.equal(keys.quorvane_turn_username, "dev");
    assert.ok(!Object.values(keys).some((v) => v.includes(SECRET)), "no stored value holds the credential in clear");
    assert.equal(await invoke("reveal_turn_credential", { stored: keys.quorvane_turn_credential }), SECRET);
    await app.screenshot("signaling-settings");

    // Back on the page, the field holds the credential itself, never the stored form.
    await clickUntil(
      () => clickText(".bottom-nav__item", "Home"),
      () => page.evaluate(() => !document.querySelector(".settings-panel")),
      { what: "the settings panel to close" },
    );
    await openSettings();
    await page.waitForSelector(`${field("TURN Credential")}:not([disabled])`);
    assert.equal(await value("TURN Credential"), SECRET);
    assert.equal(await value("Signaling Server URL"), signaling.override.url);
    await toggle("Developer mode");
  });

  // Last: the window stays minimised.
  test("minimising the window releases the background video", async () => {
    await page.waitForSelector(".video-background--ready .video-background__layer--visible", { timeout: 30000 });
    await invoke("plugin:window|minimize", { label: "main" });
    // Polled from here: a hidden page runs no animation frames, so a
    // waitForFunction (which polls on them) would only ever look once.
    await waitFor(async () => (await page.$$(".video-background video, .video-background__native")).length === 0, {
      what: "the background videos to go",
    });
    // The window's own players are closed too, not only the page's boxes.
    for (let i = 1; i <= 16; i++) assert.equal(await invoke("plugin:video|state", { id: `bg${i}` }), null);
    assert.equal(await page.$eval(".video-background", (el) => el.classList.contains("video-background--ready")), false);
  });
});
