// Starts the real launcher with a throw-away home and drives its page over
// the DevTools protocol.
//
// Screens are tested through `startApp(options)`:
//
//   import { startApp } from "./harness.mjs";
//   import { startFake } from "./fakes.mjs";
//   const api = await startFake({ hosts: ["api.modrinth.com"], routes: { "GET /v2/search": { json } } });
//   const app = await startApp({ endpoints: { modrinth_api_base: api.origin }, fakes: [api] });
//   await app.click("[data-testid=nav-mods]");
//   await app.type("input[name=query]", "sodium");
//   assert.equal(await app.text("[data-testid=result-count]"), "1");
//   await app.screenshot("mods");      // build/e2e-screens/<test file>/02-mods.png
//   await app.close();
//
// startApp makes a temporary home (HOME and the XDG folders), writes the
// endpoints override (QUORVANE_ENDPOINTS) from `endpoints` plus each fake's
// `resolve` entries and the fakes' CA as `ca_file` (so the page and the native
// side reach the fakes under the services' real names over real TLS), starts
// build/quorvane with DevTools on a free port, waits for `ready` (default: the
// app has rendered into #root) and saves "01-start". Options: `name` (the
// screenshot folder; default the test file's name), `args` (program
// arguments), `env` (extra environment), `ready` (a selector), `home` (dirs
// of makeHome() to reuse, e.g. for a second start), `keepHome` (close()
// leaves it; QV_E2E_KEEP=1 keeps every home and prints the app's output),
// `bin` (another copy of the binary to start), `gpuBlocklist` (by default
// true: the web engine keeps its GPU blocklist, so under Xvfb's software GL
// the window runs as users without a GPU get it: the GPU off, drawn in
// software, no WebGL; false ignores the list, so WebGL works on the software
// GL, for the tests of the 3-D skin view).
//
// The app: `page`, `browser`, `child`, `dirs`, `env`, `output` (stdout and
// stderr so far); waitFor(selector) (visible), click, type (appends, as a
// user types; {clear: true} empties the field first), text (innerText),
// texts (of all matches), exists, waitForText(selector, string | RegExp),
// invoke(command, args) -> {ok, value} | {ok: false, error}, screenshot(name)
// -> the file's path (the window as the X screen shows it, so with what the
// window draws under the page), screenPixels() -> {width, height, rgb} of
// the window on the X screen (null when it is not shown), firstPaint() -> the first-contentful-paint against the
// process start, close(). Screenshots are for people to look at in review;
// nothing compares them.
//
// The lower-level pieces (makeHome, appEnv, spawnApp, attach, stopApp) stay
// for tests that need their own arrangement.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { sharedCa } from "./fakes.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const require = createRequire(path.join(repo, "frontend", "package.json"));
const puppeteer = require("puppeteer-core");

export const BIN = process.env.QUORVANE_BIN ?? path.join(repo, "build", "quorvane");

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A fresh home with its XDG folders, all under one temporary folder.
export function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "qv-e2e-"));
  const home = path.join(root, "home");
  const dirs = {
    root,
    home,
    data: path.join(home, ".local", "share"),
    cache: path.join(home, ".cache"),
    config: path.join(home, ".config"),
    runtime: path.join(root, "runtime"),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  dirs.appData = path.join(dirs.data, "KEVO");
  return dirs;
}

// A fresh home signed in as `username`, its tokens valid for years (no
// refresh is tried before the friends login).
export function signedInHome(username, id = "0123456789abcdef0123456789abcdef") {
  const home = makeHome();
  fs.mkdirSync(home.appData, { recursive: true, mode: 0o700 });
  const account = { id, username, msa_refresh_token: "msa", mc_access_token: `token-${username}`, mc_refresh_token: "mc", expires_at: 4102444800 };
  fs.writeFileSync(path.join(home.appData, "accounts.json"), JSON.stringify({ active_account_id: id, accounts: [account] }), { mode: 0o600 });
  return home;
}

export function appEnv(dirs, cdpPort, { gpuBlocklist = true } = {}) {
  return {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime,
    QTWEBENGINE_REMOTE_DEBUGGING: String(cdpPort),
    QTWEBENGINE_CHROMIUM_FLAGS: `${gpuBlocklist ? "" : "--ignore-gpu-blocklist "}--disable-background-networking --disable-component-update`,
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    // Launchers under test share no port: the LAN IPC server and the guest
    // relay take free ones unless a test names its own.
    QUORVANE_IPC_PORT: "0",
    QUORVANE_GUEST_PORT: "0",
  };
}

// Spawns the binary (or another copy of it, `bin`) with these arguments and
// environment; the child carries `output` and the `exited` promise.
export function spawnApp(args, env, bin = BIN) {
  const child = spawn(bin, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  child.output = "";
  child.stdout.on("data", (d) => (child.output += d));
  child.stderr.on("data", (d) => (child.output += d));
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  // Never leave a window behind when the test runner itself ends early.
  const reap = () => child.exitCode === null && child.signalCode === null && child.kill("SIGKILL");
  process.on("exit", reap);
  child.on("exit", () => process.off("exit", reap));
  return child;
}

export async function waitFor(fn, { timeout = 30000, interval = 100, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ""}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Waits until the page (or the first match of `selector` and what is
// inside it) has come to rest: no finite CSS animation or transition still
// runs and the element's box stands still across two frames. Endless
// animations (spinners) do not count. With `text`, the element is the first
// match whose text includes it; with `around`, animations of the elements
// around it (a menu or sheet sliding in) count too, and nothing elsewhere on
// the page does: a press waits for its own target only.
export async function settled(page, selector = null, { timeout = 30000, text, around = false } = {}) {
  await page.waitForFunction(
    async (sel, t, withAround) => {
      const root = sel ? [...document.querySelectorAll(sel)].find((e) => t == null || e.textContent.includes(t)) : document.documentElement;
      if (!root) return false;
      const finite = (a) => (a.playState === "running" || a.pending) && a.effect?.getTiming().iterations !== Infinity;
      if (root.getAnimations({ subtree: true }).some(finite)) return false;
      if (withAround) for (let p = root.parentElement; p; p = p.parentElement) if (p.getAnimations().some(finite)) return false;
      const box = () => JSON.stringify(root.getBoundingClientRect());
      const before = box();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return root.isConnected && box() === before;
    },
    { timeout, polling: 50 },
    selector,
    text ?? null,
    around,
  );
}

// Hovers `selector` until `shown` is visible. The pointer leaves and comes
// back on each try, so an element that was replaced or moved under a resting
// pointer still gets its enter event.
export async function hoverUntil(page, selector, shown, { timeout = 30000 } = {}) {
  return waitFor(
    async () => {
      await settled(page, selector);
      await page.mouse.move(0, 0);
      await page.hover(selector);
      return page.waitForSelector(shown, { visible: true, timeout: 3000 }).catch(() => null);
    },
    { timeout, interval: 0, what: `${shown} while hovering ${selector}` },
  );
}

// Clicks until `done` holds: a click can land while its target still
// settles on a busy machine, so it is given again every `interval` until its
// effect shows.
export async function clickUntil(click, done, { timeout = 90000, interval = 3000, what = "the click's effect" } = {}) {
  return waitFor(
    async () => {
      if (await done()) return true;
      await click().catch(() => {});
      return false;
    },
    { timeout, interval, what },
  );
}

// Whether the engine draws its own clear button (the cancel button inside
// the first `input[type=search]` matching `selector`): a field that has a
// clear button of the page's own must hide it, or it shows two. The button
// lives in the engine's shadow tree, which only the DevTools protocol sees.
export async function engineClearShown(page, selector) {
  const cdp = await page.target().createCDPSession();
  try {
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1, pierce: true });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    if (!nodeId) throw new Error(`no element for ${selector}`);
    const find = (n, inside) => {
      const here = inside || n.nodeId === nodeId;
      if (here && n.attributes?.includes("-webkit-search-cancel-button")) return n;
      for (const c of [...(n.children ?? []), ...(n.shadowRoots ?? [])]) {
        const hit = find(c, here);
        if (hit) return hit;
      }
      return null;
    };
    const button = find(root, false);
    if (!button) throw new Error(`${selector} has no search cancel button: not a search field`);
    const { computedStyle } = await cdp.send("CSS.getComputedStyleForNode", { nodeId: button.nodeId });
    const css = Object.fromEntries(computedStyle.map((p) => [p.name, p.value]));
    return css.display !== "none" && css.visibility !== "hidden" && css.opacity !== "0";
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// Puts the page back at rest after a test, passed or failed, so the next one
// starts from a clean state: open menus and popups closed (Escape), the
// pointer parked at the window's corner, text selection and focus dropped.
export async function resetPage(page) {
  if (!page || page.isClosed()) return;
  for (let i = 0; i < 3; i++) await page.keyboard.press("Escape").catch(() => {});
  await page.mouse.move(0, 0).catch(() => {});
  await page
    .evaluate(() => {
      getSelection()?.removeAllRanges();
      if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
    })
    .catch(() => {});
}

// How long each step of a start may take. On a machine with every core busy
// the web engine alone has taken over 30 s to open its DevTools endpoint; a
// launcher that ends meanwhile fails the start at once (see startApp).
const START_PATIENCE_MS = 120000;

// Connects to the running app and returns its main page once the front end
// has rendered.
export async function attach(cdpPort, ready = "#root .titlebar") {
  const browserURL = `http://127.0.0.1:${cdpPort}`;
  await waitFor(async () => (await fetch(`${browserURL}/json/version`)).ok, { what: "the DevTools endpoint", timeout: START_PATIENCE_MS });
  const browser = await puppeteer.connect({ browserURL, defaultViewport: null });
  const page = await waitFor(
    async () => (await browser.pages()).find((p) => p.url().startsWith("app://localhost/")),
    { what: "the app page", timeout: START_PATIENCE_MS },
  );
  await page.waitForSelector(ready, { timeout: START_PATIENCE_MS });
  return { browser, page };
}

export async function stopApp(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  const killer = setTimeout(() => child.kill("SIGKILL"), 10000);
  await child.exited;
  clearTimeout(killer);
}

// A 1 x 1 PNG.
// Shows an app toast over whatever is open and answers what the window shows
// at the toast's centre: "toast" when the toast is drawn on top, else the
// class of the element that covers it.
export async function toastOnTop(page, text = "Layer check") {
  // A toast stays six seconds: on a busy machine it can be leaving, or gone,
  // by the time it has come to rest and is looked at. Then it is shown again.
  for (let attempt = 0; attempt < 5; attempt++) {
    await page.evaluate((t) => window.__QUORVANE_INTERNALS__.showToast(t, 6000), text);
    const toast = await page.waitForFunction(
      (t) => [...document.querySelectorAll(".app-toast")].find((e) => e.textContent.includes(t) && e.getBoundingClientRect().height > 0),
      { timeout: 10000 },
      text,
    );
    const rested = await settled(page, ".app-toast", { text }).then(() => true, () => false);
    const onTop = await toast.evaluate((el) => {
      if (!el.isConnected || el.classList.contains("app-toast--out")) return null;
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit && el.contains(hit) ? "toast" : String(hit?.className ?? "nothing");
    });
    // The toast takes clicks: the test goes on once it has left.
    await page.waitForFunction(
      (t) => ![...document.querySelectorAll(".app-toast")].some((e) => e.textContent.includes(t)),
      { timeout: 30000 },
      text,
    );
    if (rested && onTop !== null) return onTop;
  }
  throw new Error(`the toast "${text}" left before it could be looked at, five times`);
}

// Every overlay of the window: the backdrops that dim the whole window under
// a dialog, and the dialogs, panels, menus, popovers and toasts themselves.
export const BACKDROP_SELECTORS = [
  ".chat-overlay", ".skin-editor__backdrop", ".version-picker__backdrop", ".cs-overlay", ".launch-log-overlay",
];
export const PANEL_SELECTORS = [
  ".chat-panel", ".chat-sheet", ".chat-context", ".chat-thread__more-menu", ".chat-mention-menu", ".chat-invite__dropdown",
  ".friends-menu--open .friends-menu__panel", ".friends-more__menu", ".mods-share-menu", ".social-toast", ".account-menu--open", ".app-toast",
  ".skin-editor__panel", ".skin-editor__save-bar", ".skin-editor__context-menu", ".bg-settings__context-menu",
  ".version-picker__panel", ".version-picker__dropdown", ".cs-panel", ".cs-mod-menu", ".launch-log-window",
  ".update-overlay", ".update-notifier__card", ".settings-panel", ".modpack-switcher__dropdown", ".performance-toggle__tooltip",
  ".mod-context-menu", ".mod-context-menu__submenu", ".mod-detail", ".mod-detail__target-dropdown", ".mod-detail__action-tooltip",
  ".mod-detail__version-popover", ".installed-mods__toast", ".root-error__panel",
];

// The shown overlays whose background is thinner than its least alpha
// (`backdrop` for the backdrops, `panel` for the rest), each as
// {selector, alpha}, and how many were looked at.
export function thinOverlays(page, { backdrop = 0.9, panel = 0.95 } = {}) {
  const rules = [...BACKDROP_SELECTORS.map((s) => [s, backdrop]), ...PANEL_SELECTORS.map((s) => [s, panel])];
  return page.evaluate((list) => {
    const alphaOf = (css) => {
      const m = /rgba?\(([^)]*)\)/.exec(css);
      if (!m) return 0;
      const parts = m[1].split(/[\s,/]+/).filter(Boolean);
      return parts.length > 3 ? Number(parts[3]) : 1;
    };
    const thin = [];
    let seen = 0;
    for (const [selector, least] of list) {
      for (const el of document.querySelectorAll(selector)) {
        const css = getComputedStyle(el);
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0 || css.visibility === "hidden" || css.display === "none") continue;
        seen++;
        const alpha = alphaOf(css.backgroundColor);
        if (alpha < least) thin.push({ selector, alpha });
      }
    }
    return { seen, thin };
  }, rules);
}

export const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

// Where screenshots go: QV_E2E_SCREENS, else e2e-screens beside the binary
// (the build folder).
export const SCREENS_DIR = process.env.QV_E2E_SCREENS ?? path.join(path.dirname(BIN), "e2e-screens");

// Screens are numbered per folder in the order they are taken, across every
// app of the test file; a folder is emptied of an earlier run's screens on its
// first use.
const shotCounters = new Map();
function nextShot(dir) {
  if (!shotCounters.has(dir)) {
    fs.rmSync(dir, { recursive: true, force: true });
    shotCounters.set(dir, 0);
  }
  fs.mkdirSync(dir, { recursive: true });
  shotCounters.set(dir, shotCounters.get(dir) + 1);
  return shotCounters.get(dir);
}

function testName() {
  const script = process.argv[1] ? path.basename(process.argv[1]) : "e2e";
  return script.replace(/\.test\.m?js$/, "").replace(/\.m?js$/, "");
}

// The endpoints override for these fakes: their resolve entries and, when one
// serves TLS, the CA the harness's fakes are issued from. Keys of `endpoints`
// win; its own `resolve` entries come after the fakes'.
export function endpointsFor(endpoints = {}, fakes = []) {
  const out = { ...endpoints };
  const resolve = [...fakes.flatMap((f) => f.resolve ?? []), ...(endpoints.resolve ?? [])];
  if (resolve.length) out.resolve = resolve;
  if (out.ca_file === undefined && fakes.some((f) => f.tls)) out.ca_file = sharedCa().certFile;
  return out;
}

// The launcher under test, with a temporary home and fakes behind it (see the
// top of this file). `startApp(args, env)` (an array first) is the older
// form: it only spawns the binary and returns the child (not a promise),
// like spawnApp.
export function startApp(options = {}, legacyEnv) {
  if (Array.isArray(options)) return spawnApp(options, legacyEnv);
  return launch(options);
}

async function launch(options) {
  const {
    name = testName(),
    endpoints = {},
    fakes = [],
    args = [],
    env: extraEnv = {},
    ready = "#root > *",
    home,
    keepHome = false,
    bin = BIN,
    gpuBlocklist = true,
  } = options;
  const dirs = home ?? makeHome();
  const cdpPort = await freePort();
  const env = { ...appEnv(dirs, cdpPort, { gpuBlocklist }), ...extraEnv };
  const override = endpointsFor(endpoints, fakes);
  if (Object.keys(override).length) {
    const file = path.join(dirs.root, `endpoints-${cdpPort}.json`);
    fs.writeFileSync(file, JSON.stringify(override, null, 2));
    env.QUORVANE_ENDPOINTS = file;
  }
  const spawnedAt = Date.now();
  const child = spawnApp(args, env, bin);
  const app = new App({ name, dirs, env, child, spawnedAt, keepHome: keepHome || Boolean(home) });
  try {
    const died = child.exited.then(({ code, signal }) => {
      throw new Error(`the launcher ended before it was ready (code ${code}, signal ${signal}):\n${child.output}`);
    });
    died.catch(() => {});  // an ordinary end later is no failure
    ({ browser: app.browser, page: app.page } = await Promise.race([attach(cdpPort, ready), died]));
    await app.screenshot("start");
  } catch (e) {
    await app.close();
    throw e;
  }
  return app;
}

// One frame of the X screen's rectangle `r` through ffmpeg, with the output
// options `out`; stdout's bytes, or null when it could not be read.
function x11grab(r, out) {
  return new Promise((resolve) => {
    const child = spawn(
      "ffmpeg",
      ["-nostdin", "-loglevel", "error", "-f", "x11grab", "-video_size", `${r.width}x${r.height}`, "-i", `${process.env.DISPLAY}+${r.x},${r.y}`, "-frames:v", "1", ...out],
      { stdio: ["ignore", "pipe", "ignore"] },
    );
    const chunks = [];
    child.stdout.on("data", (c) => chunks.push(c));
    child.on("error", () => resolve(null));
    child.on("close", (code) => resolve(code === 0 ? Buffer.concat(chunks) : null));
  });
}

// The windows this test process has open: with more than one, they lie on
// top of each other on the one X screen, so the screen no longer tells
// which window shows.
const liveApps = new Set();

export class App {
  constructor({ name, dirs, env, child, spawnedAt, keepHome }) {
    Object.assign(this, { name, dirs, env, child, spawnedAt, keepHome });
    this.browser = null;
    this.page = null;
    this.screensDir = path.join(SCREENS_DIR, name);
    liveApps.add(this);
  }

  get output() {
    return this.child.output;
  }

  // The element once it is visible.
  async waitFor(selector, { timeout = 15000, visible = true } = {}) {
    const el = await this.page.waitForSelector(selector, { timeout, visible });
    if (!el) throw new Error(`no element for ${selector}`);
    return el;
  }

  async exists(selector) {
    return (await this.page.$(selector)) !== null;
  }

  async click(selector, options) {
    const el = await this.waitFor(selector, options);
    await el.click();
  }

  // Focuses the field with the caret at its end (or everything selected
  // and deleted, with `clear`) and types key by key.
  async type(selector, text, { clear = false, ...options } = {}) {
    const el = await this.waitFor(selector, options);
    await el.evaluate((node, selectAll) => {
      node.focus();
      if (typeof node.value === "string") {
        if (selectAll) node.select?.();
        else if (typeof node.setSelectionRange === "function") {
          try {
            node.setSelectionRange(node.value.length, node.value.length);
          } catch {
            // fields such as type=email have no caret to place
          }
        }
      } else if (node.isContentEditable) {
        const range = document.createRange();
        range.selectNodeContents(node);
        if (!selectAll) range.collapse(false);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
      }
    }, clear);
    if (clear) await this.page.keyboard.press("Backspace");
    await this.page.keyboard.type(text);
  }

  async text(selector, options) {
    const el = await this.waitFor(selector, options);
    return el.evaluate((node) => node.innerText);
  }

  async texts(selector) {
    return this.page.$$eval(selector, (nodes) => nodes.map((n) => n.innerText));
  }

  // Waits until the element's text equals `expected` (a string) or matches it
  // (a RegExp); returns the text.
  async waitForText(selector, expected, { timeout = 15000 } = {}) {
    const isRegExp = expected instanceof RegExp;
    const want = isRegExp ? [expected.source, expected.flags] : expected;
    try {
      const handle = await this.page.waitForFunction(
        (sel, w, re) => {
          const text = document.querySelector(sel)?.innerText;
          if (text === undefined) return false;
          return (re ? new RegExp(w[0], w[1]).test(text) : text === w) && text;
        },
        { timeout },
        selector,
        want,
        isRegExp,
      );
      return handle.jsonValue();
    } catch (e) {
      const now = await this.page.$eval(selector, (n) => n.innerText).catch(() => "(no element)");
      throw new Error(`${selector}: waited for ${expected}, the text is ${JSON.stringify(now)} (${e.message})`);
    }
  }

  invoke(command, args = {}) {
    return this.page.evaluate(
      (c, a) =>
        window.__QUORVANE_INTERNALS__.invoke(c, a).then(
          (value) => ({ ok: true, value }),
          (error) => ({ ok: false, error: String(error) }),
        ),
      command,
      args,
    );
  }

  // The main window's place on the X screen, while it is shown there alone.
  async windowRect() {
    if (!process.env.DISPLAY || liveApps.size !== 1) return null;
    const [minimised, pos, size] = await Promise.all([
      this.invoke("plugin:window|is_minimized", { label: "main" }),
      this.invoke("plugin:window|inner_position", { label: "main" }),
      this.invoke("plugin:window|inner_size", { label: "main" }),
    ]);
    if (!minimised.ok || minimised.value || !pos.ok || !size.ok) return null;
    return { ...pos.value, ...size.value };
  }

  // The window as the screen shows it: the page and what the window draws
  // under it (the background video drawn natively); raw RGB rows, or null
  // where there is no X screen to read or the window is not on it.
  async screenPixels() {
    const r = await this.windowRect();
    if (!r) return null;
    const rgb = await x11grab(r, ["-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
    return rgb && rgb.length === r.width * r.height * 3 ? { width: r.width, height: r.height, rgb } : null;
  }

  // Saves the window as build/e2e-screens/<name>/<NN>-<screen>.png: as the
  // screen shows it where it can, else as the page draws it.
  async screenshot(screen) {
    const safe = String(screen).replace(/[^A-Za-z0-9._-]+/g, "-");
    const number = String(nextShot(this.screensDir)).padStart(2, "0");
    const file = path.join(this.screensDir, `${number}-${safe}.png`);
    const r = await this.windowRect().catch(() => null);
    if (r && (await x11grab(r, ["-y", file]))) return file;
    // The page alone: where it lets the window's own drawing through, the
    // window's base colour stands in for it. Laid over it in the background:
    // the test goes on at once (the picture is for people, nothing reads it).
    const page = `${file}.page.png`;
    await this.page.screenshot({ path: page, omitBackground: true });
    const flatten = spawn(
      "ffmpeg",
      ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0x1a3d56", "-i", page, "-filter_complex", "[0][1]scale2ref[bg][fg];[bg][fg]overlay=format=auto", "-frames:v", "1", file],
      { stdio: "ignore" },
    );
    const settle = (flat) => {
      try {
        if (flat) fs.rmSync(page, { force: true });
        else fs.renameSync(page, file);
      } catch {
        // the folder went with its test
      }
    };
    flatten.on("error", () => settle(false));
    flatten.on("close", (code) => settle(code === 0));
    return file;
  }

  // The page's first-contentful-paint and the spawn of the process, both as
  // wall-clock milliseconds; `sinceStart` is their difference.
  async firstPaint({ timeout = 15000 } = {}) {
    const paint = await this.page.waitForFunction(
      () => {
        const e = performance.getEntriesByName("first-contentful-paint")[0];
        return e && { navigation: performance.timeOrigin, paint: performance.timeOrigin + e.startTime };
      },
      { timeout },
    );
    const at = await paint.jsonValue();
    return {
      spawnedAt: this.spawnedAt,
      navigatedAt: at.navigation,
      paintedAt: at.paint,
      sinceStart: at.paint - this.spawnedAt,
    };
  }

  async close() {
    liveApps.delete(this);
    try {
      this.browser?.disconnect();
    } catch {
      // already gone with the process
    }
    this.browser = null;
    await stopApp(this.child);
    if (process.env.QV_E2E_KEEP) console.log(this.dirs.root, this.child.output);
    else if (!this.keepHome) fs.rmSync(this.dirs.root, { recursive: true, force: true });
  }
}
