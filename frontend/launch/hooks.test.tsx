import { describe, expect, it } from "vitest";
import { renderBare } from "../lib/testing/renderBare";
import { useLaunchLogs } from "./LaunchLogProvider";
import { useVersion } from "./versions/VersionProvider";

describe("launch road hooks", () => {
  it.each<[string, () => unknown]>([
    ["useVersion must be used within VersionProvider", useVersion],
    ["useLaunchLogs must be used within LaunchLogProvider", useLaunchLogs],
  ])("throws %j outside its provider", (message, hook) => {
    expect(() => renderBare(hook)).toThrow(message);
  });
});
