// Choosing among the default background videos, and the playback boost's
// glide, without a screen.
import { reasonText } from "../lib/errorText";

export interface DefaultVideo {
  filename: string;
  label: string;
}

const stem = (name: string) => name.replace(/\.[^.]*$/, "").toLowerCase();

// The stored name when the list holds it, else the one called "default", else
// the first.
export function pickDefaultVideo<T extends { filename: string }>(list: readonly T[], stored: string | null | undefined): string | null {
  if (list.length === 0) return null;
  if (stored && list.some((v) => v.filename === stored)) return stored;
  return (list.find((v) => stem(v.filename) === "default") ?? list[0]).filename;
}

export function nextDefaultVideo(list: readonly { filename: string }[], current: string | null | undefined): string | null {
  if (list.length === 0) return null;
  if (list.length === 1) return list[0].filename;
  const i = list.findIndex((v) => v.filename === current);
  return i < 0 ? list[0].filename : list[(i + 1) % list.length].filename;
}

export const fallbackVideo = (list: readonly { filename: string }[], failed: string) =>
  pickDefaultVideo(
    list.filter((v) => v.filename !== failed),
    null,
  );

export interface DefaultVideoPatch {
  background_default_video: string | null;
  background_default_accent: null;
}

// The once-per-start step in "default" mode: with the slideshow on, move to
// the next video; a stored name the list no longer holds is replaced (and the
// start counts as stepped). Answers
// the patch (or null) and whether the slideshow step was taken.
export function slideshowStep(
  list: readonly { filename: string }[],
  stored: string | null | undefined,
  slideshowOn: boolean,
  alreadyStepped: boolean,
): { patch: DefaultVideoPatch | null; stepped: boolean } {
  if (list.length === 0) return { patch: null, stepped: false };
  const present = !!stored && list.some((v) => v.filename === stored);
  if (slideshowOn && present && !alreadyStepped) {
    const next = nextDefaultVideo(list, stored);
    const patch = list.length > 1 && next !== stored ? { background_default_video: next, background_default_accent: null } : null;
    return { patch, stepped: true };
  }
  // Choosing for a missing name is this start's choice: the slideshow must not
  // step past it once the patch lands (a first start keeps "default").
  if (!present) return { patch: { background_default_video: pickDefaultVideo(list, null), background_default_accent: null }, stepped: slideshowOn };
  return { patch: null, stepped: false };
}

export const BOOST_RATE = 2.8;
export const BASE_RATE = 1;
export const BOOST_TIME_CONSTANT_S = 0.28;
export const MAX_FRAME_STEP_S = 0.05;
export const FIRST_FRAME_STEP_S = 1 / 60;
export const SETTLE_THRESHOLD = 0.002;

// One frame of the glide towards the target rate. `done` when the rate has
// settled (it then equals the target).
export function boostStep(rate: number, target: number, stepS: number): { rate: number; done: boolean } {
  if (Math.abs(target - rate) > SETTLE_THRESHOLD) {
    const dt = Math.min(MAX_FRAME_STEP_S, stepS);
    return { rate: rate + (target - rate) * (1 - Math.exp(-dt / BOOST_TIME_CONSTANT_S)), done: false };
  }
  return { rate: target, done: true };
}

// The resume position after a restore: not past the last 50 ms of the video.
export function resumePosition(stored: number, duration: number): number {
  return Number.isFinite(duration) && duration > 0 ? Math.min(stored, duration - 0.05) : stored;
}

// Whether the download of this video has failed, from a progress event's or a
// download-state entry's status: "failed" says so, "downloading" and
// "complete" say it is going again; anything else leaves the last answer.
export function downloadFailedAfter(previous: boolean, status: unknown): boolean {
  if (status === "failed") return true;
  if (status === "downloading" || status === "complete") return false;
  return previous;
}

// The default background has nothing to wait for: no video to choose, or the
// chosen one could not be downloaded and nothing plays. The static background
// then stands in, instead of a loading spinner that would turn for good.
export function defaultVideoGaveUp(v: { listLoaded: boolean; chosen: string | null; downloadFailed: boolean; playbackSrc: string | null }): boolean {
  if (!v.listLoaded) return false;
  return v.chosen === null || (v.downloadFailed && !v.playbackSrc);
}

// The playable source for `filename` and whether its download failed: a
// source resolved for the video chosen before is not this one's, and must
// not hide that this one's download failed (the layer would wait for it).
export function playbackFor<T extends { playbackSrc: string | null; resolvedFilename: string | null }>(
  out: T,
  filename: string | null,
  failed: boolean,
): T & { downloadFailed: boolean } {
  const playbackSrc = filename !== null && out.resolvedFilename === filename ? out.playbackSrc : null;
  return { ...out, playbackSrc, downloadFailed: failed && !playbackSrc };
}

// What the player is told when the download of their background video
// failed; the native side's text becomes the player's reason.
export function videoDownloadNotice(label: string, error: unknown): string {
  const frame = `The background video ${label} could not be downloaded`;
  return typeof error === "string" && error.trim() !== "" ? `${frame}: ${reasonText(error)}` : `${frame}.`;
}
