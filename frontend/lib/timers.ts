// Timers as a dependency, so tests drive exact delays with fake timers and
// no module reaches for the global ones directly.

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

type Handle = ReturnType<typeof setTimeout>;

// Looked up at call time, so fake timers installed later still apply.
export const browserTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as Handle),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as Handle),
};

// A value source that components subscribe to (`useSyncExternalStore`).
export class Observable<S> {
  private subscribers = new Set<() => void>();
  constructor(protected snapshot: S) {}

  getSnapshot = (): S => this.snapshot;

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  protected publish(next: S): void {
    this.snapshot = next;
    for (const fn of [...this.subscribers]) fn();
  }
}

// The error text a screen shows: native errors arrive as text already.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return `Error: ${e.message}`;
  return String(e);
}
