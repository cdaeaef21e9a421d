import { describe, expect, it } from "vitest";
import { marginPixels, nearViewport } from "./lazyImage";

describe("lazy picture visibility", () => {
  it.each([
    ["80px 0px", 80],
    ["  12.5em 3px", 12.5],
    ["auto", 0],
    ["", 0],
  ])("margin of %j is %d", (text, px) => {
    expect(marginPixels(text)).toBe(px);
  });

  // A 1000 x 600 window; boxes of 20 x 20 at the given spot.
  const box = (left: number, top: number) => ({ left, top, right: left + 20, bottom: top + 20 });
  it.each([
    ["just below the window, inside the margin", box(100, 680), true],
    ["beyond the margin below", box(100, 681), false],
    ["left of the window, inside the margin", box(-100, 100), true],
    ["left beyond the margin", box(-101, 100), false],
    ["right of the window, inside the margin", box(1080, 100), true],
    ["above, inside the margin", box(100, -100), true],
  ])("a box %s counts as near: %s", (_name, b, want) => {
    expect(nearViewport(b, 80, 1000, 600)).toBe(want);
  });
});
