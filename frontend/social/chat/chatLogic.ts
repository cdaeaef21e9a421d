// The chat panel's derived values: the conversation list, previews, unread
// labels, mentions, message times, the rendered window of a long thread and
// the group rights. Plain functions over the records the server sends.
import { friendActivityText } from "../features/notify";
import type { PresenceValue } from "../features/presence";

export interface Member {
  username: string;
  role?: string;
  can_invite?: boolean;
  can_kick?: boolean;
  can_manage_roles?: boolean;
}

export interface ChatMessage {
  id: string;
  conversation_id?: string;
  sender?: string;
  body?: string;
  kind?: string;
  special?: { share?: unknown } & Record<string, unknown>;
  reply_to?: string | null;
  created_at?: unknown;
  edited_at?: unknown;
  deleted_for_all?: boolean;
}

export interface Conversation {
  id: string;
  kind?: string;
  title?: string;
  members?: Member[];
  last_message?: ChatMessage | null;
  unread?: number;
}

export interface ChatFriend {
  name: string;
  online?: boolean;
  has_invite?: boolean;
  presence?: PresenceValue | null;
}

export interface ConversationEntry {
  key: string;
  kind: "friend" | "group";
  name: string;
  conversationId: string | null;
  preview: string;
  online: boolean;
  members: Member[];
  unread: number;
}

export const same = (a: unknown, b: unknown): boolean =>
  typeof a === "string" && typeof b === "string" && a.trim().toLowerCase() === b.trim().toLowerCase();
const lower = (s: string) => s.trim().toLowerCase();
const collator = new Intl.Collator(undefined, { sensitivity: "base" });
export const byName = (a: string, b: string): number => collator.compare(a, b);

export const membersOf = (c: Conversation | null | undefined): Member[] =>
  Array.isArray(c?.members) ? c!.members.filter((m) => m && typeof m.username === "string") : [];

export function partnerOf(c: Conversation, me: string): string | null {
  return membersOf(c).find((m) => m.username.trim() && !same(m.username, me))?.username ?? null;
}

export function conversationName(c: Conversation, me: string): string {
  if (c.kind === "group") return (c.title ?? "").trim() || "Group";
  return partnerOf(c, me) ?? "Friend";
}

export function previewOf(c: Conversation, me: string): string {
  const m = c.last_message;
  if (!m) return "No messages yet";
  if (m.deleted_for_all) return "Message deleted";
  const body = (m.body ?? "").trim();
  if (!body) return "No messages yet";
  if (same(m.sender, me)) return `You: ${body}`;
  if (c.kind === "group") return `${m.sender ?? ""}: ${body}`;
  return body;
}

// The stored preview a received message gives its conversation, or none.
export function incomingPreview(m: ChatMessage, me: string, isGroup: boolean): string | null {
  if (m.deleted_for_all || same(m.sender, me)) return null;
  const body = (m.body ?? "").trim();
  if (!body) return null;
  return isGroup ? `${m.sender ?? ""}: ${body}` : body;
}

export function conversationEntries(
  conversations: Conversation[],
  friends: ChatFriend[],
  previews: Record<string, string>,
  me: string,
  unread: Record<string, number>,
): ConversationEntry[] {
  const dms = new Map<string, Conversation>();
  const groups: Conversation[] = [];
  for (const c of conversations) {
    if (c.kind === "group") groups.push(c);
    else {
      const partner = partnerOf(c, me);
      if (partner && !dms.has(lower(partner))) dms.set(lower(partner), c);
    }
  }
  const preview = (c: Conversation | undefined) => (c ? (previews[c.id] ?? previewOf(c, me)) : "No messages yet");
  const count = (c: Conversation | undefined) => (c ? (unread[c.id] ?? 0) : 0);
  const people: ConversationEntry[] = [];
  const friendNames = new Set<string>();
  for (const f of friends) {
    if (!f.name) continue;
    friendNames.add(lower(f.name));
    const c = dms.get(lower(f.name));
    people.push({
      key: `friend:${lower(f.name)}`,
      kind: "friend",
      name: f.name,
      conversationId: c?.id ?? null,
      preview: preview(c),
      online: f.online === true,
      members: [],
      unread: count(c),
    });
  }
  for (const [partner, c] of dms) {
    if (friendNames.has(partner)) continue;
    people.push({ key: `dm:${c.id}`, kind: "friend", name: conversationName(c, me), conversationId: c.id, preview: preview(c), online: false, members: [], unread: count(c) });
  }
  people.sort((a, b) => b.unread - a.unread || byName(a.name, b.name));
  const groupEntries = groups.map<ConversationEntry>((c) => ({
    key: `group:${c.id}`,
    kind: "group",
    name: conversationName(c, me),
    conversationId: c.id,
    preview: preview(c),
    online: false,
    members: membersOf(c),
    unread: count(c),
  }));
  return [...people, ...groupEntries];
}

export function unreadLabel(n: number): string {
  if (!(n > 0)) return "";
  return n === 1 ? "1 new message" : `${n} new messages`;
}
export const unreadBadge = (n: number): string => (n > 99 ? "99+" : String(n));

export function friendStatus(f: ChatFriend | null | undefined): string {
  if (!f) return "";
  if (f.has_invite) return "Invite received";
  if (!f.online) return "Offline";
  const activity = f.presence ? friendActivityText(f.presence) : "";
  return activity || "Online";
}

export function memberCountText(n: number): string {
  if (n <= 0) return "";
  return `${n} ${n === 1 ? "member" : "members"}`;
}

// Heads on a group's avatar: the others (everyone when I am alone), three at most.
export function groupAvatar(members: Member[], me: string): { heads: string[]; more: number } {
  const others = members.filter((m) => !same(m.username, me));
  const shown = others.length ? others : members;
  return { heads: shown.slice(0, 3).map((m) => m.username), more: Math.max(0, shown.length - 3) };
}

// ---- mentions ----

export interface Mention {
  start: number;
  query: string;
}

export function detectMention(text: string, caret: number): Mention | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf("@");
  if (at < 0) return null;
  // An "@" straight after a letter (of any script, with its marks), a digit
  // or "_" belongs to a word such as an address, not to a mention.
  if (/[\p{L}\p{M}\p{N}_]$/u.test(before.slice(0, at))) return null;
  const query = before.slice(at + 1);
  if (/[\s]/.test(query) || query.length > 16) return null;
  return { start: at, query };
}

export function mentionCandidates(query: string, names: string[]): string[] {
  const q = query.toLowerCase();
  const seen = new Set<string>();
  const out: string[] = [];
  for (const n of names) {
    const key = lower(n);
    if (!key || seen.has(key) || !n.toLowerCase().includes(q)) continue;
    seen.add(key);
    out.push(n.trim());
  }
  return out.sort(byName).slice(0, 8);
}

export function insertMention(text: string, mention: Mention, caret: number, name: string): { text: string; caret: number } {
  const head = `${text.slice(0, mention.start)}@${name} `;
  return { text: head + text.slice(caret), caret: head.length };
}

// A long message shows its beginning and the rest on request: the thread lays
// out only what it shows, so a pasted wall of text costs the messages after
// it nothing.
export const SHOWN_CHARS = 2000;
// The engine breaks the lines of one text run longer than about 65,000
// characters wrongly (a line runs out of its bubble), so text is put into
// runs well below that.
export const RUN_CHARS = 8000;

// Where a text of UTF-16 units may be cut at about `at` without splitting a
// surrogate pair.
const cutAt = (text: string, at: number): number => {
  const code = text.charCodeAt(at - 1);
  return at > 0 && code >= 0xd800 && code <= 0xdbff ? at - 1 : at;
};

// What a message body shows: all of it when short or when the player asked
// for it, else its first SHOWN_CHARS characters.
export function shownBody(body: string, expanded: boolean): { text: string; cut: boolean } {
  if (expanded || body.length <= SHOWN_CHARS) return { text: body, cut: false };
  return { text: body.slice(0, cutAt(body, SHOWN_CHARS)), cut: true };
}

// A text in runs of at most RUN_CHARS units, pairs kept whole.
export function textRuns(text: string): string[] {
  const runs: string[] = [];
  for (let i = 0; i < text.length; ) {
    const end = text.length - i <= RUN_CHARS ? text.length : cutAt(text, i + RUN_CHARS);
    runs.push(text.slice(i, end));
    i = end;
  }
  return runs;
}

export type BodyPart = { text: string } | { mention: string; self: boolean };

// "@name" (1 to 16 word characters) is emphasised; the rest stays plain text.
export function bodyParts(body: string, me: string): BodyPart[] {
  const parts: BodyPart[] = [];
  const re = /@([A-Za-z0-9_]{1,16})/g;
  let last = 0;
  for (let m = re.exec(body); m; m = re.exec(body)) {
    if (m.index > last) parts.push({ text: body.slice(last, m.index) });
    parts.push({ mention: m[1], self: same(m[1], me) });
    last = m.index + m[0].length;
  }
  if (last < body.length) parts.push({ text: body.slice(last) });
  return parts;
}

// ---- times ----

export function messageTime(v: unknown): number | null {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() ? Number(v) : NaN;
  if (!Number.isFinite(n) || n <= 0) return null;
  return n < 1e12 ? n * 1000 : n;
}

const two = (n: number) => String(n).padStart(2, "0");
export function formatTime(ms: number, now: Date = new Date()): string {
  const d = new Date(ms);
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  if (d.toDateString() === now.toDateString()) return hm;
  return `${d.toLocaleDateString(undefined, { month: "short", day: "numeric" })} · ${hm}`;
}

// ---- the rendered window of a long thread ----

export const ROW_PX = 76;
export const WINDOW_ABOVE = 60;
export const WINDOW_MARGIN = 12;

export interface Window {
  first: number;
  end: number;
}

export function bottomWindow(count: number, viewHeight: number): Window {
  if (count <= WINDOW_ABOVE) return { first: 0, end: count };
  const rows = Math.max(24, Math.ceil((viewHeight || 480) / ROW_PX) + WINDOW_MARGIN);
  return { first: Math.max(0, count - rows), end: count };
}

export function viewWindow(count: number, scrollTop: number, viewHeight: number): Window {
  if (count <= WINDOW_ABOVE) return { first: 0, end: count };
  return {
    first: Math.max(0, Math.floor(scrollTop / ROW_PX) - WINDOW_MARGIN),
    end: Math.min(count, Math.ceil((scrollTop + viewHeight) / ROW_PX) + WINDOW_MARGIN),
  };
}

// ---- group rights ----

export interface Rights {
  invite: boolean;
  kick: boolean;
  permissions: boolean;
  roles: boolean;
}

export function myRights(members: Member[], me: string): Rights {
  const mine = members.find((m) => same(m.username, me));
  if (!mine) return { invite: false, kick: false, permissions: false, roles: false };
  const owner = mine.role === "owner";
  const admin = mine.role === "admin";
  return {
    invite: owner || admin || mine.can_invite === true,
    kick: owner || admin || mine.can_kick === true,
    permissions: owner || mine.can_manage_roles === true,
    roles: owner,
  };
}

export type MemberAction = "role" | "invite" | "kick-perm" | "kick" | "ban";

export function memberActions(member: Member, me: string, rights: Rights): MemberAction[] {
  if (same(member.username, me) || member.role === "owner") return [];
  const out: MemberAction[] = [];
  if (rights.roles) out.push("role");
  if (rights.permissions) out.push("invite", "kick-perm");
  if (rights.kick) out.push("kick", "ban");
  return out;
}

export function actionLabel(action: MemberAction, m: Member): string {
  switch (action) {
    case "role":
      return m.role === "admin" ? "Remove admin" : "Make admin";
    case "invite":
      return m.can_invite ? "Revoke invite" : "Allow invite";
    case "kick-perm":
      return m.can_kick ? "Revoke kick" : "Allow kick";
    case "kick":
      return "Kick";
    case "ban":
      return "Ban";
  }
}

// Friends a group invite may name: not yet members, matching the typed text.
export function inviteOptions(friends: ChatFriend[], members: Member[], input: string): ChatFriend[] {
  const q = input.trim().toLowerCase();
  return friends.filter((f) => f.name && !members.some((m) => same(m.username, f.name)) && f.name.toLowerCase().includes(q));
}

// Messages sorted by their creation time (unknown times first, in arrival order).
export function upsertMessage(list: ChatMessage[], m: ChatMessage): ChatMessage[] {
  const at = list.findIndex((x) => x.id === m.id);
  const next = at >= 0 ? list.map((x, i) => (i === at ? m : x)) : [...list, m];
  return next
    .map((x, i) => ({ x, i, t: Number(x.created_at) || 0 }))
    .sort((a, b) => a.t - b.t || a.i - b.i)
    .map((e) => e.x);
}
