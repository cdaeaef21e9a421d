import { describe, expect, it } from "vitest";
import { atRest, hoverTarget, type ButtonMotion } from "./playButtonMotion";

const resting: ButtonMotion = { playing: false, hovered: false, hover: 0, morph: 0, ring: 0, status: 0, resetRequested: false, playRequested: false };
const ease = (x: number, t: number, k: number) => x + (t - x) * k;

describe("Play button at rest", () => {
  it.each<[string, Partial<ButtonMotion>, boolean]>([
    ["nothing moves", {}, true],
    ["hovered and fully grown", { hovered: true, hover: 1 }, true],
    ["a run is in progress", { playing: true, morph: 1, ring: 1, status: 1 }, false],
    ["the pointer just arrived", { hovered: true, hover: 0 }, false],
    ["the pointer just left", { hover: 0.5 }, false],
    ["the arc is still turning back into the triangle", { morph: 0.3 }, false],
    ["the progress bar is still fading", { status: 0.05 }, false],
    ["a reset waits for the next frame", { resetRequested: true }, false],
    ["a play waits for the next frame", { playRequested: true }, false],
  ])("%s", (_, change, expected) => {
    expect(atRest({ ...resting, ...change })).toBe(expected);
  });

  it("comes to rest within a few seconds of frames after a run ends, with the pointer on it", () => {
    const s: ButtonMotion = { ...resting, hovered: true, morph: 1, ring: 1, status: 1 };
    let frames = 0;
    while (!atRest(s) && frames < 1000) {
      s.hover = ease(s.hover, hoverTarget(s), 0.09);
      s.morph = ease(s.morph, 0, 0.08);
      s.ring = ease(s.ring, 0, 0.08);
      s.status = ease(s.status, 0, 0.09);
      frames++;
    }
    expect(frames).toBeLessThan(300);
    expect(s.hover).toBeGreaterThan(0.99);
  });
});
