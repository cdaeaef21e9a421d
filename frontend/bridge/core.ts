// Calling native commands and holding the callbacks that native events and
// channel messages are delivered to.
import { connectQtTransport, type NativeTransport } from "./transport";

export const BRIDGE_UNAVAILABLE = "The native bridge is not available";

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface WindowMetadata {
  currentWindow: { label: string };
  // Whether the window is drawn by the CPU (lib/drawing.ts).
  drawing?: "software" | "gpu";
}

type Callback = (payload: unknown) => void;

// The native side keeps the page's listeners, and owes it replies, by the ids
// the page chose, and it cannot tell when the page becomes a new document (a
// reload; a refused navigation looks the same to it). Were every document to
// count from 1, the old document's listeners and late replies would reach
// the new one's callbacks: an event for one listener running another. So each
// document counts from its own random start.
export function firstCallbackId(random: () => number = Math.random): number {
  return 1 + Math.floor(random() * 2 ** 30);
}

export class NativeBridge {
  private nextId: number;
  private pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  private callbacks = new Map<number, Callback>();
  private ready: Promise<NativeTransport> | null;

  constructor(
    transport: Promise<NativeTransport> | null,
    readonly metadata: WindowMetadata | null = null,
    firstId: number = firstCallbackId(),
  ) {
    this.nextId = firstId;
    this.ready = transport
      ? transport.then((t) => {
          t.onReply((id, ok, json) => this.settle(id, ok, json));
          t.onEvent((name, payload, listeners) => this.dispatchEvent(name, payload, listeners));
          t.onCallback?.((id, payload) => this.runCallback(id, parseJson(payload)));
          return t;
        })
      : null;
  }

  get available(): boolean {
    return this.ready !== null;
  }

  // Resolves to the command's JSON reply (null when it has none); rejects
  // with the native error text.
  async invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, _options?: InvokeOptions): Promise<T> {
    if (!this.ready) throw BRIDGE_UNAVAILABLE;
    const transport = await this.ready;
    const id = this.nextId++;
    // Values with a toJSON hook (channels) serialise through it.
    const argsJson = JSON.stringify(args ?? {});
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      transport.invoke(id, cmd, argsJson);
    });
  }

  transformCallback(fn: Callback, once = false): number {
    const id = this.nextId++;
    this.callbacks.set(id, (payload) => {
      if (once) this.callbacks.delete(id);
      fn(payload);
    });
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  hasCallback(id: number): boolean {
    return this.callbacks.has(id);
  }

  runCallback(id: number, payload: unknown): void {
    this.callbacks.get(id)?.(payload);
  }

  private settle(id: number, ok: boolean, json: string): void {
    const p = this.pending.get(id);
    if (!p) return;
    this.pending.delete(id);
    if (ok) p.resolve(parseJson(json));
    else p.reject(json);
  }

  private dispatchEvent(name: string, payloadJson: string, listenersJson: string): void {
    const payload = parseJson(payloadJson);
    const pairs = parseJson(listenersJson);
    if (!Array.isArray(pairs)) return;
    for (const pair of pairs) {
      if (!Array.isArray(pair)) continue;
      const [eventId, handlerId] = pair as [number, number];
      this.runCallback(handlerId, { event: name, id: eventId, payload });
    }
  }
}

function parseJson(text: string): unknown {
  if (text === "" || text === undefined) return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

let current: NativeBridge | null = null;

// The page's bridge, connected on first use.
export function getBridge(): NativeBridge {
  if (!current) {
    const g = globalThis as unknown as { __QUORVANE_METADATA__?: WindowMetadata };
    current = new NativeBridge(connectQtTransport(), g.__QUORVANE_METADATA__ ?? null);
  }
  return current;
}

// Replaces the page's bridge (tests, previews).
export function setBridge(bridge: NativeBridge | null): void {
  current = bridge;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<T> {
  return getBridge().invoke<T>(cmd, args, options);
}

export function transformCallback(fn: Callback, once = false): number {
  return getBridge().transformCallback(fn, once);
}
