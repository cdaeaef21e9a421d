import { describe, expect, it } from "vitest";
import { drawnBackgroundMode, imageFallbackNotice, imageLoadAfter, videoFallbackNotice, type ImageLoad, type ImageLoadEvent } from "./imageBackground";

const run = (events: ImageLoadEvent[]): ImageLoad => events.reduce(imageLoadAfter, { status: "none" } as ImageLoad);
const P = "/home/me/.local/share/KEVO/backgrounds/wall.png";

describe("a background picture's load", () => {
  it.each<[string, ImageLoadEvent[], ImageLoad]>([
    ["no picture", [{ type: "start", path: null }], { status: "none" }],
    ["asked for", [{ type: "start", path: P }], { status: "pending", path: P }],
    ["its copy is ready", [{ type: "start", path: P }, { type: "resolved", path: P, src: "asset://x" }], { status: "ready", path: P, src: "asset://x" }],
    [
      "refused by the native side, with its reason",
      [{ type: "start", path: P }, { type: "rejected", path: P, error: "Image too large: 60000 x 60000 pixels (at most 100000000 in all)" }],
      { status: "failed", path: P, reason: "Image too large: 60000 x 60000 pixels (at most 100000000 in all)" },
    ],
    ["an Error's message", [{ type: "start", path: P }, { type: "rejected", path: P, error: new Error("bridge gone") }], { status: "failed", path: P, reason: "bridge gone" }],
    ["an answer without a source", [{ type: "start", path: P }, { type: "resolved", path: P, src: null }], { status: "failed", path: P, reason: "no picture was made" }],
    [
      "the page cannot draw the copy",
      [{ type: "start", path: P }, { type: "resolved", path: P, src: "asset://x" }, { type: "draw-failed", path: P }],
      { status: "failed", path: P, reason: "the picture could not be drawn" },
    ],
    ["a late answer about the previous picture", [{ type: "start", path: P }, { type: "start", path: "/b.png" }, { type: "rejected", path: P, error: "x" }], { status: "pending", path: "/b.png" }],
    ["a draw failure before any copy", [{ type: "start", path: P }, { type: "draw-failed", path: P }], { status: "pending", path: P }],
    ["another picture chosen after a failure", [{ type: "start", path: P }, { type: "rejected", path: P, error: "x" }, { type: "start", path: "/b.png" }], { status: "pending", path: "/b.png" }],
  ])("%s", (_name, events, expected) => {
    expect(run(events)).toEqual(expected);
  });
});

describe("what the layer draws", () => {
  const failed: ImageLoad = { status: "failed", path: P, reason: "x" };
  it.each<[string, string, boolean, ImageLoad, string]>([
    ["a failed picture falls back to the default", "custom", true, failed, "default"],
    ["a picture still loading stays", "custom", true, { status: "pending", path: P }, "custom"],
    ["a shown picture stays", "custom", true, { status: "ready", path: P, src: "s" }, "custom"],
    ["an own video is not touched", "custom", false, failed, "custom"],
    ["other modes are not touched", "color", true, failed, "color"],
  ])("%s", (_name, stored, isImage, load, drawn) => {
    expect(drawnBackgroundMode(stored, isImage, load)).toBe(drawn);
  });

  it("says why in one sentence", () => {
    expect(imageFallbackNotice("Invalid image: Premature end of JPEG file.")).toBe(
      "The background picture cannot be shown (Invalid image: Premature end of JPEG file). The default background is shown instead.",
    );
    expect(imageFallbackNotice("  ")).toBe("The background picture cannot be shown. The default background is shown instead.");
  });
});

describe("an own video that cannot be played", () => {
  it.each<[string, string, string]>([
    [
      "no ffmpeg for its copy",
      "Playing this video needs ffmpeg, which was not found. Install ffmpeg, then start the launcher again.",
      "The background video cannot be played. Playing this video needs ffmpeg, which was not found. Install ffmpeg, then start the launcher again. The default background is shown instead.",
    ],
    [
      "a copy ffmpeg could not make",
      "No playable copy of this video could be made (ffmpeg exited with exit code 1: Invalid data found when processing input).",
      "The background video cannot be played. No playable copy of this video could be made (ffmpeg exited with exit code 1: Invalid data found when processing input). The default background is shown instead.",
    ],
    ["a reason without its full stop", " bridge gone ", "The background video cannot be played. bridge gone. The default background is shown instead."],
    ["no reason", "", "The background video cannot be played. The default background is shown instead."],
  ])("%s", (_name, reason, notice) => {
    expect(videoFallbackNotice(reason)).toBe(notice);
  });
});
