import { describe, expect, it, vi } from "vitest";
import type { LaunchProgress } from "./launchApi";
import { parseCrashReport } from "./launchApi";
import { mergeRuntime, appendLines } from "./launchLog";
import { NO_MODS, type LaunchMods } from "./launchMods";
import { LaunchSequence, type CrashScreenProps, type LaunchSequenceDeps } from "./launchSequence";

const REPORT = {
  message: "Java exited during Minecraft startup (code 1).",
  logs: ["line 1", "[ERROR] Java exited during Minecraft startup (code 1)."],
  analysis: { title: "Out of memory", detail: "d", suggestions: [], action: { type: "IncreaseRam" } },
  version_id: "1.21.4",
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

function harness(over: Partial<LaunchSequenceDeps> = {}, mods: Partial<LaunchMods> = {}) {
  const shown: [string, number][] = [];
  const events: string[] = [];
  const crashes: CrashScreenProps[] = [];
  const recorded: [string, number, boolean][] = [];
  let progress: ((p: LaunchProgress) => void) | null = null;
  let modsProgress: ((p: LaunchProgress) => void) | null = null;
  let now = 1_000_000;
  const launch = deferred<unknown>();
  const deps: LaunchSequenceDeps = {
    activeAccountId: () => "acc",
    waitUntilReady: async () => ({ id: "1.21.4", type: "release", releaseTime: "" }),
    mods: () => ({ ...NO_MODS, ...mods }),
    button: () => ({
      updateProgress: (m, v) => shown.push([m, v]),
      reset: () => events.push("reset"),
      triggerPlay: () => events.push("play"),
    }),
    setPlaybackBoost: (on) => events.push(`boost:${on}`),
    launchMinecraft: vi.fn(() => {
      events.push("launch");
      return launch.promise;
    }),
    killMinecraft: vi.fn(async () => events.push("kill")),
    onLaunchProgress: async (h) => {
      progress = h;
      return () => {
        events.push("progress-off");
        progress = null;
      };
    },
    onModsProgress: async (h) => {
      modsProgress = h;
      return () => (modsProgress = null);
    },
    flushSettings: async () => void events.push("flush"),
    recordLaunchDuration: (k, s, d) => recorded.push([k, s, d]),
    openCrashScreen: (p) => crashes.push(p),
    closeCrashScreen: () => events.push("close-crash"),
    now: () => now,
    ...over,
  };
  return {
    seq: new LaunchSequence(deps),
    deps,
    shown,
    events,
    crashes,
    recorded,
    launch,
    progress: (p: LaunchProgress) => progress?.(p),
    modsProgress: (p: LaunchProgress) => modsProgress?.(p),
    advance: (ms: number) => (now += ms),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("launch sequence", () => {
  it("runs once for two quick presses and records the start time with the download mark", async () => {
    const h = harness();
    const first = h.seq.start();
    void h.seq.start();
    await flush();
    expect(h.deps.launchMinecraft).toHaveBeenCalledTimes(1);
    expect(h.deps.launchMinecraft).toHaveBeenCalledWith("acc", "1.21.4", null);
    expect(h.events.indexOf("flush")).toBeLessThan(h.events.indexOf("launch"));
    h.progress({ message: "Downloading Minecraft 1.21.4.jar...", progress: 0.2 });
    h.advance(12_500);
    h.launch.resolve(null);
    await first;
    expect(h.shown.map(([m]) => m)).toEqual([
      "Loading Minecraft versions…",
      "Checking mod compatibility…",
      "Verifying mods…",
      "Starting launcher…",
      "Downloading Minecraft 1.21.4.jar...",
      "Minecraft started!",
    ]);
    expect(h.shown.at(-1)).toEqual(["Minecraft started!", 1]);
    expect(h.recorded).toEqual([["1.21.4|vanilla", 12.5, true]]);
    expect(h.events).toContain("progress-off");
    expect(h.seq.running).toBe(false);
  });

  it("does not count cached work as a download", async () => {
    const h = harness();
    const run = h.seq.start();
    await flush();
    h.progress({ message: "Downloading assets... already cached", progress: 0.6 });
    h.launch.resolve(null);
    await run;
    expect(h.recorded[0][2]).toBe(false);
  });

  it("without an account only resets the button", async () => {
    const h = harness({ activeAccountId: () => null });
    await h.seq.start();
    expect(h.events).toEqual(["reset", "boost:false"]);
    expect(h.shown).toEqual([]);
    expect(h.seq.running).toBe(false);
  });

  it("prepares mods: their progress between 0.05 and 0.15, never 'Done', and their folder", async () => {
    const gate = deferred<{ modsFolder: string | null }>();
    const h = harness({}, { installing: true, latestInstall: { message: "Downloading sodium.jar", progress: 0.5 }, waitForLaunchReady: () => gate.promise });
    const run = h.seq.start();
    await flush();
    h.modsProgress({ message: "Downloading iris.jar", progress: 1 });
    h.modsProgress({ message: "Done", progress: 1 });
    gate.resolve({ modsFolder: "/mods/x" });
    await flush();
    h.launch.resolve(null);
    await run;
    expect(h.shown).toContainEqual(["Downloading sodium.jar", 0.1]);
    expect(h.shown).toContainEqual(["Downloading iris.jar", 0.15000000000000002]);
    expect(h.shown.some(([m]) => m === "Done")).toBe(false);
    expect(h.deps.launchMinecraft).toHaveBeenCalledWith("acc", "1.21.4", "/mods/x");
    expect(h.recorded[0][2]).toBe(true); // installing at the press
  });

  it.each([
    ["the report's JSON text", JSON.stringify(REPORT)],
    ["an object whose message is that text", { message: JSON.stringify(REPORT) }],
    ["the report itself", REPORT],
  ])("opens the crash screen with the analysis for %s", async (_name, error) => {
    const h = harness();
    const run = h.seq.start();
    await flush();
    h.launch.reject(error);
    await run;
    expect(h.crashes).toEqual([
      { logs: REPORT.logs, error: REPORT.message, subtitle: "Minecraft failed to start", analysis: REPORT.analysis, versionId: "1.21.4" },
    ]);
    expect(h.events.slice(-3)).toEqual(["reset", "boost:false", "progress-off"]);
    expect(h.seq.running).toBe(false);
  });

  it("shows other errors as the two debug lines", async () => {
    for (const [error, message, type, content] of [
      ["Account not found. Please sign in again.", "Account not found. Please sign in again.", "string", "Account not found. Please sign in again."],
      [{ code: 7 }, "Unknown error – see debug logs", "Object", '{\n  "code": 7\n}'],
    ] as const) {
      const h = harness({ waitUntilReady: () => Promise.reject(error) });
      await h.seq.start();
      expect(h.crashes[0].error).toBe(message);
      expect(h.crashes[0].analysis).toBeNull();
      expect(h.crashes[0].logs).toEqual([`[DEBUG] Error type:    ${type}`, `[DEBUG] Error content: ${content}`]);
    }
  });

  it("a version list that cannot be loaded names its reason on the crash screen", async () => {
    const reason = "Minecraft versions could not be loaded: No connection.";
    const h = harness({ waitUntilReady: () => Promise.reject(new Error(reason)) });
    await h.seq.start();
    expect(h.crashes[0].error).toBe(reason);
    expect(h.seq.running).toBe(false);
  });

  it("an exit while the launch call is out resets the button, and the late answer leaves it alone", async () => {
    const h = harness();
    const run = h.seq.start();
    await flush();
    h.seq.handleExit();
    await flush();
    expect(h.events.slice(-3)).toEqual(["reset", "boost:false", "progress-off"]);
    h.launch.resolve(null);
    await run;
    expect(h.shown.some(([m]) => m === "Minecraft started!")).toBe(false);
    expect(h.recorded).toEqual([]);
    expect(h.seq.running).toBe(false);
    // The next press starts a new run.
    void h.seq.start();
    await flush();
    expect(h.deps.launchMinecraft).toHaveBeenCalledTimes(2);
  });

  it("a press made while an overtaken run still waits for its launch call starts once that run ends", async () => {
    const calls = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    const h = harness({ launchMinecraft: vi.fn(() => calls[n++].promise) });
    const first = h.seq.start();
    await flush();
    h.seq.handleCrash(REPORT);
    void h.seq.start(); // the player presses Play again at once
    void h.seq.start();
    await flush();
    expect(h.deps.launchMinecraft).toHaveBeenCalledTimes(1);
    calls[0].reject(JSON.stringify({ ...REPORT, message: "late" }));
    await first;
    await flush();
    expect(h.deps.launchMinecraft).toHaveBeenCalledTimes(2);
    expect(h.crashes.map((c) => c.error)).toEqual([REPORT.message]); // the late failure shows nothing
    calls[1].resolve(null);
    await flush();
    expect(h.shown.at(-1)).toEqual(["Minecraft started!", 1]);
  });

  it("a crash of the running game opens the screen with its subtitle; retry closes it and presses Play", async () => {
    const h = harness();
    const run = h.seq.start();
    await flush();
    h.launch.resolve(null);
    await run;
    h.seq.handleCrash(REPORT);
    expect(h.crashes[0].subtitle).toBe("Minecraft quit unexpectedly");
    expect(h.events.slice(-2)).toEqual(["reset", "boost:false"]);
    h.seq.retry();
    expect(h.events.slice(-2)).toEqual(["close-crash", "play"]);
    h.seq.stop();
    expect(h.deps.killMinecraft).toHaveBeenCalledTimes(1);
  });
});

describe("crash report recognition", () => {
  it.each([
    [null, false],
    ["not json", false],
    [JSON.stringify({ message: "m", logs: "x", analysis: {} }), false],
    [{ message: "m", logs: [], analysis: null }, false],
    [{ message: "{broken", logs: [] }, false],
    [{ message: 1, logs: [], analysis: {} }, true],
  ])("%j -> %s", (value, isReport) => expect(parseCrashReport(value) !== null).toBe(isReport));
});

describe("launch log", () => {
  it("keeps the newest 5000 lines", () => {
    const lines = appendLines(Array.from({ length: 5000 }, (_, i) => `l${i}`), ["new"]);
    expect(lines).toHaveLength(5000);
    expect(lines[0]).toBe("l1");
    expect(lines.at(-1)).toBe("new");
  });

  it("brings in the native buffer once, without doubling held lines or equal lines at the seam", () => {
    expect(mergeRuntime(["old run", "a", "b"], ["a", "b", "c"])).toEqual(["old run", "a", "b", "c"]);
    expect(mergeRuntime(["a", "b", "c"], ["b", "c"])).toEqual(["a", "b", "c"]);
    expect(mergeRuntime(["x", "x"], ["x", "x", "y"])).toEqual(["x", "x", "y"]);
    expect(mergeRuntime(["z"], ["a", "b"])).toEqual(["z", "a", "b"]);
    const once = mergeRuntime(["z"], ["a", "b"]);
    expect(mergeRuntime(once, ["a", "b"])).toEqual(once);
  });

  it("matches the game's output between the launcher's own lines and keeps an earlier run's equal output apart", () => {
    // The buffer holds only the game's output; the held lines have the launcher's lines in between.
    const held = ["Launching: java", "game started", "warn line", "Process started ✓", "Minecraft started successfully!", "stopping with 0"];
    const runtime = ["game started", "warn line", "stopping with 0"];
    expect(mergeRuntime(held, runtime)).toEqual(held);
    expect(mergeRuntime(held.slice(0, 4), runtime)).toEqual([...held.slice(0, 4), "stopping with 0"]);
    // A second run printing the same: only its missed lines come in.
    const twoRuns = [...held, "Launching: java", "game started"];
    expect(mergeRuntime(twoRuns, runtime)).toEqual([...twoRuns, "warn line", "stopping with 0"]);
  });
});
