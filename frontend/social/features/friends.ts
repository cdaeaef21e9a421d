// The friends cache: one copy of the service's friends, requests and blocked
// players, each friend normalised into one record, published as a window
// event for the screens and to the native side for the in-game mod.
import { deps, isObject, nameFromPayload, sameName } from "../core/deps";
import { S, isSocketOpen, type SignalingFrame } from "../core/state";
import { dispatchWindowEvent, WINDOW_EVENTS, type FriendsCache } from "../../lib/windowEvents";
import { presenceEquals, type PresenceValue } from "./presence";
import { activityNotification, notifySocial } from "./notify";
import { guestOf, hasInviteFrom } from "../core/offers";

export interface FriendRecord {
  name: string;
  online: boolean;
  has_invite: boolean;
  has_outgoing_invite: boolean;
  presence: PresenceValue | null;
  joinable: boolean;
}

export interface FriendsData extends FriendsCache {
  friends: FriendRecord[];
}

const emptyCache = (): FriendsData => ({ friends: [], incoming: [], outgoing: [], blocked: [] });
let cache: FriendsData = emptyCache();
let lastRequest = 0;
let chainTimer: unknown = null;

export function resetFriends(): void {
  if (chainTimer !== null) deps().timers.clearTimeout(chainTimer);
  cache = emptyCache();
  lastRequest = 0;
  chainTimer = null;
}

export const friendsCache = (): FriendsData => cache;

// ---- reading the service's spellings ----

export function readList(v: unknown): unknown[] {
  if (Array.isArray(v)) return v;
  if (isObject(v)) return Object.values(v);
  if (typeof v === "string" && v !== "") {
    try {
      return readList(JSON.parse(v));
    } catch {
      return [v];
    }
  }
  return [];
}

function firstList(o: Record<string, unknown>, keys: string[]): unknown[] | null {
  for (const k of keys) if (k in o && o[k] !== null && o[k] !== undefined) return readList(o[k]);
  return null;
}

export function readTruth(o: Record<string, unknown>, keys: string[]): boolean | undefined {
  for (const k of keys) {
    const v = o[k];
    if (typeof v === "boolean") return v;
    if (typeof v === "number") return v !== 0;
    if (typeof v === "string") {
      const t = v.trim().toLowerCase();
      if (t === "true" || t === "1" || t === "online") return true;
      if (t === "false" || t === "0" || t === "offline") return false;
    }
  }
  return undefined;
}

export function normalizePresence(v: unknown): PresenceValue | null {
  if (v === undefined || v === null || v === "") return null;
  if (typeof v === "string") {
    const t = v.trim();
    if (!t) return null;
    try {
      return normalizePresence(JSON.parse(t));
    } catch {
      return normalizePresence({ state: t, joinable: false });
    }
  }
  if (!isObject(v)) return null;
  const state = typeof v.state === "string" ? v.state.trim() : "";
  if (!state || state === "hidden" || state === "none") return null;
  const out: PresenceValue = { state, joinable: readTruth(v, ["joinable", "can_join", "canJoin"]) ?? false };
  for (const k of ["detail", "version"] as const) {
    const t = typeof v[k] === "string" ? (v[k] as string).trim() : "";
    if (t) out[k] = t;
  }
  const ps = "party_size" in v ? v.party_size : v.partySize;
  if (typeof ps === "number" && Number.isFinite(ps)) out.party_size = Math.max(0, Math.floor(ps));
  else if (typeof ps === "string" && ps.trim() && /^-?\d+$/.test(ps.trim())) out.party_size = Math.max(0, Number.parseInt(ps.trim(), 10));
  return out;
}

// The name an entry of any list stands for (texts or objects).
export function entryName(entry: unknown): string {
  if (typeof entry === "string") return entry.trim();
  if (!isObject(entry)) return "";
  for (const k of ["name", "username", "player", "display_name", "displayName"]) {
    const v = entry[k];
    if (typeof v === "string" && v.trim()) return v.trim();
  }
  return "";
}

const outgoingFlag = (name: string) => S.outgoingInvites.has(name.toLowerCase());

export function normalizeFriend(entry: unknown, prev: FriendRecord | null): FriendRecord | null {
  const name = entryName(entry);
  if (!name) return null;
  const rec: FriendRecord = {
    name,
    online: prev?.online ?? false,
    has_invite: false,
    has_outgoing_invite: false,
    presence: prev?.presence ?? null,
    joinable: prev?.joinable ?? false,
  };
  if (isObject(entry)) {
    rec.online = readTruth(entry, ["online", "is_online", "isOnline"]) ?? rec.online;
    rec.has_invite = readTruth(entry, ["has_invite", "hasInvite", "invite_ready", "inviteReady"]) ?? rec.has_invite;
    if ("presence" in entry) rec.presence = normalizePresence(entry.presence);
    const j = readTruth(entry, ["joinable", "can_join", "canJoin"]);
    if (j !== undefined) rec.joinable = j;
    else if (rec.presence) rec.joinable = rec.presence.joinable;
  }
  rec.has_outgoing_invite = outgoingFlag(name);
  return rec;
}

export function parseFriendsPayload(payload: unknown, previous: FriendsData = cache): FriendsData {
  const p = isObject(payload) ? payload : {};
  const c = isObject(p.data) ? p.data : isObject(p.lists) ? p.lists : isObject(p.payload) ? p.payload : p;
  let entries = firstList(c, ["friends", "Friends", "friend_list", "friendList"]) ?? [];
  if (!entries.length) {
    const flag = (list: unknown[], online: boolean) =>
      list.map((e) => (typeof e === "string" ? { username: e, online } : isObject(e) ? { ...e, online } : e));
    entries = [
      ...flag(firstList(c, ["online_friends", "onlineFriends"]) ?? [], true),
      ...flag(firstList(c, ["offline_friends", "offlineFriends"]) ?? [], false),
    ];
  }
  const prevByName = new Map(previous.friends.map((f) => [f.name.toLowerCase(), f]));
  const seen = new Set<string>();
  const friends: FriendRecord[] = [];
  for (const e of entries) {
    const rec = normalizeFriend(e, prevByName.get(entryName(e).toLowerCase()) ?? null);
    if (!rec || seen.has(rec.name.toLowerCase())) continue;
    seen.add(rec.name.toLowerCase());
    friends.push(rec);
  }
  return {
    friends,
    incoming: firstList(c, ["incoming", "Incoming", "incoming_requests", "incomingRequests", "requests_in"]) ?? [],
    outgoing: firstList(c, ["outgoing", "Outgoing", "outgoing_requests", "outgoingRequests", "requests_out"]) ?? [],
    blocked: firstList(c, ["blocked", "Blocked", "blocked_users", "blockedUsers"]) ?? [],
  };
}

// Only friends who are not blocked may open a tunnel to this player.
export function isTrustedPeer(name: string): boolean {
  if (!name.trim()) return false;
  if (cache.blocked.some((b) => sameName(entryName(b), name))) return false;
  return cache.friends.some((f) => sameName(f.name, name));
}

// ---- publishing and patches ----

function publish(next: FriendsData): void {
  cache = next;
  dispatchWindowEvent(WINDOW_EVENTS.friendsCacheUpdated, cache, deps().window ?? undefined);
  deps()
    .invoke("set_friends_cache", { data: cache })
    .catch((e) => console.error("[Friends] set_friends_cache failed:", e));
}

export interface FriendPatch {
  online?: boolean;
  has_invite?: boolean;
  has_outgoing_invite?: boolean;
  presence?: PresenceValue | null;
  joinable?: boolean;
}

// Changes the cached record of one friend. Only the service's friends list
// makes a friend: a name that is not in it is left alone, since a frame
// about a stranger must never make the stranger trusted (isTrustedPeer).
// Answers whether a friend matched.
export function patchFriend(name: string, patch: FriendPatch): boolean {
  const n = (name ?? "").trim();
  if (!n || !cache.friends.some((f) => sameName(f.name, n))) return false;
  const friends = cache.friends.map((f) => {
    const rec = normalizeFriend(f, f) ?? f;
    rec.has_invite = f.has_invite;
    if (!sameName(rec.name, n)) return rec;
    const presence = "presence" in patch ? (patch.presence ?? null) : rec.presence;
    return {
      name: rec.name,
      online: patch.online ?? rec.online,
      has_invite: patch.has_invite ?? rec.has_invite,
      has_outgoing_invite: patch.has_outgoing_invite ?? outgoingFlag(rec.name),
      presence,
      joinable: patch.joinable ?? presence?.joinable ?? rec.joinable ?? false,
    };
  });
  publish({ ...cache, friends });
  return true;
}

export function setEveryoneOffline(keep?: string | null): void {
  publish({
    ...cache,
    friends: cache.friends.map((f) => ({ ...f, online: false, has_invite: keep ? sameName(f.name, keep) : false })),
  });
}

export function clearInvites(): void {
  publish({ ...cache, friends: cache.friends.map((f) => ({ ...f, has_invite: false })) });
}

export function recomputeOutgoingFlags(): void {
  publish({ ...cache, friends: cache.friends.map((f) => ({ ...f, has_outgoing_invite: outgoingFlag(f.name) })) });
}

export function removeOutgoingInvite(friend: string): void {
  S.outgoingInvites.delete(friend.trim().toLowerCase());
  recomputeOutgoingFlags();
}

// ---- requests ----

export function requestFriendsList(force = false): boolean {
  if (!S.identity) {
    console.warn("[Friends] Cannot get-friends-list — no identity yet");
    return false;
  }
  if (!isSocketOpen()) {
    console.warn("[Friends] Cannot get-friends-list — WebSocket not open");
    return false;
  }
  const now = deps().now();
  if (!force && now - lastRequest < 2000) return false;
  lastRequest = now;
  console.log("[Friends] Requesting get-friends-list…");
  S.socket!.send(JSON.stringify({ sender: S.identity, receiver: "server", msg_type: "get-friends-list", payload: "" }));
  return true;
}

export function startRefreshChain(delays: number[]): void {
  const t = deps().timers;
  if (chainTimer !== null) t.clearTimeout(chainTimer);
  chainTimer = null;
  const step = (i: number) => {
    if (i >= delays.length) return;
    chainTimer = t.setTimeout(() => {
      chainTimer = null;
      requestFriendsList(true);
      step(i + 1);
    }, delays[i]);
  };
  step(0);
}

export const FRIEND_ACTIONS = ["send-request", "accept-request", "block-user", "unblock-user", "remove-friend"];

export function sendFriendAction(action: string, username: string): boolean {
  const a = (action ?? "").trim();
  if (!FRIEND_ACTIONS.includes(a)) {
    console.warn(`[Launcher IPC] Rejected unknown friend action "${a}" — backend only accepts:`, FRIEND_ACTIONS);
    return false;
  }
  const name = (username ?? "").trim();
  if (!name) {
    console.warn(`[Launcher IPC] Ignoring empty username for ${a}`);
    return false;
  }
  if (!S.identity) {
    console.warn(`[Launcher IPC] Cannot send ${a} — currentUsername is not set yet (sign in first)`);
    return false;
  }
  if (!isSocketOpen()) {
    console.warn(`[Launcher IPC] Cannot send ${a} — WebSocket not open (readyState=${S.socket ? S.socket.readyState : "null"})`);
    return false;
  }
  const frame = { sender: S.identity, receiver: "server", msg_type: a, payload: name };
  S.socket!.send(JSON.stringify(frame));
  console.log("[Launcher WS] Sent friend action to signaling server!", frame);
  return true;
}

// ---- inbound frames ----

export function handleFriendsListFrame(frame: SignalingFrame & Record<string, unknown>): void {
  let source: Record<string, unknown> = frame;
  if (typeof frame.payload === "string" && frame.payload.trim() !== "") {
    let parsed: unknown = {};
    try {
      parsed = JSON.parse(frame.payload);
    } catch (e) {
      console.warn("[Friends] friends-list payload is not JSON:", e);
    }
    if (isObject(parsed)) source = { ...frame, ...parsed };
  } else if (isObject(frame.payload as unknown)) source = { ...frame, ...(frame.payload as unknown as Record<string, unknown>) };
  const next = parseFriendsPayload(source);
  console.log("[Friends] Cache update from", frame.msg_type, {
    friends: next.friends.length,
    incoming: next.incoming.length,
    outgoing: next.outgoing.length,
    blocked: next.blocked.length,
  });
  const emptyNow = !next.friends.length && !next.incoming.length && !next.outgoing.length && !next.blocked.length;
  const hadData = cache.friends.length || cache.incoming.length || cache.outgoing.length || cache.blocked.length;
  if (emptyNow && hadData) {
    console.warn("[Friends] Ignoring empty parse while cache already has data — check payload shape:", frame.payload);
    return;
  }
  next.friends = next.friends.map((f) => ({ ...f, has_invite: hasInviteFrom(f.name), has_outgoing_invite: outgoingFlag(f.name) }));
  publish(next);
}

export function handleOnlineStatus(frame: SignalingFrame): void {
  const name = (frame.sender ?? "").trim();
  if (!name) return;
  const p = String(frame.payload ?? "").trim().toLowerCase();
  const online = p === "online" || p === "true" || p === "1";
  console.log(`[Friends] online-status: ${name} → ${online ? "online" : "offline"}`);
  const before = cache.friends.find((f) => sameName(f.name, name));
  // A host away from the service ends an invite not yet joined (and says so
  // once back), but a tunnel to it runs on without the service: its invite
  // stays, to rejoin through.
  const known = online
    ? patchFriend(name, { online: true })
    : patchFriend(name, { online: false, has_invite: guestOf(name), presence: null, joinable: false, has_outgoing_invite: false });
  if (known && online && !before?.online && !sameName(name, S.identity)) {
    void notifySocial({ type: "friend-online", message: `${name} is now online`, from: name, username: name });
  }
}

export function handleFriendPresence(frame: SignalingFrame): void {
  const name = (frame.sender ?? "").trim();
  if (!name || sameName(name, S.identity)) return;
  const presence = normalizePresence(frame.payload);
  const before = cache.friends.find((f) => sameName(f.name, name))?.presence ?? null;
  if (!patchFriend(name, { online: true, presence, joinable: presence?.joinable ?? false })) return;
  if (presence && !presenceEquals(presence, before)) {
    const n = activityNotification(name, presence);
    if (n) void notifySocial(n);
  }
}

const FRIEND_EVENTS: Record<string, { fallback: "sender" | "receiver" | "none"; type: string; message: (n: string) => string; from: boolean }> = {
  "friend-request-received": { fallback: "sender", type: "friend-request-received", message: (n) => `${n} sent you a friend request`, from: true },
  "friend-added-success": { fallback: "sender", type: "friend-added-success", message: (n) => `You are now friends with ${n}`, from: true },
  "request-sent": { fallback: "receiver", type: "request-sent", message: (n) => `Friend request sent to ${n}`, from: false },
  "user-blocked": { fallback: "none", type: "user-blocked", message: (n) => (n ? `Blocked ${n}` : "User blocked"), from: false },
  "user-unblocked": { fallback: "none", type: "user-unblocked", message: (n) => (n ? `Unblocked ${n}` : "User unblocked"), from: false },
};
const FRIEND_EVENT_ALIASES: Record<string, string> = {
  "friend-request-accepted": "friend-added-success",
  "request-accepted": "friend-added-success",
  "friend-request-sent": "request-sent",
};

export const isFriendEvent = (kind: string): boolean => kind in FRIEND_EVENTS || kind in FRIEND_EVENT_ALIASES;

export function handleFriendEvent(frame: SignalingFrame): void {
  const spec = FRIEND_EVENTS[FRIEND_EVENT_ALIASES[frame.msg_type] ?? frame.msg_type];
  if (!spec) return;
  const fallback = spec.fallback === "sender" ? frame.sender ?? "" : spec.fallback === "receiver" ? frame.receiver ?? "" : "";
  const name = nameFromPayload(frame.payload, fallback.trim());
  if (spec.type === "friend-request-received") console.log("[Friends] friend-request-received from", name);
  if (spec.type === "friend-added-success") console.log("[Launcher WS] friends confirmed:", frame.msg_type, name);
  void notifySocial({
    type: spec.type,
    message: spec.message(name),
    from: spec.from && name ? name : undefined,
    username: name || undefined,
    payload: typeof frame.payload === "string" ? frame.payload : undefined,
  });
  startRefreshChain([0, 500]);
}

export function handleModRefreshFriends(payload: unknown): void {
  if (payload === "empty-cache") {
    console.log("[Friends] Mod polled empty cache — forcing get-friends-list");
    startRefreshChain([0, 800, 2000]);
  } else requestFriendsList(false);
}
