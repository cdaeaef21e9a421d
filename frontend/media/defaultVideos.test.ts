import { describe, expect, it } from "vitest";
import { BOOST_RATE, boostStep, fallbackVideo, nextDefaultVideo, pickDefaultVideo, resumePosition, slideshowStep } from "./defaultVideos";
import { defaultVideoGaveUp, downloadFailedAfter, playbackFor, videoDownloadNotice } from "./defaultVideos";

const list = (...names: string[]) => names.map((filename) => ({ filename, label: filename }));

describe("default video choice", () => {
  it.each<[string, string[], string | null, string | null]>([
    ["empty list", [], "a.mp4", null],
    ["the stored one", ["a.mp4", "b.mp4"], "b.mp4", "b.mp4"],
    ["'default' in any case and extension", ["a.mp4", "DeFault.webm"], null, "DeFault.webm"],
    ["a missing stored name falls to 'default'", ["a.mp4", "default.mp4"], "gone.mp4", "default.mp4"],
    ["else the first", ["a.mp4", "b.mp4"], "gone.mp4", "a.mp4"],
  ])("%s", (_, names, stored, expected) => {
    expect(pickDefaultVideo(list(...names), stored)).toBe(expected);
  });

  it("steps to the next one, wrapping; a failed one falls back to another", () => {
    const abc = list("A.mp4", "B.mp4", "C.mp4");
    expect([nextDefaultVideo(abc, "B.mp4"), nextDefaultVideo(abc, "C.mp4"), nextDefaultVideo(abc, "x")]).toEqual(["C.mp4", "A.mp4", "A.mp4"]);
    expect(nextDefaultVideo(list("only.mp4"), "only.mp4")).toBe("only.mp4");
    expect(fallbackVideo(list("a.mp4", "default.mp4"), "default.mp4")).toBe("a.mp4");
    expect(fallbackVideo(list("a.mp4"), "a.mp4")).toBeNull();
  });

  it("the slideshow advances once per start; first start stores the default without advancing", () => {
    const abc = list("A.mp4", "B.mp4", "C.mp4");
    expect(slideshowStep(abc, "B.mp4", true, false)).toEqual({ patch: { background_default_video: "C.mp4", background_default_accent: null }, stepped: true });
    expect(slideshowStep(abc, "C.mp4", true, false).patch?.background_default_video).toBe("A.mp4");
    expect(slideshowStep(abc, "B.mp4", true, true).patch).toBeNull();
    expect(slideshowStep(list("A.mp4"), "A.mp4", true, false)).toEqual({ patch: null, stepped: true });
    expect(slideshowStep(list("x.mp4", "Default.mp4"), undefined, true, false)).toEqual({
      patch: { background_default_video: "Default.mp4", background_default_accent: null },
      stepped: true,
    });
    expect(slideshowStep(abc, "gone.mp4", false, false).patch).toEqual({ background_default_video: "A.mp4", background_default_accent: null });
    expect(slideshowStep(abc, "B.mp4", false, false).patch).toBeNull();
  });
});

describe("the first start, as the background layer runs the step", () => {
  // The layer runs the step again after each patch lands in the settings, with
  // the module's flag carried over; the start ends when no patch comes.
  const start = (videos: string[], stored: string | undefined, stepped = false) => {
    let flag = stepped;
    for (let i = 0; i < 5; i++) {
      const step = slideshowStep(list(...videos), stored, true, flag);
      if (step.stepped) flag = true;
      if (!step.patch) return stored;
      stored = step.patch.background_default_video ?? undefined;
    }
    throw new Error("the step never settles");
  };

  it.each<[string, string[], string | undefined, string]>([
    ["nothing stored: the built-in default stays", ["Default.mp4", "Ashes.mp4", "Flame.mp4"], undefined, "Default.mp4"],
    ["a name the list lost: its replacement stays", ["Default.mp4", "Ashes.mp4"], "gone.mp4", "Default.mp4"],
    ["a stored name: one step", ["Default.mp4", "Ashes.mp4", "Flame.mp4"], "Ashes.mp4", "Flame.mp4"],
  ])("%s", (_case, videos, stored, shown) => {
    expect(start(videos, stored)).toBe(shown);
  });
});

describe("playback boost", () => {
  it("glides from 1 to 2.8 and back without a jump, then settles exactly", () => {
    let rate = 1;
    let frames = 0;
    let biggest = 0;
    for (let done = false; !done; frames++) {
      const next = boostStep(rate, BOOST_RATE, frames === 0 ? 1 / 60 : 0.2);
      biggest = Math.max(biggest, Math.abs(next.rate - rate));
      rate = next.rate;
      done = next.done;
    }
    expect(rate).toBe(BOOST_RATE);
    // Frame steps are capped at 0.05 s: no frame moves more than 1.8 × (1 − e^(−0.05/0.28)).
    expect(biggest).toBeLessThan(1.8 * (1 - Math.exp(-0.05 / 0.28)) + 1e-9);
    expect(frames).toBeGreaterThan(20);
    const back = boostStep(2.8, 1, 0.016);
    expect(back.rate).toBeLessThan(2.8);
    expect(back.rate).toBeGreaterThan(1);
  });

  it("resumes at most 50 ms before the end", () => {
    expect(resumePosition(12.5, 12.52)).toBeCloseTo(12.47);
    expect(resumePosition(3, Number.NaN)).toBe(3);
    expect(resumePosition(3, 10)).toBe(3);
  });
});

describe("default background without a video to wait for", () => {
  it("follows the download's status: failed until it downloads again", () => {
    const seen: boolean[] = [];
    let failed = false;
    for (const status of ["pending", "downloading", "failed", "pending", "downloading", "complete", "failed", undefined]) {
      failed = downloadFailedAfter(failed, status);
      seen.push(failed);
    }
    expect(seen).toEqual([false, false, true, true, false, false, true, true]);
  });

  it.each<[string, Parameters<typeof defaultVideoGaveUp>[0], boolean]>([
    ["the list is still loading", { listLoaded: false, chosen: null, downloadFailed: false, playbackSrc: null }, false],
    ["the list holds no video", { listLoaded: true, chosen: null, downloadFailed: false, playbackSrc: null }, true],
    ["the chosen video is still downloading", { listLoaded: true, chosen: "Default.mp4", downloadFailed: false, playbackSrc: null }, false],
    ["its download failed", { listLoaded: true, chosen: "Default.mp4", downloadFailed: true, playbackSrc: null }, true],
    ["it plays", { listLoaded: true, chosen: "Default.mp4", downloadFailed: false, playbackSrc: "asset://x" }, false],
  ])("%s", (_, v, expected) => {
    expect(defaultVideoGaveUp(v)).toBe(expected);
  });
});

describe("a chosen video whose download failed", () => {
  // The hook's state after a switch: the source resolved last may be the
  // video chosen before.
  const previous = { playbackSrc: "asset://Default.webm", resolvedFilename: "Default.webm" };
  it.each<[string, { playbackSrc: string | null; resolvedFilename: string | null }, string | null, boolean, string | null, boolean]>([
    ["switched from a playing video, the new one failed", previous, "Ashes.webm", true, null, true],
    ["switched, the new one still downloading", previous, "Ashes.webm", false, null, false],
    ["the video itself plays", previous, "Default.webm", true, "asset://Default.webm", false],
    ["nothing resolved yet, failed", { playbackSrc: null, resolvedFilename: null }, "Ashes.webm", true, null, true],
    ["no video chosen", previous, null, true, null, true],
  ])("%s", (_, out, filename, failed, src, downloadFailed) => {
    const p = playbackFor(out, filename, failed);
    expect(p.playbackSrc).toBe(src);
    expect(p.downloadFailed).toBe(downloadFailed);
    // With the list loaded the layer gives up exactly when the download failed.
    if (filename) expect(defaultVideoGaveUp({ listLoaded: true, chosen: filename, downloadFailed: p.downloadFailed, playbackSrc: p.playbackSrc })).toBe(downloadFailed);
  });

  it.each<[string, unknown, string]>([
    [
      "the backend unreachable",
      "Network error: The request to https://api.example/backend/videos/Ashes.webm failed: Failed to connect to api.example port 443 after 0 ms: Couldn't connect to server",
      "The background video Ashes could not be downloaded: No connection",
    ],
    [
      "a stalled transfer",
      "Network error: The request to https://api.example/backend/videos/Ashes.webm failed: Operation timed out after 600000 milliseconds with 5 bytes received",
      "The background video Ashes could not be downloaded: The service did not answer in time",
    ],
    ["a file that came empty", "Downloaded file is empty", "The background video Ashes could not be downloaded: Downloaded file is empty"],
    ["no text", null, "The background video Ashes could not be downloaded."],
    ["an empty text", "  ", "The background video Ashes could not be downloaded."],
  ])("the notice: %s", (_, error, notice) => {
    expect(videoDownloadNotice("Ashes", error)).toBe(notice);
  });
});
