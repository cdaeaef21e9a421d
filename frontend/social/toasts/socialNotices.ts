// The notices of the launcher's own social toasts: which arrive, which
// replace which, how long each stays, and how each is titled.

export interface SocialNotice {
  id: string;
  type: string;
  message?: string;
  from?: string;
  username?: string;
  world_name?: string;
  ready?: boolean;
  invite_id?: string;
  createdAt: number;
}

export interface ShareNotice {
  id: string;
  type: "modpack-share-received";
  from: string;
  message: string;
  payload: Record<string, unknown>;
  createdAt: number;
  saving: boolean;
}

export type Notice = SocialNotice | ShareNotice;

export const MAX_NOTICES = 8;

const SHORT = new Set(["friend-online", "friend-activity"]);
const MEDIUM = new Set([
  "friend-added-success",
  "request-sent",
  "request-accepted",
  "user-blocked",
  "user-unblocked",
  "join-request-sent",
  "join-request-denied-local",
  "world-invite-revoked",
  "join-request-denied",
  "modpack-share-sent",
  "action-confirm",
]);

export const lifetimeMs = (type: string): number => (SHORT.has(type) ? 3000 : MEDIUM.has(type) ? 5000 : 10000);

export const WORLD_INVITE_KINDS = new Set(["world-invite", "world-invite-progress", "join-request-accepted", "join-request", "world-invite-revoked"]);
export const INFORMATIONAL = new Set([...SHORT, ...MEDIUM]);
export const isShareNotice = (n: Notice): n is ShareNotice => n.type === "modpack-share-received" && "payload" in n;

export function noticeTitle(type: string): string {
  switch (type) {
    case "friend-online":
      return "Online";
    case "friend-activity":
      return "Activity";
    case "friend-request-received":
      return "Friend request";
    case "join-request":
      return "Join request";
    case "modpack-share-received":
      return "Modpack share";
    case "friend-added-success":
    case "request-sent":
    case "request-accepted":
    case "action-confirm":
      return "Done";
    default:
      return WORLD_INVITE_KINDS.has(type) ? "World invite" : "Friends";
  }
}

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");
const ownerName = (n: { username?: unknown; from?: unknown }): string => (text(n.username) || text(n.from)).toLowerCase();

const keepLast = (list: Notice[]): Notice[] => list.slice(-MAX_NOTICES);

// A "quorvane-launcher-social" detail joins the list (or, for a cancelled
// invite, takes the matching notices away).
export function addSocialNotice(list: Notice[], detail: unknown, now: number): Notice[] {
  if (typeof detail !== "object" || detail === null) return list;
  const d = detail as Record<string, unknown>;
  const type = text(d.type);
  if (!type || type === "world-invite-progress" || type === "modpack-share-received") return list;
  const inviteId = text(d.invite_id);
  if (type === "world-invite-cancelled") {
    const name = ownerName(d);
    return list.filter((n) => {
      if (isShareNotice(n)) return true;
      const s = n as SocialNotice;
      if (inviteId && text(s.invite_id) === inviteId) return false;
      return !(name && ownerName(s) === name && ["world-invite", "world-invite-progress", "world-invite-error"].includes(s.type));
    });
  }
  const id = inviteId || `${type}-${text(d.username) || text(d.from) || "x"}-${now}`;
  const notice: SocialNotice = {
    id,
    type,
    message: typeof d.message === "string" ? d.message : undefined,
    from: typeof d.from === "string" ? d.from : undefined,
    username: typeof d.username === "string" ? d.username : undefined,
    world_name: typeof d.world_name === "string" ? d.world_name : undefined,
    ready: typeof d.ready === "boolean" ? d.ready : undefined,
    invite_id: inviteId || undefined,
    createdAt: now,
  };
  const rest = list.filter((n) => n.id !== id && !(inviteId && !isShareNotice(n) && text((n as SocialNotice).invite_id) === inviteId));
  return keepLast([...rest, notice]);
}

export function addShareNotice(list: Notice[], detail: unknown, now: number): Notice[] {
  if (typeof detail !== "object" || detail === null) return list;
  const d = detail as Record<string, unknown>;
  if (typeof d.payload !== "object" || d.payload === null) return list;
  const payload = d.payload as Record<string, unknown>;
  const sender = text(d.from) || "Someone";
  const meta = typeof payload.meta === "object" && payload.meta !== null ? (payload.meta as Record<string, unknown>) : {};
  const name = text(meta.name) || "modpack";
  const notice: ShareNotice = {
    id: `modpack-share-${sender.toLowerCase()}-${name}`,
    type: "modpack-share-received",
    from: sender,
    message: `${sender} shared "${name}" with you`,
    payload,
    createdAt: now,
    saving: false,
  };
  return keepLast([...list.filter((n) => !(isShareNotice(n) && n.id === notice.id)), notice]);
}

export const remainingMs = (n: Notice, now: number): number => Math.max(0, lifetimeMs(n.type) - (now - n.createdAt));

// The name a notice is about, its body text and its hint.
export function noticeName(n: SocialNotice): string {
  return text(n.username) || text(n.from) || "Someone";
}

export function noticeBody(n: SocialNotice): string {
  const m = text(n.message);
  if (m) return m;
  const name = noticeName(n);
  return n.type === "friend-request-received" ? `${name} sent you a friend request` : `${name} invited you to play`;
}

export const noticeHint = (n: SocialNotice): string | null =>
  WORLD_INVITE_KINDS.has(n.type) && n.type !== "world-invite-revoked" ? `Start Minecraft to play with ${noticeName(n)}` : null;

export type NoticeButtons = "request" | "dismiss" | "ok" | "none";
export function noticeButtons(type: string): NoticeButtons {
  if (type === "friend-request-received") return "request";
  if (INFORMATIONAL.has(type)) return "none";
  if (WORLD_INVITE_KINDS.has(type)) return "dismiss";
  return "ok";
}
