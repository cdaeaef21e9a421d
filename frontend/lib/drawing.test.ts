import { describe, expect, it } from "vitest";
import { markDrawing, SOFTWARE_DRAWING_CLASS } from "./drawing";

describe("markDrawing", () => {
  it.each([
    [{ currentWindow: { label: "main" }, drawing: "software" }, true],
    [{ currentWindow: { label: "main" }, drawing: "gpu" }, false],
    [{ currentWindow: { label: "main" } }, false],
    [undefined, false],
    [null, false],
    ["software", false],
  ])("metadata %j marks software drawing: %s", (metadata, software) => {
    const classes = new Set<string>();
    const root = { classList: { add: (n: string) => classes.add(n), contains: (n: string) => classes.has(n) } };
    expect(markDrawing(root, metadata)).toBe(software);
    expect(root.classList.contains(SOFTWARE_DRAWING_CLASS)).toBe(software);
  });
});
