import { describe, expect, it } from "vitest";
import { buildSpec, formatByteSize, installingStatus, idleStatus, pickKevoUiBuild, type KevoUiEntry } from "./kevoui";

const HOST = "quorvane.example";
const entry = (over: Partial<Record<keyof KevoUiEntry, unknown>> = {}): KevoUiEntry => ({
  version: "1.21",
  filename: "KevoUI-2.0+1.21.jar",
  download_url: "https://www.quorvane.example/kevoui/files/KevoUI-2.0+1.21.jar",
  sha256: "A".repeat(64),
  last_updated: "2025-01-02T00:00:00Z",
  filesize: 100,
  ...over,
});

describe("interface-mod builds", () => {
  it("matches a build by its version or by the game version at the end of its file name", () => {
    expect(pickKevoUiBuild({ versions: [entry({ version: "x" })] }, "1.21", HOST)?.filename).toBe("KevoUI-2.0+1.21.jar");
    expect(pickKevoUiBuild({ versions: [entry({ version: "x", filename: "kevoui-2.0+1.21.1.jar" })] }, "1.21", HOST)).toBeNull();
  });

  it.each([
    ["another host", { download_url: "https://evil.example/kevoui/a.jar" }],
    ["plain http", { download_url: "http://www.quorvane.example/kevoui/a.jar" }],
    ["a path outside /kevoui/", { download_url: "https://quorvane.example/files/a.jar" }],
    ["a 63-character hash", { sha256: "a".repeat(63) }],
    ["a file name with a path", { filename: "../KevoUI+1.21.jar" }],
    ["a file name of another mod", { filename: "other+1.21.jar" }],
  ])("never installs an entry with %s", (_, over) => {
    expect(pickKevoUiBuild({ versions: [entry(over)] }, "1.21", HOST)).toBeNull();
  });

  it("prefers the newest build, then the larger file", () => {
    const list = [entry({ filesize: 10 }), entry({ filesize: 20, filename: "KevoUI-2.1+1.21.jar" }), entry({ last_updated: "2024-01-01", filesize: 99 })];
    expect(pickKevoUiBuild({ versions: list }, "1.21", HOST)?.filename).toBe("KevoUI-2.1+1.21.jar");
  });

  it("builds the native spec with a lower-case hash and no size when none is given", () => {
    expect(buildSpec(entry({ filesize: 0, last_updated: " " }), "1.21")).toEqual({
      version: "1.21",
      filename: "KevoUI-2.0+1.21.jar",
      url: "https://www.quorvane.example/kevoui/files/KevoUI-2.0+1.21.jar",
      last_updated: null,
      size: null,
      sha256: "a".repeat(64),
      minecraft: "1.21",
    });
  });

  it("shows download progress and sizes", () => {
    expect(installingStatus(idleStatus(), { phase: "verify", filename: "k.jar", downloaded: 5, total: 5 }).message).toBe("Downloading from KevoLauncher… 100%");
    expect(installingStatus(idleStatus(), { phase: "download" }).message).toBe("Downloading from KevoLauncher…");
    expect([formatByteSize(undefined), formatByteSize(512), formatByteSize(1536), formatByteSize(3 * 1024 * 1024)]).toEqual(["—", "512 B", "1.5 KB", "3.0 MB"]);
  });
});
