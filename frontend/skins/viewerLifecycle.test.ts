import { describe, expect, it, vi } from "vitest";
import { NO_WEBGL_REASON, releaseViewer, startViewer } from "./viewerLifecycle";
import { FIGURE_HEIGHT, FIGURE_WIDTH, drawSkinFront, skinFrontPatches } from "./skinFront";

describe("3-D viewer without WebGL", () => {
  it("gives the reason instead of throwing when the viewer cannot be made", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const started = startViewer(() => {
      throw new Error("Error creating WebGL context.");
    });
    expect(started).toEqual({ viewer: null, reason: NO_WEBGL_REASON });
    expect(startViewer(() => "viewer")).toEqual({ viewer: "viewer", reason: null });
  });

  it("loses the WebGL context after disposing, even when the dispose throws", () => {
    const calls: string[] = [];
    const viewer = { dispose: () => calls.push("dispose"), renderer: { forceContextLoss: () => calls.push("lose") } };
    releaseViewer(viewer);
    expect(calls).toEqual(["dispose", "lose"]);

    calls.length = 0;
    const broken = {
      dispose: () => {
        throw new Error("half made");
      },
      renderer: { forceContextLoss: () => calls.push("lose") },
    };
    expect(() => releaseViewer(broken)).toThrow("half made");
    expect(calls).toEqual(["lose"]);
  });
});

describe("flat skin front", () => {
  const at = (textureHeight: number, slim: boolean) => skinFrontPatches(textureHeight, slim);
  const key = (p: { sx: number; sy: number; dx: number; dy: number; w: number; mirror: boolean }) => `${p.sx},${p.sy} -> ${p.dx},${p.dy} w${p.w}${p.mirror ? " mirrored" : ""}`;

  it("draws every part of a classic 64 x 64 skin with its overlay, inside the figure", () => {
    const patches = at(64, false);
    expect(patches.map(key)).toEqual([
      "8,8 -> 4,0 w8",
      "20,20 -> 4,8 w8",
      "44,20 -> 0,8 w4",
      "4,20 -> 4,20 w4",
      "36,52 -> 12,8 w4",
      "20,52 -> 8,20 w4",
      "40,8 -> 4,0 w8",
      "20,36 -> 4,8 w8",
      "44,36 -> 0,8 w4",
      "4,36 -> 4,20 w4",
      "52,52 -> 12,8 w4",
      "4,52 -> 8,20 w4",
    ]);
    for (const p of patches) {
      expect(p.dx + p.w).toBeLessThanOrEqual(FIGURE_WIDTH);
      expect(p.dy + p.h).toBeLessThanOrEqual(FIGURE_HEIGHT);
      expect(p.sx + p.w).toBeLessThanOrEqual(64);
      expect(p.sy + p.h).toBeLessThanOrEqual(64);
    }
  });

  it("gives slim arms three pixels, against the body", () => {
    const arms = at(64, true).filter((p) => p.sx === 44 || p.sx === 36 || p.sx === 52);
    expect(arms.map((p) => [p.w, p.dx])).toEqual([
      [3, 1],
      [3, 12],
      [3, 1],
      [3, 12],
    ]);
  });

  it("mirrors the right limbs of a legacy 64 x 32 skin, reads nothing below row 32, and ignores slim", () => {
    const patches = at(32, true);
    expect(patches.every((p) => p.sy + p.h <= 32)).toBe(true);
    expect(patches.filter((p) => p.mirror).map(key)).toEqual(["44,20 -> 12,8 w4 mirrored", "4,20 -> 8,20 w4 mirrored"]);
    expect(patches).toHaveLength(7);
  });

  it("draws each patch scaled, pixel for pixel, at its place", () => {
    const draws: number[][] = [];
    let smoothing = true;
    const ctx = {
      set imageSmoothingEnabled(v: boolean) {
        smoothing = v;
      },
      get imageSmoothingEnabled() {
        return smoothing;
      },
      clearRect() {},
      save() {},
      restore() {},
      translate() {},
      scale() {},
      drawImage: (_img: unknown, ...r: number[]) => draws.push(r),
    };
    drawSkinFront(ctx, {} as CanvasImageSource, 64, false, 10, 20, 5);
    expect(smoothing).toBe(false);
    expect(draws[0]).toEqual([8, 8, 8, 8, 0, 0, 40, 40]);
    expect(draws).toHaveLength(12);
  });
});
