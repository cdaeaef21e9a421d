// What the social services need from the page, as one replaceable record:
// native commands and events, timers, the clock, the socket and peer
// connection constructors, storage and the window. Tests swap it whole.
import { invoke as bridgeInvoke } from "../../bridge/core";
import { emit as bridgeEmit, listen as bridgeListen, type UnlistenFn } from "../../bridge/event";
import { browserTimers, type Timers } from "../../lib/timers";
import { localStore, sessionStore } from "../../lib/storage";

export interface SocketLike {
  readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  send(text: string): void;
  close(): void;
}

export interface SocialDeps {
  invoke: <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  listen: <T>(event: string, handler: (payload: T) => void) => Promise<UnlistenFn>;
  emit: (event: string, payload: unknown) => Promise<void>;
  timers: Timers;
  now: () => number;
  createSocket: (url: string) => SocketLike;
  createPeerConnection: (config: RTCConfiguration) => RTCPeerConnection;
  local: () => Storage | null;
  session: () => Storage | null;
  window: Pick<EventTarget, "addEventListener" | "removeEventListener" | "dispatchEvent"> | null;
  online: () => boolean;
  visible: () => boolean;
  endpoints: () => { signaling_url?: string; stun_urls?: string[] };
}

export function browserDeps(): SocialDeps {
  const g = globalThis as unknown as {
    __QUORVANE_ENDPOINTS__?: { signaling_url?: string; stun_urls?: string[] };
    navigator?: { onLine?: boolean };
    document?: { visibilityState?: string };
  };
  return {
    invoke: (cmd, args) => bridgeInvoke(cmd, args),
    listen: (event, handler) => bridgeListen(event, (e) => handler(e.payload as never)),
    emit: (event, payload) => bridgeEmit(event, payload),
    timers: browserTimers,
    now: () => Date.now(),
    createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    createPeerConnection: (config) => new RTCPeerConnection(config),
    local: localStore,
    session: sessionStore,
    window: typeof window === "undefined" ? null : window,
    online: () => g.navigator?.onLine !== false,
    visible: () => g.document?.visibilityState !== "hidden",
    endpoints: () => g.__QUORVANE_ENDPOINTS__ ?? {},
  };
}

let current: SocialDeps | null = null;

export function deps(): SocialDeps {
  if (!current) current = browserDeps();
  return current;
}

export function setSocialDeps(next: SocialDeps | null): void {
  current = next;
}

// Names are compared trimmed and without regard to case.
export const sameName = (a: unknown, b: unknown): boolean =>
  typeof a === "string" && typeof b === "string" && a.trim().toLowerCase() === b.trim().toLowerCase() && a.trim() !== "";

// The name a friend event is about: the payload text, or a name field of the
// JSON object it holds.
export function nameFromPayload(payload: unknown, fallback: string): string {
  const text = typeof payload === "string" ? payload.trim() : "";
  if (!text) return fallback;
  try {
    const v = JSON.parse(text);
    if (isObject(v)) {
      for (const k of ["username", "from", "sender", "name", "player"]) {
        if (k in v) {
          const s = v[k];
          return typeof s === "string" && s.trim() ? s.trim() : text;
        }
      }
    }
  } catch {
    // the text itself is the name
  }
  return text;
}

export const delay = (ms: number): Promise<void> =>
  new Promise((resolve) => deps().timers.setTimeout(resolve, ms));

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function parseJsonOr<T>(text: unknown, fallback: T): unknown {
  if (typeof text !== "string") return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

// Log lines never carry the login proof or what a player wrote: the frame is
// shown with those fields replaced.
const REDACTED_BODY_KINDS = new Set(["chat-send", "chat-edit", "chat-message", "chat-forward"]);
export function redactFrameText(text: string): string {
  let frame: unknown;
  try {
    frame = JSON.parse(text);
  } catch {
    return text;
  }
  if (!isObject(frame)) return text;
  const kind = frame.msg_type;
  if (kind === "login") {
    const payload = parseJsonOr(frame.payload, null);
    const username = isObject(payload) ? payload.username : undefined;
    return JSON.stringify({ ...frame, payload: JSON.stringify({ username, serverId: "[redacted]" }) });
  }
  if (typeof kind === "string" && REDACTED_BODY_KINDS.has(kind)) {
    const payload = parseJsonOr(frame.payload, null);
    if (isObject(payload)) {
      const masked: Record<string, unknown> = { ...payload };
      for (const key of ["body", "content"]) {
        if (typeof masked[key] === "string") masked[key] = `[redacted ${(masked[key] as string).length} chars]`;
      }
      return JSON.stringify({ ...frame, payload: JSON.stringify(masked) });
    }
    return JSON.stringify({ ...frame, payload: "[redacted]" });
  }
  return text;
}
