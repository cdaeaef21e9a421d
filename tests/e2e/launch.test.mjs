// The launch road through the window, by clicks: from a fresh home pick a
// version in the picker, press Play, watch the progress, the game's output
// and its end; a game that crashes opens the crash screen with its diagnosis
// and the backend's analysis, and "Apply fix & retry" repairs and starts the
// game again. The game is a tiny Java program compiled at test time and
// served, with its version files, by fakes under the real host names.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { makeHome, resetPage, settled, startApp, toastOnTop, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";
import { startGameWorld, writeAccount } from "./game_world.mjs";

const VERSIONS = [
  { id: "qv-1.2", type: "release" },
  { id: "qv-25w04a", type: "snapshot" },
  { id: "qv-1.1", type: "release" },
];
const CATALOG = {
  "qv-1.2": { title: "The Newest Drop", type: "release", image_url: "" },
  "qv-1.1": { title: "The Test Update", type: "release", image_url: "" },
};
const ANALYSIS = {
  cause: "The game ran out of memory while loading.",
  fix: "Give the game 3 GB of memory.",
  direct_fix: true,
  // The repair also switches back to the newest release (the first test picks qv-1.1).
  commands: [
    { op: "set_ram_gb", value: 3 },
    { op: "set_selected_version", version_id: "qv-1.2" },
  ],
};

describe("launch road", () => {
  let world, backend, dirs, app, gameDir;

  before(async () => {
    world = await startGameWorld({ versions: VERSIONS });
    backend = await startFake({
      // The mod catalogue answers "no such project": the default pack's mods are unavailable, not unreachable.
      hosts: ["api.quorvane.example", "www.quorvane.example", "api.modrinth.com"],
      routes: {
        "GET /minecraftversions/": { json: CATALOG },
        "GET /kevoui/versions/": { json: { versions: [{ version: "QV-1.2" }] } },
        "POST /crashanalysisApi/index.php": { json: ANALYSIS },
      },
    });
    dirs = makeHome();
    writeAccount(dirs.appData);
    app = await startApp({
      home: dirs,
      ready: ".play-button-canvas",
      fakes: [world.fake, backend],
      endpoints: {
        ...world.endpoints,
        backend_base: backend.originFor("api.quorvane.example"),
        website_base: backend.originFor("www.quorvane.example"),
        modrinth_api_base: backend.originFor("api.modrinth.com"),
        crash_analysis_api_key: "e2e-analysis-key",
      },
    });
    const instances = await app.invoke("get_game_instances");
    assert.equal(instances.ok, true, instances.error);
    gameDir = instances.value.instances.find((i) => i.id === instances.value.active_id).path;
  });

  after(async () => {
    await app?.close();
    await world?.close();
    await backend?.close();
    if (dirs && !process.env.QV_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  });

  // A test that failed with the picker open leaves it closed, so the next
  // one's clicks reach the home screen and not a leftover search result.
  afterEach(async () => {
    await resetPage(app?.page);
    if (await app?.exists(".version-picker")) {
      await app.click(".version-picker__close").catch(() => {});
      await app.page.waitForFunction(() => !document.querySelector(".version-picker"), { timeout: 15000 }).catch(() => {});
    }
  });

  // The memory the settings page shows (the settings provider's value); the
  // page is opened through its navigation item and left again for the home
  // screen.
  const nav = (label) =>
    app.page.$$eval(".bottom-nav__item", (items, l) => items.find((i) => i.innerText.trim() === l).click(), label);
  const waitForSettingsRam = async (gb) => {
    await nav("Settings");
    await app.waitForText(".settings-panel[aria-hidden=false] .ram-slider__value", String(gb));
    await nav("Home");
    await app.page.waitForFunction(() => !document.querySelector(".settings-panel"), { timeout: 15000 });
  };

  const state = () => app.page.$eval(".play-button-canvas", (c) => c.dataset.state);
  const waitState = (want, timeout = 60000) =>
    app.page.waitForFunction((w) => document.querySelector(".play-button-canvas")?.dataset.state === w, { timeout }, want);
  const runtimeLog = async () => (await app.invoke("get_runtime_launch_logs")).value ?? [];

  test("a fresh home shows the latest release; the picker chooses another version", async () => {
    await app.waitForText(".version-selector__text", "qv-1.2");
    // The label: display type in the accent gradient, no pill around it.
    const label = await app.page.$eval(".version-selector", (b) => {
      const css = getComputedStyle(b);
      const text = getComputedStyle(b.querySelector(".version-selector__text"));
      return { pill: b.classList.contains("glass-pill"), size: css.fontSize, weight: css.fontWeight, fill: text.backgroundImage.startsWith("linear-gradient"), clip: text.backgroundClip };
    });
    assert.deepEqual(label, { pill: false, size: "17px", weight: "600", fill: true, clip: "text" });
    await app.click(".version-selector");
    await app.waitFor(".version-picker--in .version-picker__tile");
    // Releases only, the selected one first; catalogue titles on the tiles.
    await app.page.waitForFunction(() => document.querySelector(".version-picker__tile-title"), { timeout: 15000 });
    const tiles = await app.texts(".version-picker__tile-version");
    assert.deepEqual(tiles, ["qv-1.2", "qv-1.1"]);
    assert.deepEqual(await app.texts(".version-picker__tile-title"), ["The Newest Drop", "The Test Update"]);
    // The interface mod's list marks the version it supports.
    const badges = await app.page.$$eval(".version-picker__tile", (ts) =>
      ts.map((t) => Boolean(t.querySelector(".version-picker__kevoui-badge"))),
    );
    assert.deepEqual(badges, [true, false]);
    await settled(app.page, ".version-picker");
    // The app's toasts stand above the picker.
    assert.equal(await toastOnTop(app.page, "Over the picker"), "toast");
    await app.screenshot("picker");

    // Searching finds the snapshot too.
    await app.type(".version-picker__search-input", "25w");
    await app.waitForText(".version-picker__dropdown-id", "qv-25w04a");
    await app.screenshot("picker-search");
    // The dropdown slides in and its rows fade on hover, unless the user asks
    // for reduced motion.
    const dropdownMotion = () =>
      app.page.$eval(".version-picker__dropdown", (d) => [
        getComputedStyle(d).animationName,
        getComputedStyle(d.querySelector(".version-picker__dropdown-item")).transitionDuration,
      ]);
    assert.deepEqual(await dropdownMotion(), ["vp-drop-in", "0.12s"]);
    await app.page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
    try {
      assert.deepEqual(await dropdownMotion(), ["none", "0s"]);
    } finally {
      await app.page.emulateMediaFeatures();
    }
    // Motion back on starts the panel's entrance again (it rises and grows
    // into place): a click aimed while it moves lands beside the button.
    await settled(app.page, ".version-picker");
    await app.click(".version-picker__search-clear");
    await app.page.waitForFunction(() => !document.querySelector(".version-picker__dropdown"), { timeout: 15000 });

    const handles = await app.page.$$(".version-picker__tile");
    for (const h of handles) {
      if ((await h.evaluate((n) => n.querySelector(".version-picker__tile-version").textContent)) === "qv-1.1") await h.click();
    }
    await app.page.waitForFunction(() => !document.querySelector(".version-picker"), { timeout: 15000 });
    await app.waitForText(".version-selector__text", "qv-1.1");
    // The choice is saved through the settings.
    await waitFor(async () => (await app.invoke("get_settings")).value?.selected_version === "qv-1.1", { what: "the saved choice" });
  });

  test("Play shows the progress, the game runs and its end brings the button back", async () => {
    // The client jar is held until the preparing button has been seen and
    // pressed again, however slowly the page gets there.
    let releaseJar;
    const jarHeld = new Promise((r) => (releaseJar = r));
    world.fake.route("GET /jars/client.jar", async () => {
      await jarHeld;
      return world.jarReply;
    });
    try {
      assert.equal(await state(), "idle");
      // A click outside the button's circle starts nothing.
      const box = await (await app.waitFor(".play-button-canvas")).boundingBox();
      await app.page.mouse.click(box.x + 8, box.y + 8);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await state(), "idle");
      await app.click(".play-button-canvas");
      await app.page.waitForFunction(
        () => {
          const c = document.querySelector(".play-button-canvas");
          return c?.dataset.state === "preparing" && /Downloading|Loading|Starting|Preparing|Checking|Verifying/.test(c.dataset.message ?? "");
        },
        { timeout: 20000 },
      );
      // A second press while preparing starts nothing.
      await app.click(".play-button-canvas");
      await new Promise((r) => setTimeout(r, 600));
      assert.equal(await app.page.$eval(".version-selector", (b) => b.classList.contains("version-selector--hidden")), true);
      await app.screenshot("progress");
    } finally {
      releaseJar();
    }

    await waitState("running");
    await waitFor(async () => (await runtimeLog()).some((l) => l.startsWith("game started --username Steve")), { what: "the game's output" });
    const log = await runtimeLog();
    assert.ok(log.includes("helper on the class path"), log.join("\n"));
    assert.ok(log.includes("[STDERR] warn line"), log.join("\n"));
    assert.ok(log.some((l) => l.includes("--version qv-1.1")), "the chosen version was started");
    assert.equal(world.fake.requests.filter((r) => r.path === "/jars/client.jar").length, 1, "one launch");
    await app.screenshot("running");

    world.stopGame(gameDir, 0);
    await waitState("idle");
    await app.page.waitForFunction(() => !document.querySelector(".version-selector--hidden"), { timeout: 10000 });
    assert.equal(await app.exists(".cs-overlay"), false);
  });

  test("a crash opens the crash screen; Apply fix & retry repairs and starts again", async () => {
    await app.click(".play-button-canvas");
    await waitState("running");
    world.stopGame(gameDir, 1);
    await app.waitFor(".cs-overlay");
    assert.equal(await app.text(".cs-subtitle"), "Minecraft quit unexpectedly");
    assert.match(await app.text(".cs-error-summary"), /exit code 1/);
    assert.notEqual((await app.text(".cs-local-cause")).trim(), "");
    await app.waitForText(".cs-deep-cause", ANALYSIS.cause, { timeout: 30000 });
    assert.match(await app.text(".cs-deep-changes"), /Set RAM to 3 GB/);
    await app.screenshot("crash");

    // The diagnosis's own repair raises the memory through the settings.
    const before = (await app.invoke("get_settings")).value.ram_gb;
    const info = (await app.invoke("get_system_info")).value;
    const raised = Math.min(before + 2, info.max_ram_gb);
    await app.click(".cs-action-btn");
    await app.waitForText(".cs-action-message", `RAM limit increased to ${raised} GB — this applies on the next launch.`);
    assert.equal(await app.text(".cs-action-btn"), "✓ RAM increased");
    assert.equal((await app.invoke("get_settings")).value.ram_gb, raised);
    await waitForSettingsRam(raised);
    assert.equal(await app.exists(".cs-overlay"), true);

    const sent = backend.requests.find((r) => r.path === "/crashanalysisApi/index.php");
    assert.equal(sent.headers["x-api-key"], "e2e-analysis-key");
    assert.match(JSON.parse(sent.body).error ?? "", /exit code 1/);

    await app.click(".cs-fix-btn");
    await app.page.waitForFunction(() => !document.querySelector(".cs-overlay"), { timeout: 20000 }).catch(async (e) => {
      await app.screenshot("fix-failed");
      throw e;
    });
    await waitState("running");
    assert.equal((await app.invoke("get_settings")).value.ram_gb, 3);
    // The retry starts the version the repair chose, and Play names it.
    // The game's own output line arrives after the running state; wait for it.
    await waitFor(async () => (await runtimeLog()).some((l) => l.includes("game started") && /--version qv-1\.2\b/.test(l)), {
      what: "the retried game's output",
    });
    const starts = (await runtimeLog()).filter((l) => l.includes("game started"));
    assert.match(starts.at(-1), /--version qv-1\.2\b/);
    assert.equal(await app.text(".version-selector__text"), "qv-1.2");
    await waitForSettingsRam(3);
    await app.screenshot("retried");
    // Once the game runs, the button stops it.
    await app.click(".play-button-canvas");
    await waitState("idle");
    assert.equal(await app.exists(".cs-overlay"), false);
    await app.screenshot("home-again");
  });

  test("the launch log window shows each game start once", async () => {
    // Three starts so far (the first run, the crash, the retry). The window
    // merges the native buffer of the last run's output into the lines it
    // already has, with the launcher's own lines between them.
    await app.page.$$eval(".bottom-nav__item", (items) => items.find((b) => b.textContent.trim() === "Settings").click());
    await app.waitFor(".settings-debug-btn");
    await app.page.$$eval(".settings-debug-btn", (bs) => bs.find((b) => b.textContent.trim() === "View launch logs").click());
    await app.waitFor(".launch-log-window__body");
    await waitFor(async () => (await app.invoke("get_runtime_launch_logs")).value?.length > 0, { what: "the runtime buffer" });
    const startsShown = async () =>
      (await app.texts(".launch-log-window__body > span")).filter((l) => l.startsWith("game started --username Steve"));
    // Waited for, however slowly the opening refresh comes; then one more
    // refresh (every 2 s) must not add them again.
    await waitFor(async () => (await startsShown()).length >= 3, { what: "the three game starts in the window" });
    await new Promise((r) => setTimeout(r, 2500));
    const lines = await app.texts(".launch-log-window__body > span");
    const starts = await startsShown();
    await app.screenshot("launch-log");
    assert.equal(starts.length, 3, lines.join("\n"));
  });
});
