import { describe, expect, it } from "vitest";
import {
  directoryNameFromPath,
  formatBytes,
  javaChoices,
  javaMajorIsTooLow,
  kevouiStatusText,
  kevouiTone,
  logLineClass,
  nearBottom,
  progressLabel,
  ramTrackPosition,
  withJvmArgs,
} from "./settingsLogic";

describe("settings panel rules", () => {
  it("places slider values on the track, and a zero span at the start", () => {
    expect(ramTrackPosition(6, 2, 10)).toBe("calc((100% - 20px) * 0.5 + 10px)");
    expect(ramTrackPosition(4, 4, 4)).toBe("calc((100% - 20px) * 0 + 10px)");
  });

  it.each([
    ["/home/u/games/modded", "modded"],
    ["C:\\Games\\Pack\\", "Pack"],
    ["/", "Game directory"],
  ])("names a directory %j as %j", (path, name) => {
    expect(directoryNameFromPath(path)).toBe(name);
  });

  it("offers only Java majors that can run the version, and resets a stored one that cannot", () => {
    expect(javaChoices(null).map((c) => c.label)).toEqual(["Auto (recommended for game version)", "Java 21", "Java 25"]);
    expect(javaChoices(25).map((c) => c.value)).toEqual(["", "25"]);
    expect(javaMajorIsTooLow(21, 25)).toBe(true);
    expect([javaMajorIsTooLow(25, 25), javaMajorIsTooLow(null, 25), javaMajorIsTooLow(21, null)]).toEqual([false, false, false]);
  });

  it("stores JVM arguments per version; an empty text removes the entry and keeps the others", () => {
    const stored = { "1.20.1": "-Xss2m", "1.21": "-Da=b" };
    expect(withJvmArgs(stored, "1.21", "  -XX:+UseG1GC\n-Dx=y \n")).toEqual({ "1.20.1": "-Xss2m", "1.21": "-XX:+UseG1GC\n-Dx=y" });
    expect(withJvmArgs(stored, "1.21", "   ")).toEqual({ "1.20.1": "-Xss2m" });
    expect(stored).toEqual({ "1.20.1": "-Xss2m", "1.21": "-Da=b" });
    expect(withJvmArgs(null, "1.21", "-Da")).toEqual({ "1.21": "-Da" });
  });

  it("words the interface-mod status: version, a long error cut at 89 characters", () => {
    expect(kevouiStatusText({ kind: "installed", message: "Ready", version: "1.4" })).toBe("Ready · v1.4");
    const long = "x".repeat(120);
    expect(kevouiStatusText({ kind: "error", message: "Failed", error: ` ${long} ` })).toBe(`Failed · ${"x".repeat(89)}…`);
    expect(kevouiStatusText({ kind: "error", message: "Failed", error: "short" })).toBe("Failed · short");
    expect(kevouiStatusText({ kind: "checking", message: "Checking", version: "1" })).toBe("Checking");
    expect(["installed", "unavailable", "installing", "checking", "error", "disabled", "weird"].map(kevouiTone)).toEqual([
      "ok", "idle", "busy", "busy", "error", "off", "idle",
    ]);
  });

  it("formats sizes in units of 1024 and the progress label", () => {
    expect([formatBytes(-1), formatBytes(null), formatBytes(1023), formatBytes(1536), formatBytes(5 * 1024 * 1024)]).toEqual([
      "—", "—", "1023 B", "1.5 KB", "5.0 MB",
    ]);
    expect(progressLabel({ kind: "installing", progress: 0.426, downloadedBytes: 2048, totalBytes: null })).toBe("43% · 2.0 KB");
    expect(progressLabel({ kind: "installing", progress: 0.5, downloadedBytes: 10, totalBytes: 20 })).toBe("50% · 10 B / 20 B");
  });

  it("marks log lines and follows the bottom within 40 pixels", () => {
    expect(logLineClass("[STDERR] boom")).toContain("--stderr");
    expect(logLineClass("[ERROR] x")).toContain("--error");
    expect(logLineClass("plain")).toBe("launch-log-window__line");
    expect(nearBottom(560, 400, 1000)).toBe(true);
    expect(nearBottom(550, 400, 1000)).toBe(false);
  });
});
