// The Play button's text line: one text on screen, every change shown as a
// word-by-word transition, changes queued while one runs.
export const TEXT_MAX_WIDTH = 172;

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
