// Chat and groups over the signaling connection: commands with their checks
// and throttles, inbound messages as window events, unread counters, and the
// caches mirrored to the native side for the in-game mod.
import { deps, isObject, sameName } from "../core/deps";
import { S, type SignalingFrame } from "../core/state";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import { sendServerCommand } from "../socket/socket";
import { notifySocial } from "./notify";

type Msg = Record<string, unknown>;

function freshChat() {
  return {
    unread: new Map<string, number>(),
    active: null as string | null,
    lastConversations: 0,
    conversationsTimer: null as unknown,
    historyAt: new Map<string, number>(),
    olderAt: new Map<string, number>(),
    // What the native cache holds per conversation, so a live message is
    // merged into it rather than replacing the conversation.
    cached: new Map<string, Msg[]>(),
    // Ids of the cached messages that arrived live rather than in a page.
    live: new Map<string, Set<string>>(),
    // The last conversation list the server sent.
    conversations: null as unknown[] | null,
    // Conversations the service may still count unread messages in that
    // the player has seen: told to the service when the player reads them.
    unmarked: new Set<string>(),
  };
}
let C = freshChat();

export function resetChat(): void {
  if (C.conversationsTimer !== null) deps().timers.clearTimeout(C.conversationsTimer);
  C = freshChat();
}

const win = () => deps().window ?? undefined;
const trimmed = (v: unknown) => (typeof v === "string" ? v.trim() : "");

// ---- commands ----

export function sendChatMessage(message: Msg): boolean {
  const body = trimmed(message.body);
  if (!body || (!trimmed(message.conversation_id) && !trimmed(message.peer))) return false;
  return sendServerCommand("chat-send", { ...message, kind: message.kind ?? "text", body });
}

export function editChatMessage(messageId: string, body: string): boolean {
  if (!trimmed(messageId) || !trimmed(body)) return false;
  return sendServerCommand("chat-edit", { message_id: messageId, body: body.trim() });
}

export function deleteChatMessage(messageId: string, scope: "self" | "all"): boolean {
  if (!trimmed(messageId)) return false;
  return sendServerCommand("chat-delete", { message_id: messageId, for: scope });
}

export function requestChatHistory(conversationId: string, force = false): boolean {
  const id = trimmed(conversationId);
  if (!id) return false;
  const now = deps().now();
  const last = C.historyAt.get(id);
  if (!force && last !== undefined && now - last < 1000) return true;
  C.historyAt.set(id, now);
  return sendServerCommand("chat-history", { conversation_id: id, limit: 40 });
}

export function requestOlderChatHistory(conversationId: string, beforeId: string): boolean {
  const id = trimmed(conversationId);
  if (!id || !trimmed(beforeId)) return false;
  const now = deps().now();
  const last = C.olderAt.get(id);
  if (last !== undefined && now - last < 1200) return false;
  C.olderAt.set(id, now);
  return sendServerCommand("chat-history", { conversation_id: id, before_id: beforeId, limit: 40 });
}

export function requestConversations(force = false): boolean {
  const now = deps().now();
  const since = now - C.lastConversations;
  if (!force && C.lastConversations !== 0 && since < 800) {
    if (C.conversationsTimer === null) {
      C.conversationsTimer = deps().timers.setTimeout(() => {
        C.conversationsTimer = null;
        requestConversations(true);
      }, 800 - since);
    }
    return true;
  }
  C.lastConversations = now;
  return sendServerCommand("chat-conversations", {});
}

// After a (re)login: what came while the player was away is only with the
// service, so the conversation list and the open conversation's newest page
// are asked for again.
export function resyncChat(): void {
  requestConversations(true);
  if (C.active) requestChatHistory(C.active, true);
}

export function forwardChatMessage(messageId: string, target: { conversation_id?: string; peer?: string }): boolean {
  if (!trimmed(messageId)) return false;
  const payload: Msg = { message_id: messageId };
  if (trimmed(target.conversation_id)) payload.target_conversation_id = target.conversation_id;
  else if (trimmed(target.peer)) payload.target_peer = target.peer;
  else return false;
  return sendServerCommand("chat-forward", payload);
}

export function createGroup(title: string, members: string[]): boolean {
  if (!trimmed(title)) return false;
  return sendServerCommand("group-create", { title: title.trim(), members });
}

const groupCmd = (kind: string, id: string, name: string, extra: Msg = {}) =>
  trimmed(id) && trimmed(name) ? sendServerCommand(kind, { conversation_id: id, username: name, ...extra }) : false;

export const inviteToGroup = (id: string, name: string) => groupCmd("group-invite", id, name);
export const kickFromGroup = (id: string, name: string) => groupCmd("group-kick", id, name);
export const leaveGroup = (id: string) => (trimmed(id) ? sendServerCommand("group-leave", { conversation_id: id }) : false);
export const setGroupPermissions = (id: string, name: string, p: { can_invite: boolean; can_kick: boolean; can_manage_roles: boolean }) =>
  groupCmd("group-set-perms", id, name, { can_invite: p.can_invite, can_kick: p.can_kick, can_manage_roles: p.can_manage_roles });
export const setGroupRole = (id: string, name: string, role: "admin" | "member") => groupCmd("group-set-role", id, name, { role });

// ---- what the page already had ----
//
// While the signaling service is gone nothing can be asked for: the chat
// panel shows the last conversation list and each conversation's messages as
// they came (the same history the in-game mod reads).

export const knownConversations = (): unknown[] | null => C.conversations;
export const knownHistory = (conversationId: string): Msg[] | null => C.cached.get(conversationId.trim()) ?? null;

// ---- unread counters ----

function publishUnread(): void {
  const map = Object.fromEntries(C.unread);
  dispatchWindowEvent(WINDOW_EVENTS.chatUnread, { map, total: unreadTotal() }, win());
}

export const unreadSnapshot = (): Record<string, number> => Object.fromEntries(C.unread);
export const unreadTotal = (): number => [...C.unread.values()].reduce((a, b) => a + b, 0);

// The player has seen a conversation: the page's count goes, and the
// service is told, so the count it holds (and sends with the next list)
// agrees.
function markRead(id: string): void {
  if (!id) return;
  if (C.unread.delete(id)) {
    C.unmarked.add(id);
    publishUnread();
  }
  // Kept for the next read while the service cannot be told.
  if (C.unmarked.has(id) && sendServerCommand("chat-mark-read", { conversation_id: id })) C.unmarked.delete(id);
}

export function setActiveConversation(id: string | null): void {
  C.active = id ? id.trim() : null;
  if (C.active) markRead(C.active);
}

export function clearUnread(id: string): void {
  markRead(id.trim());
}

function countUnread(msg: Msg): void {
  const id = trimmed(msg.conversation_id);
  if (!id || sameName(msg.sender, S.identity)) return;
  C.unmarked.add(id);
  if (id === C.active) return markRead(id);
  C.unread.set(id, (C.unread.get(id) ?? 0) + 1);
  publishUnread();
}

// What the service counts per conversation in a conversation list, taken
// where it is more than the page's own count: messages that came while the
// page was away from the service are counted only there. A conversation the
// list no longer holds keeps no count; one whose entry carries no count keeps
// the page's.
function adoptUnread(list: unknown[]): void {
  const next = new Map<string, number>();
  for (const entry of list) {
    if (!isObject(entry)) continue;
    const id = typeof entry.id === "number" ? String(entry.id) : trimmed(entry.id);
    if (!id) continue;
    const held = typeof entry.unread === "number" && Number.isFinite(entry.unread) ? Math.max(0, Math.floor(entry.unread)) : 0;
    if (held > 0) C.unmarked.add(id);
    if (id === C.active) {
      markRead(id);
      continue;
    }
    const n = Math.max(held, C.unread.get(id) ?? 0);
    if (n > 0) next.set(id, n);
  }
  const same = next.size === C.unread.size && [...next].every(([id, n]) => C.unread.get(id) === n);
  C.unread = next;
  if (!same) publishUnread();
}

// ---- native caches ----

const messageKey = (m: Msg): string | null => {
  const id = m.id ?? m.message_id;
  return typeof id === "string" || typeof id === "number" ? String(id) : null;
};

// A live message joins what is cached for its conversation: a message with
// the same id is replaced in place, a new one is appended.
export function mergeMessages(cached: Msg[], live: Msg[]): Msg[] {
  const out = [...cached];
  for (const m of live) {
    const key = messageKey(m);
    const at = key === null ? -1 : out.findIndex((c) => messageKey(c) === key);
    if (at >= 0) out[at] = m;
    else out.push(m);
  }
  return out;
}

function cacheHistory(conversationId: string, messages: Msg[], failure: string): void {
  C.cached.set(conversationId, messages);
  deps()
    .invoke("set_chat_history", { conversationId, messages })
    .catch((e) => console.warn(failure, e));
}

export function enrichConversation(entry: unknown): unknown {
  if (!isObject(entry)) return entry;
  const members = Array.isArray(entry.members) ? entry.members : [];
  let peer = "";
  for (const m of members) {
    const u = isObject(m) ? trimmed(m.username) : "";
    if (u && !sameName(u, S.identity)) {
      peer = u;
      break;
    }
  }
  if (!peer) peer = trimmed(entry.peer_name) || trimmed(entry.peerName);
  const display = trimmed(entry.title) || peer || trimmed(entry.display_name) || trimmed(entry.displayName) || "Chat";
  const last = entry.last_message;
  const preview =
    typeof entry.preview === "string" ? entry.preview : isObject(last) && typeof last.body === "string" ? last.body : "";
  const isGroup = entry.kind === "group";
  return { ...entry, peer_name: peer, peerName: peer, display_name: display, displayName: display, is_group: isGroup, isGroup, preview };
}

// ---- inbound ----

export const CHAT_KINDS = new Set([
  "chat-message",
  "chat-updated",
  "chat-deleted",
  "chat-history-data",
  "conversations-list",
  "group-updated",
  "group-invited",
  "chat-ack",
]);

const SILENT_ACKS = new Set(["chat-conversations", "chat-history", "chat-mark-read", "chat-list-conversations"]);

export function handleChatFrame(frame: SignalingFrame): void {
  let data: unknown;
  try {
    data = JSON.parse(frame.payload);
  } catch {
    console.warn("[Chat] Ignored non-JSON payload for", frame.msg_type);
    return;
  }
  if (!isObject(data)) {
    console.warn("[Chat] Ignored non-JSON payload for", frame.msg_type);
    return;
  }
  switch (frame.msg_type) {
    case "chat-message": {
      dispatchWindowEvent(WINDOW_EVENTS.chatMessage, data, win());
      const id = trimmed(data.conversation_id);
      if (id && !data.history) {
        countUnread(data);
        const key = messageKey(data);
        if (key !== null) C.live.set(id, (C.live.get(id) ?? new Set()).add(key));
        cacheHistory(id, mergeMessages(C.cached.get(id) ?? [], [data]), "[Chat] Failed to cache message:");
      }
      break;
    }
    case "chat-updated":
    case "chat-deleted":
      dispatchWindowEvent(WINDOW_EVENTS.chatUpdated, data, win());
      break;
    case "chat-history-data": {
      dispatchWindowEvent(WINDOW_EVENTS.chatMessage, { ...data, history: true }, win());
      const id = trimmed(data.conversation_id);
      if (id) {
        const page = Array.isArray(data.messages) ? (data.messages as Msg[]) : [];
        // An older page goes before what is cached. A first page takes the
        // place of the cached pages: earlier cached history stays before it,
        // messages that arrived live after it.
        const cachedNow = C.cached.get(id) ?? [];
        const live = C.live.get(id) ?? new Set<string>();
        const isLive = (m: Msg) => {
          const key = messageKey(m);
          return key !== null && live.has(key);
        };
        const merged = data.before_id
          ? mergeMessages(page, cachedNow)
          : mergeMessages(
              mergeMessages(cachedNow.filter((m) => !isLive(m)), page),
              cachedNow.filter(isLive),
            );
        cacheHistory(id, merged, "[Chat] Failed to cache history:");
      }
      break;
    }
    case "conversations-list":
    case "group-updated":
    case "group-invited":
      if (frame.msg_type === "conversations-list" && Array.isArray(data.conversations)) adoptUnread(data.conversations);
      dispatchWindowEvent(WINDOW_EVENTS.conversationsUpdated, data, win());
      if (frame.msg_type === "conversations-list" && Array.isArray(data.conversations)) {
        C.conversations = data.conversations;
        deps()
          .invoke("set_chat_conversations", { conversations: data.conversations.map(enrichConversation) })
          .catch((e) => console.warn("[Chat] Failed to cache conversations:", e));
      }
      break;
    case "chat-ack": {
      dispatchWindowEvent(WINDOW_EVENTS.chatAck, data as never, win());
      const action = trimmed(data.action);
      const ok = data.ok !== false;
      if (SILENT_ACKS.has(action) || (action === "chat-send" && ok)) break;
      const name = action || "chat";
      const message = ok
        ? `${name.replace(/-/g, " ")} OK`
        : `${name} failed: ${typeof data.error === "string" && data.error ? data.error : "unknown"}`;
      void notifySocial({ type: "action-confirm", message });
      break;
    }
  }
}

export function handleModChatAction(payload: unknown): void {
  const p = isObject(payload) ? payload : {};
  const action = trimmed(p.action);
  console.log(`[Launcher IPC] Chat action from Mod: ${action}`);
  const body: Msg = isObject(p.payload) ? { ...p.payload } : {};
  if (typeof body.body !== "string" && typeof body.content === "string") body.body = body.content;
  if (body.for_everyone === true) body.for = "all";
  else if (body.for_everyone === false) body.for = "self";
  if (Array.isArray(body.invitees) && !Array.isArray(body.members)) body.members = body.invitees;
  sendServerCommand(action, body);
}
