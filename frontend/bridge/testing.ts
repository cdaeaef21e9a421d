// A native side for tests: records every invoke and lets the test answer it
// and push events, as the shell's web channel would.
import type { NativeTransport } from "./transport";

export interface RecordedCall {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeTransport implements NativeTransport {
  calls: RecordedCall[] = [];
  private replyFn: (id: number, ok: boolean, json: string) => void = () => {};
  private eventFn: (name: string, payload: string, listeners: string) => void = () => {};
  private callbackFn: (id: number, payload: string) => void = () => {};
  // Answers given by command name; calls without one stay pending.
  handlers = new Map<string, (args: Record<string, unknown>) => unknown>();

  invoke(id: number, cmd: string, argsJson: string): void {
    const call = { id, cmd, args: JSON.parse(argsJson) as Record<string, unknown> };
    this.calls.push(call);
    const h = this.handlers.get(cmd);
    if (!h) return;
    queueMicrotask(() => {
      try {
        this.reply(id, true, JSON.stringify(h(call.args) ?? null));
      } catch (e) {
        this.reply(id, false, String(e instanceof Error ? e.message : e));
      }
    });
  }
  onReply(fn: (id: number, ok: boolean, json: string) => void): void {
    this.replyFn = fn;
  }
  onEvent(fn: (name: string, payload: string, listeners: string) => void): void {
    this.eventFn = fn;
  }
  onCallback(fn: (id: number, payload: string) => void): void {
    this.callbackFn = fn;
  }

  reply(id: number, ok: boolean, json: string): void {
    this.replyFn(id, ok, json);
  }
  fireEvent(name: string, payload: unknown, listeners: [number, number][]): void {
    this.eventFn(name, JSON.stringify(payload), JSON.stringify(listeners));
  }
  fireCallback(id: number, payload: unknown): void {
    this.callbackFn(id, JSON.stringify(payload));
  }
  named(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}
