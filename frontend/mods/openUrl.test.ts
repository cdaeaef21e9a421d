import { describe, expect, it, vi } from "vitest";

const invoked: unknown[] = [];
vi.mock("../bridge/core", () => ({ invoke: async (cmd: string, args: unknown) => void invoked.push([cmd, args]) }));

const { openWebUrl, safeIconUrl } = await import("./openUrl");

describe("catalogue addresses", () => {
  it("opens only web pages", async () => {
    for (const url of ["javascript:alert(1)", "file:///etc/passwd", "quorvane://share/x", "not a url", "https://modrinth.com/mod/sodium"])
      await openWebUrl(url);
    expect(invoked).toEqual([["plugin:opener|open_url", { url: "https://modrinth.com/mod/sodium" }]]);
  });

  it.each([
    ["https://cdn.modrinth.com/a.png", "https://cdn.modrinth.com/a.png"],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["data:image/svg+xml,<svg onload=x>", null],
    ["javascript:x", null],
    [null, null],
  ])("icon %s shows as %s", (url, want) => expect(safeIconUrl(url)).toBe(want));
});
