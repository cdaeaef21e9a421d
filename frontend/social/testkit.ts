// A fake page for the social services' tests: a recording native side, a
// socket the test opens, closes and feeds, fake timers and storage.
import { vi } from "vitest";
import { setSocialDeps, type SocialDeps, type SocketLike } from "./core/deps";
import { resetSocialState } from "./core/state";
import { resetIce } from "./features/ice";
import { resetFriends } from "./features/friends";
import { resetChat } from "./features/chat";
import { resetPresence } from "./features/presence";
import { resetAnswers } from "./features/tunnel";
import { setSignalingIdentity } from "./socket/socket";
// Every fake page gets the frame dispatch, as the window does.
import "./router";

export class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  onopen: SocketLike["onopen"] = null;
  onmessage: SocketLike["onmessage"] = null;
  onerror: SocketLike["onerror"] = null;
  onclose: SocketLike["onclose"] = null;
  closedByClient = false;
  constructor(readonly url: string) {}
  send(text: string): void {
    if (this.readyState !== 1) throw new Error("not open");
    this.sent.push(text);
  }
  close(): void {
    this.closedByClient = true;
    this.readyState = 3;
    this.onclose?.({});
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop(): void {
    this.readyState = 3;
    this.onclose?.({});
  }
  receive(frame: Record<string, unknown> | string): void {
    this.onmessage?.({ data: typeof frame === "string" ? frame : JSON.stringify(frame) });
  }
  frames(): { sender: string; receiver: string; msg_type: string; payload: string }[] {
    return this.sent.map((t) => JSON.parse(t));
  }
  kinds(): string[] {
    return this.frames().map((f) => f.msg_type);
  }
}

class MemoryStorage {
  private map = new Map<string, string>();
  getItem(k: string) {
    return this.map.has(k) ? this.map.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, String(v));
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
  clear() {
    this.map.clear();
  }
  key() {
    return null;
  }
  get length() {
    return this.map.size;
  }
}

export interface FakePage {
  sockets: FakeSocket[];
  calls: { cmd: string; args: Record<string, unknown> }[];
  answers: Map<string, (args: Record<string, unknown>) => unknown>;
  listeners: Map<string, (payload: unknown) => void>;
  window: EventTarget;
  windowEvents: { name: string; detail: unknown }[];
  local: Storage;
  session: Storage;
  socket(): FakeSocket;
  named(cmd: string): Record<string, unknown>[];
  settle(): Promise<void>;
  // What the services use; a test may replace single members.
  deps: SocialDeps;
}

const WATCHED = [
  "quorvane-friends-cache-updated",
  "quorvane-signaling-connection",
  "quorvane-signaling-auth-failed",
  "quorvane-launcher-social",
  "quorvane-chat-message",
  "quorvane-chat-unread",
];

export function fakePage(): FakePage {
  vi.useFakeTimers({ now: new Date("2026-01-01T00:00:00Z") });
  for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  const page: FakePage = {
    sockets: [],
    calls: [],
    answers: new Map<string, (args: Record<string, unknown>) => unknown>([
      ["prepare_signaling_login", () => ({ username: "Steve", server_id: "proof-123" })],
      ["get_settings", () => ({})],
      ["get_kevoui_connected", () => false],
    ]),
    listeners: new Map(),
    // Set below, once the record exists.
    deps: null as unknown as SocialDeps,
    window: new EventTarget(),
    windowEvents: [],
    local: new MemoryStorage() as unknown as Storage,
    session: new MemoryStorage() as unknown as Storage,
    socket: () => page.sockets[page.sockets.length - 1],
    named: (cmd) => page.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    // Lets every pending promise chain run (no timers move).
    settle: async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    },
  };
  for (const name of WATCHED) page.window.addEventListener(name, (e) => page.windowEvents.push({ name, detail: (e as CustomEvent).detail }));
  const deps: SocialDeps = {
    invoke: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
      page.calls.push({ cmd, args });
      const answer = page.answers.get(cmd);
      return (answer ? answer(args) : null) as T;
    },
    listen: async <T,>(event: string, handler: (p: T) => void) => {
      page.listeners.set(event, handler as (p: unknown) => void);
      return () => page.listeners.delete(event);
    },
    emit: async (event, payload) => {
      page.calls.push({ cmd: `emit:${event}`, args: payload as Record<string, unknown> });
    },
    timers: {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    },
    now: () => Date.now(),
    createSocket: (url) => {
      const s = new FakeSocket(url);
      page.sockets.push(s);
      return s;
    },
    createPeerConnection: () => {
      throw new Error("no peer connections in unit tests");
    },
    local: () => page.local,
    session: () => page.session,
    window: page.window,
    online: () => true,
    visible: () => true,
    endpoints: () => ({ signaling_url: "wss://signal.test", stun_urls: ["stun:a:19302", "stun:b:3478"] }),
  };
  resetPresence();
  resetIce();
  resetFriends();
  resetChat();
  resetAnswers();
  resetSocialState();
  setSocialDeps(deps);
  page.deps = deps;
  return page;
}

export function closePage(): void {
  resetPresence();
  resetIce();
  resetFriends();
  resetChat();
  resetSocialState();
  setSocialDeps(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
}

// Signed in as `name` on the page's socket, opened, the login sent.
export async function signInOnOpenSocket(page: FakePage, name = "Steve"): Promise<void> {
  setSignalingIdentity(name);
  page.socket().open();
  await page.settle();
}
