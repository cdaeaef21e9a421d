import { describe, expect, it } from "vitest";
import { markCompositing, SOFTWARE_COMPOSITING_CLASS } from "./compositing";

describe("markCompositing", () => {
  it.each([
    [{ currentWindow: { label: "main" }, compositing: "software" }, true],
    [{ currentWindow: { label: "main" }, compositing: "gpu" }, false],
    [{ currentWindow: { label: "main" } }, false],
    [undefined, false],
    [null, false],
    ["software", false],
  ])("metadata %j marks software drawing: %s", (metadata, software) => {
    const classes = new Set<string>();
    const root = { classList: { add: (n: string) => classes.add(n), contains: (n: string) => classes.has(n) } };
    expect(markCompositing(root, metadata)).toBe(software);
    expect(root.classList.contains(SOFTWARE_COMPOSITING_CLASS)).toBe(software);
  });
});
