// The Play button's text line: one text on screen, every change shown as a
// word-by-word transition, changes queued while one runs.
export const TEXT_MAX_WIDTH = 172;
// A status text wider than the bar at 13 px steps down the font first, then
// takes a wider line centred under the button, and is cut only when even that
// cannot hold it (file names of unbounded length).
export const TEXT_SIZES_PX = [13, 12, 11] as const;
export const WIDE_TEXT_MAX_WIDTH = 300;

export interface FittedText {
  text: string;
  px: number;
  x: number; // where the text starts, in canvas pixels
  left: number; // the room the line has: its left edge and width
  width: number;
}

export function fitText(
  text: string,
  measureAt: (s: string, px: number) => number,
  left: number,
  centre: number,
): FittedText {
  for (const px of TEXT_SIZES_PX) {
    if (measureAt(text, px) <= TEXT_MAX_WIDTH) return { text, px, x: left, left, width: TEXT_MAX_WIDTH };
  }
  const wideSizes = TEXT_SIZES_PX.slice(1);
  const smallest = wideSizes[wideSizes.length - 1];
  const px = wideSizes.find((p) => measureAt(text, p) <= WIDE_TEXT_MAX_WIDTH) ?? smallest;
  const shown = shorten(text, (s) => measureAt(s, px), WIDE_TEXT_MAX_WIDTH);
  const x = centre - measureAt(shown, px) / 2;
  return { text: shown, px, x, left: centre - WIDE_TEXT_MAX_WIDTH / 2, width: WIDE_TEXT_MAX_WIDTH };
}

export function smoothstep(x: number): number {
  const c = Math.min(1, Math.max(0, x));
  return c * c * (3 - 2 * c);
}

export function words(text: string): string[] {
  return text.split(/\s+/).filter((w) => w !== "");
}

// Cuts characters from the end until the rest plus "..." fits.
export function shorten(text: string, measure: (s: string) => number, max = TEXT_MAX_WIDTH): string {
  if (measure(text) <= max) return text;
  let cut = text;
  while (cut.length > 0) {
    cut = cut.slice(0, -1);
    const candidate = `${cut.replace(/\s+$/, "")}...`;
    if (measure(candidate) <= max) return candidate;
  }
  return "...";
}

export function transitionSeconds(text: string): number {
  return 0.42 + 0.016 * words(text).length;
}

export class TextQueue {
  current = "";
  previous = "";
  startedAt = 0; // seconds
  transitioning = false;
  queue: string[] = [];

  constructor(private readonly shortened: (s: string) => string = (s) => s) {}

  clear(): void {
    this.current = "";
    this.previous = "";
    this.startedAt = 0;
    this.transitioning = false;
    this.queue = [];
  }

  push(message: string): void {
    if (message === this.current && !this.transitioning) return;
    if (this.queue[this.queue.length - 1] === message) return;
    this.queue.push(message);
  }

  advance(nowSeconds: number): void {
    if (this.transitioning) {
      if (nowSeconds - this.startedAt < transitionSeconds(this.shortened(this.current))) return;
      this.transitioning = false;
      this.previous = this.current;
    }
    while (this.queue.length) {
      const next = this.queue.shift()!;
      if (next === this.current) continue;
      this.previous = this.current;
      this.current = next;
      this.startedAt = nowSeconds;
      this.transitioning = true;
      break;
    }
  }
}
