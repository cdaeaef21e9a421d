import { describe, expect, it } from "vitest";
import { renderToString } from "react-dom/server";
import type { ReactNode } from "react";
import { useLaunchLogs } from "./LaunchLogProvider";
import { useVersion } from "./versions/VersionProvider";

describe("launch road hooks", () => {
  it.each<[string, () => unknown]>([
    ["useVersion must be used within VersionProvider", useVersion],
    ["useLaunchLogs must be used within LaunchLogProvider", useLaunchLogs],
  ])("throws %j outside its provider", (message, hook) => {
    function Probe(): ReactNode {
      hook();
      return null;
    }
    expect(() => renderToString(<Probe />)).toThrow(message);
  });
});
