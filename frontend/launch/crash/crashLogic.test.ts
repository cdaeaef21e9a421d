import { describe, expect, it } from "vitest";
import {
  ANALYSIS_UNAVAILABLE,
  analysisFailureText,
  analysisNotConfigured,
  cacheClearMessage,
  crashVersion,
  fixResultMessage,
  fixStepText,
  likelyCause,
  reportLines,
  reportText,
  requiringModName,
} from "./crashLogic";

describe("crash screen rules", () => {
  // The native command's failures as it words them, with libcurl's texts.
  const url = "https://api.quorvane.example/crashanalysisApi/index.php";
  it.each([
    [`Could not reach the analysis service: The request to ${url} failed: Failed to connect to api.quorvane.example port 443 after 0 ms: Couldn't connect to server`, "Could not reach the analysis service: No connection"],
    [`Could not reach the analysis service: The request to ${url} failed: Could not resolve host: api.quorvane.example`, "Could not reach the analysis service: No connection"],
    [`Could not reach the analysis service: The request to ${url} failed: Operation timed out after 30001 milliseconds with 0 bytes received`, "Could not reach the analysis service: The service did not answer in time"],
    ["Analysis service returned HTTP 503 Service Unavailable", "The crash logs could not be analyzed: The service answered HTTP 503"],
    ["Analysis service returned HTTP 429 Too Many Requests", "The crash logs could not be analyzed: The service answered HTTP 429"],
    ["Analysis service returned an unexpected response: missing cause", "Analysis service returned an unexpected response: missing cause"],
    ["The analysis was declined.", "The analysis was declined."],
    ["Could not reach the analysis service: no service key is configured", "Could not reach the analysis service: no service key is configured"],
    [new Error("bridge gone"), ANALYSIS_UNAVAILABLE],
    [null, ANALYSIS_UNAVAILABLE],
  ])("says why the analysis failed: %j", (error, text) => expect(analysisFailureText(error)).toBe(text));

  it.each([
    ["Could not reach the analysis service: no service key is configured", true],
    [`Could not reach the analysis service: The request to ${url} failed: Couldn't connect to server`, false],
    ["Analysis service returned HTTP 401 Unauthorized", false],
    ["The analysis was declined.", false],
    [new Error("Could not reach the analysis service: no service key is configured"), false],
    [null, false],
  ])("a deployment without an analysis service is no failure to show or retry: %j", (error, off) =>
    expect(analysisNotConfigured(error)).toBe(off),
  );

  it.each([
    [{ op: "set_ram_gb", value: 6 }, "Set RAM to 6 GB"],
    [{ op: "set_java_major", version: null }, "Reset Java to Auto"],
    [{ op: "set_java_major", version: 21 }, "Set Java to 21"],
    [{ op: "set_java_executable", path: "" }, "Clear manual Java path"],
    [{ op: "add_mod", slug: "sodium" }, "Add mod: sodium (sodium)"],
    [{ op: "add_mod", slug: "sodium", title: "Sodium", version_id: "abc" }, "Add mod: Sodium (sodium) @ abc"],
    [{ op: "set_mod_version", slug: "iris", version_id: null }, "Unpin iris"],
    [{ op: "set_modpack_performance", enabled: true }, "Performance bundle: on"],
    [{ op: "set_dependency_override", project_key: "fabric-api", version_id: "v9" }, "Set fabric-api → v9"],
    [{ op: "clear_natives_cache" }, "Clear launch caches"],
    [{ op: "clear_java_runtime_cache" }, "Clear launch caches (Java)"],
    [{ op: "launch_rockets" }, "Unknown command"],
  ])("words %j", (command, text) => expect(fixStepText(command)).toBe(text));

  it("builds the copied report; without an analysis only Error and Logs", () => {
    const lines = reportLines(["a", "b"], "boom");
    expect(lines).toEqual(["a", "b", "[ERROR] boom"]);
    expect(reportText(null, "boom", lines)).toBe("Error:\nboom\n\nLogs:\na\nb\n[ERROR] boom");
    expect(reportText({ title: "T", detail: "D", suggestions: ["s1"] }, "", ["x"])).toBe(
      "Crash Assistant: T\nD\n\nSuggestions:\n- s1\n\nLogs:\nx",
    );
  });

  it("finds the crash's version: given, from the log, the selection, the shown one, else none", () => {
    expect(crashVersion("1.20", ["Version: 1.8"], "x", "y")).toBe("1.20");
    expect(crashVersion(null, ["foo", "  Version:  1.21.4 extra"], "x", "y")).toBe("1.21.4");
    expect(crashVersion(null, [], undefined, "1.21")).toBe("1.21");
    expect(crashVersion(null, [], "", "")).toBe("");
  });

  it("names mods from guesses and ids", () => {
    const mods = [
      { slug: "ab", title: "Short" },
      { slug: "sodium-extra", title: "Sodium Extra" },
      { slug: "sodium", title: "Sodium", enabled: false },
    ];
    expect(likelyCause(mods, "Sodium Extra")?.slug).toBe("sodium-extra");
    expect(likelyCause(mods, "")).toBeNull();
    expect(requiringModName(mods, "sodium_extra")).toBe("Sodium Extra");
    expect(requiringModName(mods, "create_big")).toBe("create big");
  });

  it("words cache and fix results", () => {
    expect(cacheClearMessage(["Downloaded assets"])).toBe(
      "Cleared 1 cache (Downloaded assets) — everything will be re-downloaded on the next launch.",
    );
    expect(cacheClearMessage(["a", "b"])).toMatch(/^Cleared 2 caches \(a, b\)/);
    expect(fixResultMessage(["Set RAM to 6 GB", "Reset Java to Auto"], ["careful"])).toBe("Set RAM to 6 GB\nReset Java to Auto\n⚠ careful");
  });
});
