// An ordered stream of native messages bound to one callback id. Messages
// carry an index; the handler sees them strictly in index order from 0.
import { getBridge, type NativeBridge } from "./core";

type Raw = { index: number; message: unknown } | { index: number; end: true };

export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  private next = 0;
  private buffered = new Map<number, T>();
  private endIndex: number | null = null;

  constructor(onmessage?: (message: T) => void, private readonly bridge: NativeBridge = getBridge()) {
    this.onmessage = onmessage ?? (() => {});
    this.id = bridge.transformCallback((raw) => this.receive(raw as Raw));
  }

  private receive(raw: Raw): void {
    if ("end" in raw) {
      if (raw.index === this.next) this.release();
      else this.endIndex = raw.index;
      return;
    }
    if (raw.index !== this.next) {
      this.buffered.set(raw.index, raw.message as T);
      return;
    }
    this.deliver(raw.message as T);
    while (this.buffered.has(this.next)) {
      const m = this.buffered.get(this.next) as T;
      this.buffered.delete(this.next);
      this.deliver(m);
    }
    if (this.endIndex !== null && this.endIndex === this.next) this.release();
  }

  private deliver(message: T): void {
    this.next++;
    this.onmessage(message);
  }

  private release(): void {
    this.bridge.unregisterCallback(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
