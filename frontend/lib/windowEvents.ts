// Named events on the page's window object through which front-end modules
// talk to each other. A dispatch reaches the listeners registered at that
// moment, synchronously; a failing dispatch is ignored.

export const WINDOW_EVENTS = {
  friendsCacheUpdated: "quorvane-friends-cache-updated",
  signalingConnection: "quorvane-signaling-connection",
  signalingAuthFailed: "quorvane-signaling-auth-failed",
  launcherSocial: "quorvane-launcher-social",
  modpackShareReceived: "quorvane-modpack-share-received",
  chatMessage: "quorvane-chat-message",
  chatUpdated: "quorvane-chat-updated",
  conversationsUpdated: "quorvane-conversations-updated",
  chatAck: "quorvane-chat-ack",
  chatUnread: "quorvane-chat-unread",
  developerMode: "quorvane:developer-mode",
  replayWhatsNew: "quorvane:replay-whats-new",
} as const;

export type WindowEventName = (typeof WINDOW_EVENTS)[keyof typeof WINDOW_EVENTS];

export interface FriendsCache {
  friends: unknown[];
  incoming: unknown[];
  outgoing: unknown[];
  blocked: unknown[];
}

export type SignalingConnectionState = "offline" | "connected" | "disconnected";

export interface WindowEventDetails {
  "quorvane-friends-cache-updated": FriendsCache;
  "quorvane-signaling-connection": SignalingConnectionState;
  "quorvane-signaling-auth-failed": { reason: string; payload: string };
  "quorvane-launcher-social": {
    type: string;
    message: string;
    from?: string;
    username?: string;
    world_name?: string;
    ready?: boolean;
    invite_id?: string;
  };
  "quorvane-modpack-share-received": { from: string; payload: unknown };
  "quorvane-chat-message": unknown;
  "quorvane-chat-updated": unknown;
  "quorvane-conversations-updated": unknown;
  "quorvane-chat-ack": { action: string; ok: boolean; error?: string; [k: string]: unknown };
  "quorvane-chat-unread": { map: Record<string, number>; total: number };
  "quorvane:developer-mode": boolean;
  "quorvane:replay-whats-new": undefined;
}

type Target = Pick<EventTarget, "addEventListener" | "removeEventListener" | "dispatchEvent">;

function defaultTarget(): Target {
  return globalThis as unknown as Target;
}

export function dispatchWindowEvent<N extends WindowEventName>(
  name: N,
  detail: WindowEventDetails[N],
  target: Target = defaultTarget(),
): void {
  try {
    const event = detail === undefined ? new Event(name) : new CustomEvent(name, { detail });
    target.dispatchEvent(event);
  } catch {
    // a dispatch that fails is ignored
  }
}

export function onWindowEvent<N extends WindowEventName>(
  name: N,
  handler: (detail: WindowEventDetails[N]) => void,
  target: Target = defaultTarget(),
): () => void {
  const listener = (e: Event) => handler((e as CustomEvent<WindowEventDetails[N]>).detail);
  target.addEventListener(name, listener);
  return () => target.removeEventListener(name, listener);
}
