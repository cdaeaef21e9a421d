// A long session in the window against the tests' fakes (a benchmark, never a
// test): what a player's evening leaves behind.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" node bench/soak.mjs --minutes 5
//
// The window starts signed in (skin_services.mjs) against fakes of every
// service it talks to: the game's files (game_world.mjs, with its tiny Java
// game), the maker's backend (catalogue, interface-mod versions, crash
// analysis, the default videos), the mod catalogue, the signaling service
// with the session service's join, so the friends socket stays logged in as
// a player's does (it must be before the warm-up).
// Then, for --minutes, it cycles through the activities (--only picks some,
// to find which one grows memory):
//
//   pages        every page of the bottom bar
//   overlays     each overlay opened and closed: version picker, skin editor,
//                friends menu, account menu, the launch-log window
//   backgrounds  the four default videos (each must be the one shown), a
//                picture, a colour, back to the built-in video
//   games        a game started and stopped, one crashed (the crash screen
//                opened and closed), one stopped from the Play button
//   outages      every HTTP service down for 15 s each minute, the sign-in,
//                profile and skin services too (the signaling fake stays up:
//                it has no outage of its own); the cycle after each checks
//                that the page works again: the skin editor reads the
//                profile afresh, and the friends socket is logged in
//
// One cycle runs first, as warm-up (what the first use of each screen loads
// once is no growth). Before and after the timed cycles the window is brought
// to rest on home (no
// request in flight, every animation settled, the page's garbage collected
// over DevTools, then --rest seconds, 20) and its memory is printed per
// process (the launcher and each web-engine child): private memory, flagged
// when a process's is more than 15 % (and 1 MB) up, and PSS. Only private
// memory is the window's own: PSS counts a share of every library page the
// process maps, and that share moves with whatever else on the machine maps
// the same library (the launcher's went 17 -> 89 MB in a minute while its
// resident memory stayed the same), so PSS is printed, never flagged. The
// friends socket's connections are counted too (a reconnecting socket
// costs the renderer memory each time).
//
// Refused requests: the page's requests that failed for their certificate
// (DevTools Network.loadingFailed), the certificates the shell refused
// ("[shell] refused the certificate" lines), both by host, and the engine's
// "handshake failed" lines: a connection whose certificate the engine did
// not trust at the handshake (the shell may still take it from `ca_file`
// after that first failure; --net-log names the host). Any of them is
// flagged.
//
// The driver holds one DevTools session for the whole run and no element
// handle past the step that made it, so what grows is the window's own.
// Options: --bin <path> (default build/quorvane, or QUORVANE_BIN), --minutes
// (5), --rest (20), --only pages,overlays,backgrounds,games,outages,
// --verbose (each step's failure as it happens), --pressure (private memory
// again after a simulated critical memory-pressure notification: what the engine's
// caches held), --net-log <file> (the web
// engine's own log of every connection, to name the host of a handshake).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const argv = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
if (opt("bin")) process.env.QUORVANE_BIN = path.resolve(opt("bin"));
const { appEnv, settled, startApp, waitFor } = await import("../tests/e2e/harness.mjs");
const { startFake } = await import("../tests/e2e/fakes.mjs");
const { startGameWorld } = await import("../tests/e2e/game_world.mjs");
const { PLAYER, startSignedIn } = await import("../tests/e2e/skin_services.mjs");
const { startFakeSignaling } = await import("../tests/e2e/fake_signaling.mjs");
const { privateKb, pssByProcess } = await import("./window_procs.mjs");

const MINUTES = Number(opt("minutes", 5));
const REST_S = Number(opt("rest", 20));
const only = new Set(opt("only", "pages,overlays,backgrounds,games,outages").split(","));
const verbose = argv.includes("--verbose");
const TOLERANCE = 0.15;
const OUTAGE_S = 15;
const VERSION = "qv-1.2";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

// ---- the world

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: ["ignore", "ignore", "pipe"] });
}

// A picture and the three downloadable default videos (H.264, as the real ones).
function makeMedia(dir) {
  const picture = path.join(dir, "evening.png");
  ffmpeg(["-f", "lavfi", "-i", "color=c=0xd04818:s=1280x720", "-frames:v", "1", picture]);
  const videos = {};
  for (const [name, src] of [["Ashes.mp4", "testsrc"], ["Flame.mp4", "testsrc2"], ["Space.mp4", "rgbtestsrc"]]) {
    const file = path.join(dir, name);
    ffmpeg(["-f", "lavfi", "-i", `${src}=s=1280x720:r=24`, "-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast", file]);
    videos[name] = fs.readFileSync(file);
  }
  return { picture, videos };
}

async function startWorld(work) {
  const media = makeMedia(work);
  const game = await startGameWorld({ versions: [{ id: VERSION, type: "release" }] });
  const mods = Array.from({ length: 12 }, (_, i) => ({
    project_id: `soak${i}`, slug: `soak-mod-${i}`, title: `Soak Mod ${i}`, author: "soak", downloads: 1000 + i, icon_url: null,
  }));
  const videoRoutes = Object.fromEntries(
    Object.entries(media.videos).map(([name, body]) => [`GET /backend/videos/${name}`, { body, type: "video/mp4" }]),
  );
  const backend = await startFake({
    hosts: ["api.quorvane.example", "www.quorvane.example", "api.modrinth.com"],
    routes: {
      "GET /minecraftversions/": { json: { [VERSION]: { title: "The Soak Update", type: "release", image_url: "" } } },
      "GET /kevoui/versions/": { json: { versions: [{ version: "QV-1.2" }] } },
      "POST /crashanalysisApi/index.php": { json: { cause: "The game ran out of memory.", fix: "Give it more.", direct_fix: false, commands: [] } },
      "GET /backend/videos/manifest.json": { json: { videos: ["Default.mp4", ...Object.keys(media.videos)] } },
      ...videoRoutes,
      "GET /v2/search": { json: { hits: mods, total_hits: mods.length } },
    },
  });
  const signaling = await startFakeSignaling({ friends: [["Steve", "Alex"]] });
  const endpoints = {
    ...game.endpoints,
    backend_base: backend.originFor("api.quorvane.example"),
    share_base: `${backend.originFor("api.quorvane.example")}/share`,
    website_base: backend.originFor("www.quorvane.example"),
    modrinth_api_base: backend.originFor("api.modrinth.com"),
    signaling_url: signaling.url,
    crash_analysis_api_key: "soak-analysis-key",
  };
  return {
    media, game, backend, signaling, endpoints, fakes: [game.fake, backend],
    close: async () => Promise.all([game.close(), backend.close(), signaling.close()]),
  };
}

// ---- the driver: no element handle outlives its step

let page;
let failures = 0;
const failed = new Map();
async function step(name, fn) {
  try {
    await fn();
  } catch (e) {
    failures++;
    failed.set(name, (failed.get(name) ?? 0) + 1);
    if (verbose) console.log(`  step ${name} failed: ${String(e.message ?? e).split("\n")[0]}`);
  }
}

async function until(fn, arg, timeout = 30000) {
  const handle = await page.waitForFunction(fn, { timeout, polling: 100 }, arg);
  await handle.dispose();
}
const shown = (selector, timeout) =>
  until((s) => [...document.querySelectorAll(s)].some((e) => e.getBoundingClientRect().width > 0), selector, timeout);
const gone = (selector, timeout) => until((s) => !document.querySelector(s), selector, timeout);

// A real pointer click at the element's centre (the Play button takes clicks
// inside its circle only).
async function tap(selector, { timeout = 30000 } = {}) {
  await shown(selector, timeout);
  await settled(page, selector).catch(() => {});
  const r = await page.evaluate((sel) => {
    const b = document.querySelector(sel).getBoundingClientRect();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  }, selector);
  await page.mouse.click(r.x, r.y);
}
// Clicks, by script, the first match of `selector` whose text or title is
// `text`. Through page.evaluate, never $$eval: puppeteer's $$ keeps a handle
// to each NodeList it queries, which holds the nodes (and, once the page
// drops them, their whole detached trees) for as long as DevTools is attached.
const tapText = (selector, text) =>
  page.evaluate((sel, t) => [...document.querySelectorAll(sel)].find((e) => e.textContent.trim() === t || e.title === t).click(), selector, text);

const nav = async (label) => {
  await tapText(".bottom-nav__item", label);
  await until((l) => document.querySelector(".bottom-nav__item--active")?.textContent.trim() === l, label);
  await settled(page).catch(() => {});
};

async function pages() {
  for (const label of ["Mods", "Settings", "Home"]) await step(`page ${label}`, () => nav(label));
}

async function overlays(app) {
  await step("version picker", async () => {
    await tap(".version-selector");
    await shown(".version-picker--in .version-picker__tile");
    await tap(".version-picker__close");
    await gone(".version-picker");
  });
  await step("skin editor", async () => {
    await gone(".social-toast", 30000);
    await tap(".skin-button");
    await shown(".skin-editor--in .skin-tile");
    await tap(".skin-editor__close");
    await gone(".skin-editor");
  });
  await step("friends menu", async () => {
    await tap(".friends-button");
    await shown(".friends-menu--open .friends-menu__panel");
    await tap(".friends-button");
    await gone(".friends-menu--open");
  });
  await step("account menu", async () => {
    await tap(".account-button");
    await shown(".account-menu--open");
    await tap(".account-button");
    await gone(".account-menu--open");
  });
  await step("launch log", async () => {
    await nav("Settings");
    await shown(".settings-debug-btn");
    await tapText(".settings-debug-btn", "View launch logs");
    await shown(".launch-log-window__body");
    await tap(".launch-log-window__close");
    await gone(".launch-log-window");
    await nav("Home");
  });
  void app;
}

async function backgrounds() {
  await step("backgrounds", async () => {
    await nav("Settings");
    await shown(".bg-settings__modes");
    const pickMode = (label) => tapText(".bg-settings__mode", label);
    await pickMode("Default");
    await shown('[aria-label="Default videos"] .bg-settings__library-select');
    for (const name of ["Ashes.mp4", "Flame.mp4", "Space.mp4", "Default.mp4"]) {
      await step(`default video ${name}`, async () => {
        await until((n) => [...document.querySelectorAll('[aria-label="Default videos"] .bg-settings__library-select')].some((b) => b.title.includes(n.replace(".mp4", ""))), name);
        await page.evaluate((n) => [...document.querySelectorAll('[aria-label="Default videos"] .bg-settings__library-select')].find((b) => b.title.includes(n.replace(".mp4", ""))).click(), name);
        await videoShown(name);
      });
    }
    await pickMode("Custom");
    await shown('[aria-label="Saved backgrounds"] .bg-settings__library-select');
    await page.evaluate(() => document.querySelector('[aria-label="Saved backgrounds"] .bg-settings__library-select').click());
    await shown(".video-background--image .video-background__photo");
    await pickMode("Color");
    await until(() => !document.querySelector(".video-background__photo"));
    // Back to the built-in video, as the window starts.
    await pickMode("Default");
    await videoShown("Default.mp4");
    await nav("Home");
  });
}

// The background shows this video: the visible layer (a <video>'s src, or
// the native slot's data-video-src) plays its file, or the smaller copy the
// program made of it ("<name>_<size>_<time>_<width>.mp4"), not the video
// shown before.
const videoShown = (file, timeout = 30000) =>
  until(
    (f) => {
      const stem = f.replace(/\.mp4$/, "");
      return [...document.querySelectorAll(".video-background--ready .video-background__layer--visible")].some((e) => {
        const name = decodeURIComponent(e.getAttribute("src") ?? e.dataset.videoSrc ?? "").split("/").pop();
        return name === f || (name.startsWith(`${stem}_`) && name.endsWith(".mp4"));
      });
    },
    file,
    timeout,
  );

const playState = () => page.evaluate(() => document.querySelector(".play-button-canvas")?.dataset.state);
const waitPlay = (want, timeout = 120000) =>
  until((w) => document.querySelector(".play-button-canvas")?.dataset.state === w, want, timeout);

async function games(world, gameDir) {
  const play = async () => {
    await tap(".play-button-canvas");
    await waitPlay("running");
  };
  await step("game stopped", async () => {
    await play();
    world.game.stopGame(gameDir, 0);
    await waitPlay("idle");
  });
  await step("game crashed", async () => {
    await play();
    world.game.stopGame(gameDir, 1);
    await shown(".cs-overlay");
    await tap(".cs-close-x");
    await gone(".cs-overlay");
    await waitPlay("idle");
  });
  await step("game stopped from Play", async () => {
    await play();
    await tap(".play-button-canvas");
    await waitPlay("idle");
  });
  // A game left running by a failed step ends here.
  if ((await playState().catch(() => "")) === "running") {
    world.game.stopGame(gameDir, 0);
    await waitPlay("idle").catch(() => {});
  }
}

// Every HTTP fake down for OUTAGE_S seconds at the start of each minute;
// `back()` answers, once, whether one ended since it last asked.
function outages(fakes, endAt) {
  let stop = false;
  let count = 0;
  let ended = false;
  const done = (async () => {
    const start = Date.now();
    for (let minute = 0; !stop && start + minute * 60000 < endAt; minute++) {
      while (!stop && Date.now() < start + minute * 60000) await sleep(250);
      if (stop) break;
      await Promise.all(fakes.map((f) => f.down()));
      count++;
      await sleep(OUTAGE_S * 1000);
      await Promise.all(fakes.map((f) => f.up()));
      ended = true;
    }
  })();
  return {
    back: () => {
      const was = ended;
      ended = false;
      return was;
    },
    stop: async () => {
      stop = true;
      await done;
      return count;
    },
  };
}

// After an outage the window works as before it: still signed in (the
// sign-in service was down too), the version it picked shown, the friends
// socket logged in, and the skin editor showing the profile.
async function recovered(world) {
  await step("recovered after outage", async () => {
    await shown(".skin-button:not([disabled])", 60000);
    await until((v) => document.querySelector(".version-selector__text")?.innerText === v, VERSION, 60000);
    await waitFor(() => world.signaling.online().includes(PLAYER.name), { what: "the friends socket logged in", timeout: 60000 });
    await gone(".social-toast", 30000);
    await tap(".skin-button");
    await shown(".skin-editor--in .skin-tile");
    await tap(".skin-editor__close");
    await gone(".skin-editor");
  });
}

// ---- at rest, and what was refused

function networkWatch(cdp) {
  const inflight = new Map();
  const refused = new Map();
  let requests = 0;
  cdp.on("Network.requestWillBeSent", (e) => {
    requests++;
    inflight.set(e.requestId, e.request.url);
  });
  cdp.on("Network.loadingFinished", (e) => inflight.delete(e.requestId));
  cdp.on("Network.loadingFailed", (e) => {
    const url = inflight.get(e.requestId) ?? "?";
    inflight.delete(e.requestId);
    if (/CERT|SSL/i.test(e.errorText)) {
      const key = `${e.errorText} ${url.replace(/[?#].*$/, "")}`;
      refused.set(key, (refused.get(key) ?? 0) + 1);
    }
  });
  return { inflight, refused, requests: () => requests };
}

async function atRest(app, cdp, net) {
  await page.keyboard.press("Escape").catch(() => {});
  await page.mouse.move(0, 0).catch(() => {});
  await step("rest on home", () => nav("Home"));
  await waitFor(() => (playState().then((s) => s !== "running")), { what: "no game running", timeout: 60000 }).catch(() => {});
  // Quiet: nothing in flight for three seconds running.
  let quietSince = Date.now();
  await waitFor(
    () => {
      if (net.inflight.size > 0) quietSince = Date.now();
      return Date.now() - quietSince >= 3000;
    },
    { what: "no request in flight", timeout: 60000, interval: 250 },
  ).catch(() => console.log(`  (still in flight: ${[...net.inflight.values()].slice(0, 5).join(", ")})`));
  await settled(page).catch(() => {});
  await cdp.send("HeapProfiler.collectGarbage");
  await sleep(REST_S * 1000);
  await cdp.send("HeapProfiler.collectGarbage");
  await sleep(2000);
  const heap = await cdp.send("Runtime.getHeapUsage");
  const dom = await cdp.send("Memory.getDOMCounters");
  const procs = pssByProcess(app.child.pid);
  for (const p of procs) p.private = privateKb(p.pid) ?? { kb: 0, byKind: {} };
  return { procs, jsHeapMb: heap.usedSize / 2 ** 20, dom };
}

// Memory by kind of process (renderers summed), in MB: private (and by
// mapping), PSS.
function byKind(procs) {
  const m = new Map();
  for (const p of procs) {
    const e = m.get(p.kind) ?? { priv: 0, pss: 0, n: 0, mappings: {} };
    e.priv += p.private.kb / 1024;
    e.pss += p.pssKb / 1024;
    e.n++;
    for (const [k, kb] of Object.entries(p.private.byKind)) e.mappings[k] = (e.mappings[k] ?? 0) + kb / 1024;
    m.set(p.kind, e);
  }
  return m;
}

// Flags each kind of process whose private memory grew by more than
// TOLERANCE (and a megabyte: a few pages more in a process of one are noise).
function printRest(before, after, minutes) {
  const b = byKind(before.procs);
  const a = byKind(after.procs);
  const none = { priv: 0, pss: 0, n: 0, mappings: {} };
  const mb = (v) => v.toFixed(1).padStart(7);
  const signed = (v, unit = "") => `${v >= 0 ? "+" : ""}${v.toFixed(1)}${unit}`;
  console.log(`Memory at rest per process, before and after ${minutes.toFixed(1)} minutes (MB): private, then PSS`);
  let flagged = 0;
  for (const k of [...new Set([...b.keys(), ...a.keys()])]) {
    const x = b.get(k) ?? none;
    const y = a.get(k) ?? none;
    const count = x.n > 1 || y.n > 1 ? ` (${x.n} -> ${y.n})` : "";
    const change = x.priv > 0 ? y.priv / x.priv - 1 : 0;
    const up = change > TOLERANCE && y.priv - x.priv > 1;
    if (up) flagged++;
    console.log(
      `  ${(k + count).padEnd(44)} ${mb(x.priv)} ${mb(y.priv)} ${signed(change * 100, " %").padStart(9)}${up ? ` << more than ${TOLERANCE * 100} % up` : ""}   PSS ${mb(x.pss)} ${mb(y.pss)}`,
    );
  }
  console.log(`  page's JS heap after GC: ${before.jsHeapMb.toFixed(1)} -> ${after.jsHeapMb.toFixed(1)} MB; DOM nodes ${before.dom.nodes} -> ${after.dom.nodes}, documents ${before.dom.documents} -> ${after.dom.documents}, JS event listeners ${before.dom.jsEventListeners} -> ${after.dom.jsEventListeners}`);
  // What grew, by the mappings that hold it: "heap" is malloc's main arena,
  // "anon" the rest of the anonymous memory (the engine's partitions, V8).
  for (const kind of ["main", "renderer"]) {
    const x = (b.get(kind) ?? none).mappings;
    const y = (a.get(kind) ?? none).mappings;
    const parts = [...new Set([...Object.keys(x), ...Object.keys(y)])].map((k) => `${k} ${(x[k] ?? 0).toFixed(1)} -> ${(y[k] ?? 0).toFixed(1)}`);
    console.log(`  ${kind} private by mapping (MB): ${parts.join(", ")}`);
  }
  return flagged > 0;
}

function printRefused(output, net) {
  const handshakes = (output.match(/handshake failed;[^\n]*/g) ?? []);
  const by = (list) => list.reduce((m, k) => m.set(k, (m.get(k) ?? 0) + 1), new Map());
  const codes = by(handshakes.map((l) => /net_error (-?\d+)/.exec(l)?.[1] ?? "?"));
  const shell = by([...output.matchAll(/\[shell\] refused the certificate of (\S+)/g)].map((m) => m[1]));
  const page = net.refused;
  const refusals = [...shell.values(), ...page.values()].reduce((s, n) => s + n, handshakes.length);
  console.log(`requests by the page: ${net.requests()}`);
  console.log(`engine "handshake failed" lines (connections refused at the handshake): ${handshakes.length}${codes.size ? ` (${[...codes].map(([c, n]) => `net_error ${c}: ${n}`).join(", ")})` : ""}`);
  console.log(`certificates the shell refused: ${[...shell.values()].reduce((s, n) => s + n, 0)}${shell.size ? ` (${[...shell].map(([h, n]) => `${h}: ${n}`).join(", ")})` : ""}`);
  console.log(`page requests failed for their certificate: ${[...page.values()].reduce((s, n) => s + n, 0)}`);
  for (const [k, n] of page) console.log(`    ${n} x ${k}`);
  if (refusals) console.log(`  << ${refusals} connection(s) or request(s) refused for a certificate`);
  return refusals;
}

// ---- the run

const work = fs.mkdtempSync(path.join(os.tmpdir(), "qv-soak-"));
const world = await startWorld(work);
// The signed-in window with this world's fakes beside the sign-in chain's.
const withWorld = (o) => startApp({ ...o, endpoints: { ...o.endpoints, ...world.endpoints }, fakes: [...o.fakes, ...world.fakes] });
const netLog = opt("net-log");
const env = netLog
  ? { QTWEBENGINE_CHROMIUM_FLAGS: `${appEnv({}, 0).QTWEBENGINE_CHROMIUM_FLAGS} --log-net-log=${path.resolve(netLog)} --net-log-capture-mode=Everything` }
  : {};
// The friends socket logs in with the session service's join, as a player's
// does: without it the socket fails its login and reconnects all evening.
const session = await startSignedIn(withWorld, {
  name: "bench-soak",
  ready: ".titlebar",
  env,
  routes: { "POST /session/minecraft/join": { status: 204 } },
});
const { app } = session;
page = app.page;
let flagged = 0;
try {
  console.log(`soak: ${process.env.QUORVANE_BIN ?? "build/quorvane"}, ${MINUTES} min of ${[...only].join(", ")}; load ${load()}`);
  const cdp = await page.target().createCDPSession();
  try {
    await cdp.send("Network.enable");
    const net = networkWatch(cdp);
    const imported = await app.invoke("import_background_from_path", { sourcePath: world.media.picture });
    if (!imported.ok) throw new Error(`import of the picture: ${imported.error}`);
    const instances = await app.invoke("get_game_instances");
    const gameDir = instances.value.instances.find((i) => i.id === instances.value.active_id).path;
    await shown(".play-button-canvas", 60000);
    await until((v) => document.querySelector(".version-selector__text")?.innerText === v, VERSION, 60000);
    await waitFor(() => world.signaling.online().includes(PLAYER.name), { what: "the friends socket logged in", timeout: 60000 });

    let outage = null;
    const cycle = async () => {
      if (outage?.back()) await recovered(world);
      if (only.has("pages")) await pages();
      if (only.has("overlays")) await overlays(app);
      if (only.has("backgrounds")) await backgrounds();
      if (only.has("games")) await games(world, gameDir);
      if (!["pages", "overlays", "backgrounds", "games"].some((a) => only.has(a))) await sleep(1000);
    };
    // One cycle first: what the first use of each screen loads once (the
    // engine's code paged in, caches of a fixed size filled) is no growth.
    await cycle();
    const before = await atRest(app, cdp, net);
    const connectedBefore = world.signaling.connections();
    const startedAt = Date.now();
    const endAt = startedAt + MINUTES * 60000;
    // The sign-in, profile and skin services go down with the rest.
    if (only.has("outages")) outage = outages([...world.fakes, ...session.services.fakes], endAt);
    let cycles = 0;
    while (Date.now() < endAt) {
      await cycle();
      cycles++;
    }
    const outagesDone = outage ? await outage.stop() : 0;
    const minutes = (Date.now() - startedAt) / 60000;
    console.log(`${cycles} cycles in ${minutes.toFixed(1)} min, ${outagesDone} outages of ${OUTAGE_S} s, ${failures} failed steps${failed.size ? ` (${[...failed].map(([k, n]) => `${k}: ${n}`).join(", ")})` : ""}; load ${load()}`);
    console.log(`friends socket connections: ${connectedBefore} by the warm-up's end, ${world.signaling.connections() - connectedBefore} more in the timed cycles`);
    const after = await atRest(app, cdp, net);
    if (printRest(before, after, minutes)) flagged++;
    if (argv.includes("--pressure")) {
      // What the engine would give back if the system asked: its caches.
      await cdp.send("Memory.simulatePressureNotification", { level: "critical" });
      await sleep(5000);
      const procs = pssByProcess(app.child.pid);
      for (const p of procs) p.private = privateKb(p.pid) ?? { kb: 0, byKind: {} };
      const kinds = byKind(procs);
      console.log(`  after a critical memory-pressure notification, private: ${[...kinds].map(([k, e]) => `${k} ${e.priv.toFixed(1)}`).join(", ")} MB`);
    }
    if (printRefused(app.output, net)) flagged++;
  } finally {
    await cdp.detach().catch(() => {});
  }
} finally {
  await session.close();
  await world.close();
  fs.rmSync(work, { recursive: true, force: true });
}
process.exitCode = flagged ? 1 : 0;
