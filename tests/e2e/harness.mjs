// Starts the real launcher with a throw-away home and drives its page over
// the DevTools protocol.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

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

export function appEnv(dirs, cdpPort) {
  return {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime,
    QTWEBENGINE_REMOTE_DEBUGGING: String(cdpPort),
    QTWEBENGINE_CHROMIUM_FLAGS: "--ignore-gpu-blocklist --disable-background-networking --disable-component-update",
    QTWEBENGINE_DISABLE_SANDBOX: "1",
  };
}

export function startApp(args, env, bin = BIN) {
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

// Connects to the running app and returns its main page once the front end
// has rendered.
export async function attach(cdpPort) {
  const browserURL = `http://127.0.0.1:${cdpPort}`;
  await waitFor(async () => (await fetch(`${browserURL}/json/version`)).ok, { what: "the DevTools endpoint" });
  const browser = await puppeteer.connect({ browserURL, defaultViewport: null });
  const page = await waitFor(
    async () => (await browser.pages()).find((p) => p.url().startsWith("app://localhost/")),
    { what: "the app page" },
  );
  await page.waitForSelector("[data-testid=settings-panel]", { timeout: 30000 });
  return { browser, page };
}

export async function stopApp(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  const killer = setTimeout(() => child.kill("SIGKILL"), 10000);
  await child.exited;
  clearTimeout(killer);
}

// A 1 x 1 PNG.
export const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);
