// A picture as the background: its display copy comes from the native side,
// which may refuse it (damaged, too large, gone) or hand back a file the
// page then cannot draw. Either way the page shows the default background
// instead and says why, once per picture; the stored choice stays, so a
// picture that becomes readable again is shown at the next start.
import { errorText } from "../lib/errorText";

export type ImageLoad =
  | { status: "none" }
  | { status: "pending"; path: string }
  | { status: "ready"; path: string; src: string }
  | { status: "failed"; path: string; reason: string };

export type ImageLoadEvent =
  | { type: "start"; path: string | null }
  | { type: "resolved"; path: string; src: string | null }
  | { type: "rejected"; path: string; error: unknown }
  | { type: "draw-failed"; path: string };

// An answer about another picture than the current one changes nothing.
export function imageLoadAfter(state: ImageLoad, event: ImageLoadEvent): ImageLoad {
  if (event.type === "start") return event.path ? { status: "pending", path: event.path } : { status: "none" };
  if (state.status === "none" || state.path !== event.path) return state;
  switch (event.type) {
    case "resolved":
      return event.src ? { status: "ready", path: event.path, src: event.src } : { status: "failed", path: event.path, reason: "no picture was made" };
    case "rejected":
      return { status: "failed", path: event.path, reason: errorText(event.error) };
    case "draw-failed":
      return state.status === "ready" ? { status: "failed", path: event.path, reason: "the picture could not be drawn" } : state;
  }
}

// The mode the layer draws: the stored one, or the default background while
// the stored picture cannot be shown.
export function drawnBackgroundMode(stored: string, isImage: boolean, load: ImageLoad): string {
  return stored === "custom" && isImage && load.status === "failed" ? "default" : stored;
}

export function imageFallbackNotice(reason: string): string {
  const why = reason.trim().replace(/[.\s]+$/, "");
  return `The background picture cannot be shown${why ? ` (${why})` : ""}. The default background is shown instead.`;
}

// An own video the native side cannot make playable: its reason is a
// sentence of its own.
export function videoFallbackNotice(reason: string): string {
  const why = reason.trim();
  return `The background video cannot be played.${why ? ` ${/[.!?]$/.test(why) ? why : `${why}.`}` : ""} The default background is shown instead.`;
}
