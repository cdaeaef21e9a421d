// The window's own figures, beside their goals (a benchmark, never a test):
//
//   xvfb-run -a -s "-screen 0 1280x800x24" node bench/window_bench.mjs [options]
//
//   first paint  the page's first-contentful-paint after the process start
//                (its start time in /proc), median of --starts starts (5)
//   idle CPU     CPU-seconds over --idle seconds (60) on the home screen at
//                rest, summed over every process of the window (/proc/<pid>/stat),
//                then --page-idle seconds (20) on the mods and settings pages,
//                on home over a still background instead of the built-in
//                video, and minimised
//   video        the home screen at rest with the built-in video for --video
//                seconds (30), beside the floor measured in the same run:
//                ffmpeg decoding that video in real time and scaling it to
//                the window's size (1100x680, BGRA) for as long; the goal is
//                the window within 1.5x of the floor. The window runs as on
//                users' machines without a GPU (the blocklist kept, drawn in
//                software) whatever --gpu-blocklist. --breakdown prints the
//                window's CPU by process and thread
//   memory       PSS summed over the window's process tree (smaps_rollup):
//                on home at rest (--rest seconds, 10, after the first paint),
//                then after visiting every page and the skin editor (signed
//                in against fake services), --rest seconds later
//
// Each figure is printed beside the kept ones of bench/baseline.json (section
// "window", or "window_gpu" without --gpu-blocklist) and flagged when it is
// more than 15 % worse than the newest; --record "<note>" appends this run's
// figures there (newest five kept), to be committed from a quiet machine.
//
// --bin <path> (default build/quorvane, or QUORVANE_BIN), --gpu-blocklist (the
// web engine keeps its GPU blocklist, as on users' machines; by default the
// harness's flags, which ignore it), --only fcp,idle,video,pss, --trace (the
// window's start-up phases, QUORVANE_TRACE_STARTUP, median of the starts, in
// ms since the process started, beside the page's time origin and paint).
//
// The users' setup, as the goals are set for it:
//   xvfb-run -a -s "-screen 0 1280x800x24" node bench/window_bench.mjs --only fcp,pss --gpu-blocklist --trace
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
if (opt("bin")) process.env.QUORVANE_BIN = path.resolve(opt("bin"));
const { startApp } = await import("../tests/e2e/harness.mjs");
const { startSignedIn } = await import("../tests/e2e/skin_services.mjs");
const { pssMb, statOf, tree } = await import("./window_procs.mjs");

const STARTS = Number(opt("starts", 5));
const IDLE_S = Number(opt("idle", 60));
const PAGE_IDLE_S = Number(opt("page-idle", 20));
const REST_S = Number(opt("rest", 10));
const VIDEO_S = Number(opt("video", 30));
const breakdown = argv.includes("--breakdown");
const gpuBlocklist = argv.includes("--gpu-blocklist");
const only = new Set((opt("only", "fcp,idle,video,pss") ?? "").split(","));
const trace = argv.includes("--trace");
const recordNote = opt("record");
const GOALS = { fcpMs: 250, idleCorePct: 1, pssHomeMb: 200, pssMb: 230, videoOverFloor: 1.5 };

// The kept figures (bench/baseline.json), shared with the native benches.
const baselinePath = process.env.QUORVANE_BENCH_BASELINE ?? path.join(here, "baseline.json");
const baselineSection = gpuBlocklist ? "window" : "window_gpu";
const baseline = fs.existsSync(baselinePath) ? JSON.parse(fs.readFileSync(baselinePath, "utf8")) : {};
const tolerance = baseline.tolerance ?? 0.15;
const measured = [];
let regressions = 0;
// Lower is better for every figure.
function keptBeside(figure, value) {
  measured.push([figure, value]);
  const kept = baseline[baselineSection]?.[figure] ?? [];
  if (!kept.length) return "  (no kept figure)";
  const last = kept[kept.length - 1].value;
  const change = value / last - 1;
  const worse = change > tolerance;
  if (worse) regressions++;
  return `  kept ${kept.map((k) => `${k.value} (${k.when})`).join(", ")}  ${change >= 0 ? "+" : ""}${(change * 100).toFixed(0)}%${worse ? "  << WORSE than kept by more than the tolerance" : ""}`;
}
function recordBaseline(note) {
  const when = new Date().toISOString().slice(0, 10);
  const section = (baseline[baselineSection] ??= {});
  for (const [figure, value] of measured) {
    const list = (section[figure] ??= []);
    list.push({ value: Math.round(value * 1000) / 1000, when, note });
    while (list.length > 5) list.shift();
  }
  baseline.tolerance ??= tolerance;
  fs.writeFileSync(baselinePath, JSON.stringify(baseline, null, 2) + "\n");
}

const TICKS = 100; // USER_HZ on Linux
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function cpuTicks(root) {
  const m = new Map();
  for (const pid of tree(root)) {
    const s = statOf(pid);
    if (s) m.set(pid, s.cpuTicks);
  }
  return m;
}

async function idleCpuSeconds(root, seconds) {
  const before = cpuTicks(root);
  await sleep(seconds * 1000);
  const after = cpuTicks(root);
  let ticks = 0;
  for (const [pid, t] of after) ticks += t - (before.get(pid) ?? 0);
  return ticks / TICKS;
}

// CPU-seconds of every thread of the window over the time, by process and
// thread name, the costliest first.
function threadTicks(root) {
  const m = new Map();
  for (const pid of tree(root)) {
    let comm = "?";
    try {
      comm = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").find((a) => a.startsWith("--type=")) ?? "main";
    } catch {
      continue;
    }
    let tids = [];
    try {
      tids = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const text = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const name = text.slice(text.indexOf("(") + 1, text.lastIndexOf(")"));
        const f = text.slice(text.lastIndexOf(")") + 2).split(" ");
        const key = `${pid} ${comm} / ${name}`;
        m.set(`${key}#${tid}`, { key, ticks: Number(f[11]) + Number(f[12]) });
      } catch {
        // gone meanwhile
      }
    }
  }
  return m;
}

function printBreakdown(before, after) {
  const sums = new Map();
  for (const [id, { key, ticks }] of after) sums.set(key, (sums.get(key) ?? 0) + ticks - (before.get(id)?.ticks ?? 0));
  for (const [key, ticks] of [...sums].sort((a, b) => b[1] - a[1]).filter(([, t]) => t > 0).slice(0, 20))
    console.log(`    ${(ticks / TICKS).toFixed(2).padStart(6)} CPU-s  ${key}`);
}

// What decoding the video and scaling it to the window costs at its own
// frame rate, with nothing drawn: the floor for the window showing it.
async function ffmpegFloorSeconds(video, seconds, size) {
  const child = spawn(
    "ffmpeg",
    ["-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i", video, "-vf", `scale=${size}`, "-pix_fmt", "bgra", "-f", "null", "-"],
    { stdio: ["ignore", "ignore", "inherit"] },
  );
  const exited = new Promise((r) => child.on("exit", r));
  try {
    await sleep(1000); // past the start-up (probing, the first frames)
    if (child.exitCode !== null) throw new Error(`ffmpeg ended with ${child.exitCode}`);
    return await idleCpuSeconds(child.pid, seconds);
  } finally {
    child.kill("SIGTERM");
    await exited;
  }
}

// The process's start as wall-clock milliseconds, from /proc: its start in
// clock ticks since boot against the time since boot now (/proc/uptime, the
// same clock; /proc/stat's btime is whole seconds and drifts from it).
function processStartMs(pid) {
  const now = Date.now();
  const uptimeMs = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  return now - uptimeMs + (statOf(pid).startTicks * 1000) / TICKS;
}

// The first paint after the process start; with --trace, every phase the
// window printed and the page's own time origin, on the same clock.
const phaseRuns = [];
async function firstPaintMs() {
  const app = await startApp({ name: "bench-window", gpuBlocklist, env: trace ? { QUORVANE_TRACE_STARTUP: "1" } : {} });
  try {
    const start = processStartMs(app.child.pid);
    const paint = await app.firstPaint();
    if (trace) {
      const phases = new Map();
      for (const l of app.output.split("\n")) {
        const m = /^\[trace\]\s+([\d.]+) (.*)$/.exec(l);
        if (m && !phases.has(m[2])) phases.set(m[2], Number(m[1]));
      }
      phases.set("page time origin", paint.navigatedAt - start);
      phases.set("first contentful paint", paint.paintedAt - start);
      phaseRuns.push(phases);
    }
    return paint.paintedAt - start;
  } finally {
    await app.close();
  }
}

function printPhases() {
  const names = [...phaseRuns[0].keys()];
  console.log(`  start-up phases, median of ${phaseRuns.length} starts (ms since the process started):`);
  const rows = names.map((n) => [n, median(phaseRuns.map((p) => p.get(n)).filter((v) => v !== undefined))]);
  rows.sort((a, b) => a[1] - b[1]);
  for (const [n, v] of rows) console.log(`    ${v.toFixed(1).padStart(8)}  ${n}`);
}

const nav = (app, n) => app.page.$$eval(".bottom-nav__item", (items, i) => items[i].click(), n);
async function atRest(app, ms = 8000) {
  await sleep(ms);
}

const uptime = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const report = [];
const line = (label, value, goal, unit, figure) => {
  const text = `${label.padEnd(44)} ${value.toFixed(unit === "ms" || unit === "MB" ? 0 : 3).padStart(8)} ${unit.padEnd(6)} goal ${goal} ${unit}${figure ? keptBeside(figure, value) : ""}`;
  report.push(text);
  console.log(text);
};

console.log(`window bench: ${process.env.QUORVANE_BIN ?? "build/quorvane"}${gpuBlocklist ? " (GPU blocklist kept)" : ""}; load ${uptime()}`);

if (only.has("fcp")) {
  const runs = [];
  for (let i = 0; i < STARTS; i++) runs.push(await firstPaintMs());
  console.log(`  first paint runs: ${runs.map((r) => Math.round(r)).join(", ")} ms`);
  if (trace) printPhases();
  line(`first contentful paint (median of ${STARTS})`, median(runs), `<= ${GOALS.fcpMs}`, "ms", "fcp_ms");
}

if (only.has("idle")) {
  const app = await startApp({ name: "bench-window", gpuBlocklist });
  try {
    await app.page.waitForSelector(".play-button-canvas");
    await atRest(app, 5000);
    const home = await idleCpuSeconds(app.child.pid, IDLE_S);
    line(`idle CPU, home, ${IDLE_S} s (CPU-s)`, home, `<= ${(IDLE_S * GOALS.idleCorePct) / 100}`, "CPU-s", "idle_home_cpu_s");
    for (const [name, n] of [["mods", 1], ["settings", 2]]) {
      await nav(app, n);
      await atRest(app);
      const s = await idleCpuSeconds(app.child.pid, PAGE_IDLE_S);
      line(`idle CPU, ${name}, ${PAGE_IDLE_S} s (CPU-s)`, s, `<= ${(PAGE_IDLE_S * GOALS.idleCorePct) / 100}`, "CPU-s");
    }
    await nav(app, 0);
    // The same home screen over a still background: what the window costs
    // when nothing on it moves (the lines above include the background
    // video, which plays while the window is shown and focused).
    const settings = (await app.invoke("get_settings")).value;
    await app.invoke("save_settings", { settings: { ...settings, background_mode: "classic" } });
    await app.page.reload();
    await app.page.waitForSelector(".play-button-canvas");
    await atRest(app);
    const still = await idleCpuSeconds(app.child.pid, PAGE_IDLE_S);
    line(`idle CPU, home, still background, ${PAGE_IDLE_S} s`, still, `<= ${(PAGE_IDLE_S * GOALS.idleCorePct) / 100}`, "CPU-s");
    await app.invoke("plugin:window|minimize", { label: "main" });
    await atRest(app);
    const minimised = await idleCpuSeconds(app.child.pid, PAGE_IDLE_S);
    line(`idle CPU, minimised, ${PAGE_IDLE_S} s (CPU-s)`, minimised, `<= ${(PAGE_IDLE_S * GOALS.idleCorePct) / 100}`, "CPU-s");
  } finally {
    await app.close();
  }
}

if (only.has("video")) {
  // As users without a GPU get the window (the blocklist kept: drawn in
  // software), whatever --gpu-blocklist says for the other figures.
  const app = await startApp({ name: "bench-window", gpuBlocklist: true });
  try {
    await app.page.waitForSelector(".play-button-canvas");
    await app.page.waitForSelector(".video-background--ready .video-background__layer--visible", { timeout: 30000 });
    await atRest(app, 5000);
    const size = await app.page.evaluate(() => `${window.innerWidth}:${window.innerHeight}`);
    const before = breakdown ? threadTicks(app.child.pid) : null;
    const window = await idleCpuSeconds(app.child.pid, VIDEO_S);
    if (breakdown) printBreakdown(before, threadTicks(app.child.pid));
    const floor = await ffmpegFloorSeconds(path.join(here, "../frontend/public/videos/Default.mp4"), VIDEO_S, size);
    line(`ffmpeg floor, default video at ${size.replace(":", "x")}, ${VIDEO_S} s`, floor, "-", "CPU-s");
    line(`window, home, default video, ${VIDEO_S} s (CPU-s)`, window, `<= ${(floor * GOALS.videoOverFloor).toFixed(3)}`, "CPU-s");
    line(`window / floor, default video`, window / floor, `<= ${GOALS.videoOverFloor}`, "x", "video_over_floor");
    console.log(`  window / floor: ${(window / floor).toFixed(2)}x (goal <= ${GOALS.videoOverFloor}x); load ${uptime()}`);
  } finally {
    await app.close();
  }
}

if (only.has("pss")) {
  const session = await startSignedIn(startApp, { name: "bench-window", gpuBlocklist });
  const { app } = session;
  try {
    await app.page.waitForSelector(".play-button-canvas");
    await sleep(REST_S * 1000);
    line(`PSS of the window on home, ${REST_S} s at rest`, pssMb(app.child.pid), `<= ${GOALS.pssHomeMb}`, "MB", "pss_home_mb");
    for (const n of [1, 2, 0]) {
      await nav(app, n);
      await atRest(app, 2000);
    }
    await app.click(".skin-button");
    await app.page.waitForSelector(".skin-editor--in .skin-tile", { timeout: 30000 });
    await atRest(app, 3000);
    // A social toast stands top-right over the editor's close button until
    // its lifetime ends.
    await app.page.waitForFunction(() => !document.querySelector(".social-toast"), { timeout: 30000 });
    await app.click(".skin-editor__close");
    await app.page.waitForFunction(() => !document.querySelector(".skin-editor"), { timeout: 15000 });
    await sleep(REST_S * 1000);
    line(`PSS of the window after every page, ${REST_S} s at rest`, pssMb(app.child.pid), `<= ${GOALS.pssMb}`, "MB", "pss_every_page_mb");
  } finally {
    await session.close();
  }
}
console.log(`load at the end: ${uptime()}`);
console.log(`kept figures: ${baselinePath} [${baselineSection}]${regressions ? `; ${regressions} figure(s) more than ${Math.round(tolerance * 100)} % worse than kept` : ""}`);
if (recordNote) recordBaseline(recordNote);
