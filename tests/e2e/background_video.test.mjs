// A player's own background video that the window cannot play as it is: a
// recording above 4K (which the window's decoder refuses) plays through the
// 1280-wide copy ffmpeg makes of it, and where there is no ffmpeg to make a
// copy, or ffmpeg fails to make it, the page says why, stops loading and
// shows the default background; one too large for any copy is refused as it
// is added.
// The clips are made here with ffmpeg; every service the window would reach
// is a local fake. Screens go to build/e2e-screens/background_video/.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { settled, startApp, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";
import { installDialogStub, queueDialogAnswer } from "./dialog_stub.mjs";

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: ["ignore", "ignore", "pipe"] });
}

function probe(file) {
  const out = execFileSync(
    "ffprobe",
    ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of", "json", file],
    { encoding: "utf8" },
  );
  return JSON.parse(out).streams[0];
}

// The name the playback cache gives a file's copies: "<stem>_<bytes>_<mtime
// seconds>", anything but ASCII letters, digits, "-" and "_" as "_".
function cacheKey(file) {
  const st = fs.statSync(file, { bigint: true });
  const stem = path.basename(file, path.extname(file));
  return `${stem}_${st.size}_${st.mtimeNs / 1_000_000_000n}`.replace(/[^A-Za-z0-9_-]/g, "_");
}

const FFMPEG_NEEDED = "Playing this video needs ffmpeg, which was not found. Install ffmpeg, then start the launcher again.";
const NOTICE = `The background video cannot be played. ${FFMPEG_NEEDED} The default background is shown instead.`;
const LAYER = ".video-background--ready .video-background__layer--visible";

describe("own background videos the window cannot play as they are", () => {
  let work, services, app;

  before(async () => {
    work = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "qv-e2e-bgvideo-"));
    // Every remote service the window could ask, on loopback: the default
    // videos are the built-in one alone (no download behind the default
    // background), anything else is answered 404.
    services = await startFake({
      hosts: ["api.quorvane.example"],
      routes: { "GET /backend/videos/manifest.json": { json: { videos: ["Default.mp4"] } } },
    });
  });

  afterEach(async () => {
    await app?.close();
    app = null;
  });

  after(async () => {
    await services?.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  // The window with every toast message that comes up recorded as it is
  // added, from the first script of each page on: a toast leaves after some
  // seconds, which on a busy machine can be before the test looks.
  const start = async (env = {}) => {
    const o = services.origin;
    app = await startApp({
      fakes: [services],
      env,
      ready: ".bottom-nav__item",
      endpoints: {
        backend_base: o, share_base: `${o}/share`, website_base: o, version_manifest_base: o, game_services_base: o,
        name_lookup_base: o, session_server_base: o, modrinth_api_base: o, signaling_url: "wss://api.quorvane.example:1",
      },
    });
    await app.page.evaluateOnNewDocument(() => {
      window.__toastsShown = [];
      new MutationObserver((changes) => {
        for (const c of changes)
          for (const node of c.addedNodes)
            if (node.nodeType === Node.ELEMENT_NODE)
              for (const el of [node, ...node.querySelectorAll(".app-toast__message")])
                if (el.matches(".app-toast__message")) window.__toastsShown.push(el.textContent.trim());
      }).observe(document, { childList: true, subtree: true });
    });
  };
  const toastsShown = () => app.page.evaluate(() => window.__toastsShown);
  const invoke = async (cmd, args) => {
    const r = await app.invoke(cmd, args);
    assert.equal(r.ok, true, `${cmd}: ${r.error}`);
    return r.value;
  };
  // The imported video becomes the background in the settings record; the
  // page reads it as it starts, so it is loaded again.
  const useVideo = async (entry) => {
    await invoke("save_settings", {
      settings: {
        ...(await invoke("get_settings")),
        background_mode: "custom",
        background_custom_type: "video",
        background_custom_path: entry.path,
        background_custom_accent: entry.accent_color ?? null,
      },
    });
    await app.page.reload();
    await app.page.waitForSelector(".bottom-nav__item", { timeout: 60000 });
  };
  // The source of the layer's visible slot, as a path (null while none is shown).
  const shownSource = () =>
    app.page.evaluate((layer) => {
      const el = document.querySelector(layer);
      if (!el) return null;
      const src = el.dataset.videoSrc ?? el.getAttribute("src") ?? "";
      try {
        return decodeURIComponent(src);
      } catch {
        return src;
      }
    }, LAYER);
  // Drawn in software (as under Xvfb), the window plays the background with a
  // native player under the page: the one open player once the idle slot has
  // been let go, its state and id.
  const onlyPlayer = async () => {
    const open = [];
    for (let i = 1; i <= 32; i++) {
      const r = await app.invoke("plugin:video|state", { id: `bg${i}` });
      if (r.ok && r.value) open.push({ id: `bg${i}`, ...r.value });
    }
    return open.length === 1 ? open[0] : null;
  };
  // The one player plays a video of about `seconds`: unpaused, its clock moving.
  const plays = async (seconds) => {
    const first = await waitFor(async () => {
      const p = await onlyPlayer();
      return p && !p.paused && Math.abs(p.duration - seconds) < 0.3 && p;
    }, { what: `one native player playing a ${seconds} s video`, timeout: 60000 });
    await waitFor(async () => {
      const now = (await app.invoke("plugin:video|state", { id: first.id })).value;
      return now && now.time !== first.time;
    }, { what: "the player's clock to move" });
  };
  // What the layer draws of the default background, with no loading mark:
  // "video" (the built-in video, ready), "still" (the still background, where
  // the video cannot play either), else null.
  const defaultDrawn = () =>
    app.page.evaluate((layer) => {
      if (document.querySelector(".video-background__loading")) return null;
      if (document.querySelector(".video-background--static")) return "still";
      const el = document.querySelector(layer);
      const src = el?.dataset.videoSrc ?? el?.getAttribute("src") ?? "";
      return /\/Default\.mp4$/.test(decodeURIComponent(src)) ? "video" : null;
    }, LAYER);
  // The layer comes to rest on the default background with no loading mark:
  // what it draws holds across two frames (a state the layer only passes
  // through does not count).
  const restsOnDefault = async () => {
    let drawn = null;
    await waitFor(
      async () => {
        drawn = await defaultDrawn();
        if (!drawn) return false;
        await settled(app.page, ".video-background");
        return (await defaultDrawn()) === drawn;
      },
      { what: "the default background drawn with no loading mark", timeout: 60000 },
    ).catch(async (e) => {
      const file = await app.screenshot("no-default-background");
      assert.fail(`${e.message}; the layer is ${await layerHtml()} (${file})`);
    });
    return drawn;
  };
  const layerHtml = () => app.page.evaluate(() => document.querySelector(".video-background")?.outerHTML ?? "(no layer)");

  test("a 5.3K HEVC recording plays through its 1280-wide H.264 copy", async () => {
    const clip = path.join(work, "ridge-5k.mp4");
    ffmpeg([
      "-f", "lavfi", "-i", "testsrc2=s=5312x2988:r=10:d=2", "-c:v", "libx265", "-preset", "ultrafast",
      "-x265-params", "log-level=error", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", clip,
    ]);
    await start();
    const entry = await invoke("import_background_from_path", { sourcePath: clip });
    assert.equal(entry.media_type, "video");
    await useVideo(entry);

    const kevo = path.dirname(path.dirname(entry.path));
    assert.equal(path.basename(kevo), "kevo", entry.path);
    const copy = path.join(kevo, "video-playback-cache", `${cacheKey(entry.path)}_1280.mp4`);
    // The layer is ready on the copy, not the source nor the default video.
    await waitFor(async () => (await shownSource())?.endsWith(copy), { what: `the layer showing ${copy}`, timeout: 120000 }).catch(
      async (e) => assert.fail(`${e.message}; the layer is ${await layerHtml()}`),
    );
    assert.deepEqual(probe(copy), { codec_name: "h264", width: 1280, height: 720 });
    await plays(2);
    assert.equal(await app.exists(".video-background__loading"), false);
    assert.deepEqual(await toastsShown(), []);
    // The import read an accent colour from the recording too.
    assert.match(entry.accent_color ?? "", /^#[0-9a-f]{6}$/, `accent: ${entry.accent_color}`);
    await settled(app.page);
    await app.screenshot("5k-hevc-through-its-copy");
  });

  test("without ffmpeg, a video that needs a copy is told in a toast and the default background shows", async () => {
    const clip = path.join(work, "harbour-1080.mp4");
    ffmpeg(["-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=10:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip]);
    // The launcher looks for ffmpeg beside its program (none in the build
    // folder), then on PATH: an empty folder.
    const bare = path.join(work, "bin");
    fs.mkdirSync(bare);
    await start({ PATH: bare });
    const entry = await invoke("import_background_from_path", { sourcePath: clip });
    assert.equal(entry.media_type, "video");
    await useVideo(entry);

    await waitFor(async () => (await toastsShown()).includes(NOTICE), { what: `the toast "${NOTICE}"`, timeout: 60000 }).catch(
      async (e) => assert.fail(`${e.message}; toasts shown: ${JSON.stringify(await toastsShown())}`),
    );
    // Looked at while the toast is up.
    await settled(app.page, ".app-toast", { text: FFMPEG_NEEDED }).catch(() => {});
    await app.screenshot("no-ffmpeg-toast");
    // Asked again, the command answers the same reason.
    const again = await app.invoke("resolve_playback_video_src", { path: entry.path, prepareProxy: true });
    assert.equal(again.ok, false, JSON.stringify(again));
    assert.ok(again.error.includes(FFMPEG_NEEDED), again.error);

    // The built-in default video needs no copy and plays.
    assert.equal(await restsOnDefault(), "video");
    await app.screenshot("no-ffmpeg-default-background");
    await plays(20);
  });

  test("a copy ffmpeg fails to make is told in a toast once the job has failed", async () => {
    const clip = path.join(work, "quay-1080.mp4");
    ffmpeg(["-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=10:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip]);
    // An ffmpeg that runs, and fails on every file it is given; ffprobe is
    // the system's, beside it on PATH.
    const bin = path.join(work, "failing-bin");
    fs.mkdirSync(bin);
    fs.writeFileSync(
      path.join(bin, "ffmpeg"),
      "#!/bin/sh\n[ \"$1\" = -version ] && { echo 'ffmpeg version failing'; exit 0; }\necho 'Invalid data found when processing input' >&2\nexit 1\n",
      { mode: 0o755 },
    );
    await start({ PATH: `${bin}:${process.env.PATH}` });
    const entry = await invoke("import_background_from_path", { sourcePath: clip });
    await useVideo(entry);
    const failed =
      "No playable copy of this video could be made (ffmpeg exited with exit code 1: Invalid data found when processing input).";
    const notice = `The background video cannot be played. ${failed} The default background is shown instead.`;
    await waitFor(async () => (await toastsShown()).includes(notice), { what: `the toast "${notice}"`, timeout: 60000 }).catch(
      async (e) => assert.fail(`${e.message}; toasts shown: ${JSON.stringify(await toastsShown())}`),
    );
    await settled(app.page, ".app-toast", { text: failed }).catch(() => {});
    await app.screenshot("failed-copy-toast");
    assert.equal(await restsOnDefault(), "video");
    const again = await app.invoke("resolve_playback_video_src", { path: entry.path, prepareProxy: true });
    assert.equal(again.ok, false, JSON.stringify(again));
    assert.equal(again.error, failed);
  });

  test("a recording larger than any copy is refused when it is added, with its size", async () => {
    const clip = path.join(work, "square-8k.webm");
    ffmpeg(["-f", "lavfi", "-i", "color=c=red:s=8192x8192:r=10:d=0.5", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", clip]);
    await start();
    await installDialogStub(app.page, ".bottom-nav__item");
    await app.page.evaluate(() => [...document.querySelectorAll(".bottom-nav__item")].find((e) => e.textContent.trim() === "Settings").click());
    await app.page.waitForSelector(".settings-panel[aria-hidden=false] .bg-settings");
    await app.page.$$eval(".bg-settings__mode", (modes) =>
      modes.find((m) => m.querySelector(".bg-settings__mode-label").textContent.trim() === "Custom").click(),
    );
    await app.page.waitForSelector(".bg-settings__upload-btn");
    await queueDialogAnswer(app.page, [clip]);
    await app.click(".bg-settings__upload-btn");
    const refusal = "Invalid video: 8192 x 8192 pixels (at most 35651584 in all)";
    await waitFor(async () => (await app.page.$eval(".bg-settings__error", (e) => e.textContent).catch(() => null)) === refusal, {
      what: `the section saying "${refusal}"`,
      timeout: 60000,
    }).catch(async (e) =>
      assert.fail(`${e.message}; it says ${await app.page.$eval(".bg-settings__error", (el) => el.textContent).catch(() => "nothing")}`),
    );
    assert.deepEqual(await invoke("list_backgrounds"), [], "nothing kept");
    await app.page.$eval(".bg-settings__error", (e) => e.scrollIntoView({ block: "center" }));
    await settled(app.page, ".settings-panel");
    await app.screenshot("too-large-refused");
  });
});
