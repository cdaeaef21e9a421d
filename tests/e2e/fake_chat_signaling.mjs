// A stand-in for the maker's signaling service on 127.0.0.1 (Node `ws`) with
// the chat side the social screens need (fake_signaling.mjs serves the
// tunnel and presence side): login by name, fixed friendships, direct and
// group chats with history, edits, deletions, forwards, group roles, read
// marks (each player's conversation list counts what they have not marked
// read), and modpack shares between players. Every frame it receives is recorded.
//
//   const sig = await startFakeSignaling({ friends: { Steve: ["Alex", "Carl"], Alex: ["Steve"] }, incoming: { Steve: ["Dana"] } });
//   sig.url                   // "ws://127.0.0.1:PORT"
//   sig.frames                // [{ from, msg_type, payload }] as received
//   sig.conversations         // the server's conversations by id
//   sig.unread(name)          // per conversation id, what `name` has not marked read
//   sig.say(from, to, body)   // `from` writes to `to` (stored; sent to whoever is online)
//   await sig.down()         // drops everyone and refuses reconnects
//   await sig.up()           // back on the same port, with what it held
//   await sig.close()
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../frontend/package.json"));
const { WebSocketServer } = require("ws");

const lower = (s) => String(s ?? "").trim().toLowerCase();

const listen = async (port) => {
  const wss = new WebSocketServer({ host: "127.0.0.1", port });
  await new Promise((r) => wss.once("listening", r));
  return wss;
};

export async function startFakeSignaling({ friends = {}, incoming = {} } = {}) {
  let wss = await listen(0);
  const sockets = new Map(); // lower name -> socket
  const names = new Map(); // lower name -> name as logged in
  const frames = [];
  const conversations = new Map();
  const messages = new Map(); // id -> message
  const hidden = new Map(); // lower name -> Set of message ids deleted for that player
  const read = new Map(); // lower name -> Set of message ids that player marked read
  let nextId = 1;
  const now = () => Date.now();

  const send = (name, msg_type, payload, sender = "server") => {
    const ws = sockets.get(lower(name));
    if (ws && ws.readyState === 1) ws.send(JSON.stringify({ sender, receiver: names.get(lower(name)) ?? name, msg_type, payload: typeof payload === "string" ? payload : JSON.stringify(payload) }));
  };
  const membersOf = (c) => c.members.map((m) => m.username);
  const visible = (name, c) =>
    [...messages.values()].filter((m) => m.conversation_id === c.id && !(hidden.get(lower(name))?.has(m.id))).sort((a, b) => a.created_at - b.created_at);
  const listFor = (name) =>
    [...conversations.values()]
      .filter((c) => c.members.some((m) => lower(m.username) === lower(name)))
      .map((c) => {
        const list = visible(name, c);
        const unread = list.filter((m) => lower(m.sender) !== lower(name) && !read.get(lower(name))?.has(m.id)).length;
        return { ...c, last_message: list.at(-1) ?? null, unread };
      });
  const sendList = (name) => send(name, "conversations-list", { conversations: listFor(name) });
  const friendsOf = (name) => Object.entries(friends).find(([k]) => lower(k) === lower(name))?.[1] ?? [];
  const sendFriends = (name) =>
    send(name, "friends-list-data", {
      friends: friendsOf(name).map((f) => ({ username: f, online: sockets.has(lower(f)) })),
      incoming: Object.entries(incoming).find(([k]) => lower(k) === lower(name))?.[1] ?? [],
      outgoing: [],
      blocked: [],
    });
  const dmBetween = (a, b) => {
    for (const c of conversations.values())
      if (c.kind === "dm" && c.members.length === 2 && c.members.some((m) => lower(m.username) === lower(a)) && c.members.some((m) => lower(m.username) === lower(b))) return c;
    const c = { id: `dm-${nextId++}`, kind: "dm", members: [{ username: a, role: "member" }, { username: b, role: "member" }] };
    conversations.set(c.id, c);
    return c;
  };
  const post = (from, c, body, extra = {}) => {
    const m = { id: `msg-${nextId++}`, conversation_id: c.id, sender: from, body, kind: "text", created_at: now() + nextId, ...extra };
    messages.set(m.id, m);
    for (const n of membersOf(c)) send(n, "chat-message", m);
    return m;
  };
  const ack = (name, action, extra = {}) => send(name, "chat-ack", { ok: true, action, ...extra });
  const nack = (name, action, error) => send(name, "chat-ack", { ok: false, action, error });
  const memberOf = (c, name) => c?.members.find((m) => lower(m.username) === lower(name));

  const handlers = {
    "get-friends-list": (from) => sendFriends(from),
    "status-check": (from) => send(from, "status-check-reply", "ok"),
    "chat-conversations": (from) => sendList(from),
    "chat-mark-read": (from, p) => {
      const c = conversations.get(p.conversation_id);
      if (!c || !memberOf(c, from)) return nack(from, "chat-mark-read", "no such conversation");
      if (!read.has(lower(from))) read.set(lower(from), new Set());
      for (const m of visible(from, c)) read.get(lower(from)).add(m.id);
      ack(from, "chat-mark-read", { conversation_id: c.id });
    },
    "chat-history": (from, p) => {
      const c = conversations.get(p.conversation_id);
      if (!c || !memberOf(c, from)) return nack(from, "chat-history", "no such conversation");
      let list = visible(from, c);
      if (p.before_id) list = list.slice(0, Math.max(0, list.findIndex((m) => m.id === p.before_id)));
      send(from, "chat-history-data", { conversation_id: c.id, messages: list.slice(-(p.limit ?? 40)), ...(p.before_id ? { before_id: p.before_id } : {}) });
    },
    "chat-send": (from, p) => {
      const c = p.conversation_id ? conversations.get(p.conversation_id) : dmBetween(from, p.peer);
      if (!c || !memberOf(c, from)) return nack(from, "chat-send", "no such conversation");
      post(from, c, p.body, { kind: p.kind ?? "text", ...(p.reply_to ? { reply_to: p.reply_to } : {}), ...(p.special ? { special: p.special } : {}) });
      ack(from, "chat-send", { conversation_id: c.id });
    },
    "chat-edit": (from, p) => {
      const m = messages.get(p.message_id);
      if (!m || lower(m.sender) !== lower(from)) return nack(from, "chat-edit", "not yours");
      Object.assign(m, { body: p.body, edited_at: now() });
      for (const n of membersOf(conversations.get(m.conversation_id))) send(n, "chat-updated", { id: m.id, conversation_id: m.conversation_id, body: m.body, edited_at: m.edited_at });
    },
    "chat-delete": (from, p) => {
      const m = messages.get(p.message_id);
      if (!m) return nack(from, "chat-delete", "no such message");
      const c = conversations.get(m.conversation_id);
      if (p.for === "all") {
        if (lower(m.sender) !== lower(from)) return nack(from, "chat-delete", "not yours");
        Object.assign(m, { body: "", deleted_for_all: true });
        for (const n of membersOf(c)) send(n, "chat-deleted", { id: m.id, conversation_id: c.id, body: "", deleted_for_all: true });
      } else {
        if (!hidden.has(lower(from))) hidden.set(lower(from), new Set());
        hidden.get(lower(from)).add(m.id);
        send(from, "chat-history-data", { conversation_id: c.id, messages: visible(from, c) });
      }
    },
    "chat-forward": (from, p) => {
      const m = messages.get(p.message_id);
      if (!m || !p.target_peer) return nack(from, "chat-forward", "cannot forward");
      const c = dmBetween(from, p.target_peer);
      post(from, c, m.body, { forwarded_from: m.sender });
      ack(from, "chat-forward", { conversation_id: c.id });
    },
    "group-create": (from, p) => {
      const c = {
        id: `group-${nextId++}`,
        kind: "group",
        title: p.title,
        members: [{ username: from, role: "owner", can_invite: true, can_kick: true, can_manage_roles: true }, ...(p.members ?? []).map((u) => ({ username: u, role: "member", can_invite: false, can_kick: false, can_manage_roles: false }))],
      };
      conversations.set(c.id, c);
      ack(from, "group-create", { conversation_id: c.id });
      for (const n of membersOf(c)) sendList(n);
    },
    "group-set-role": (from, p) => {
      const c = conversations.get(p.conversation_id);
      const target = memberOf(c, p.username);
      if (memberOf(c, from)?.role !== "owner" || !target) return nack(from, "group-set-role", "not allowed");
      target.role = p.role;
      ack(from, "group-set-role", { conversation_id: c.id });
      for (const n of membersOf(c)) sendList(n);
    },
    "group-set-perms": (from, p) => {
      const c = conversations.get(p.conversation_id);
      const target = memberOf(c, p.username);
      if (!target) return nack(from, "group-set-perms", "not allowed");
      Object.assign(target, { can_invite: p.can_invite, can_kick: p.can_kick, can_manage_roles: p.can_manage_roles });
      ack(from, "group-set-perms", { conversation_id: c.id });
      for (const n of membersOf(c)) sendList(n);
    },
    "group-leave": (from, p) => {
      const c = conversations.get(p.conversation_id);
      if (!c) return nack(from, "group-leave", "no such group");
      c.members = c.members.filter((m) => lower(m.username) !== lower(from));
      ack(from, "group-leave", { conversation_id: c.id });
      for (const n of [from, ...membersOf(c)]) sendList(n);
    },
    "share-modpack": (from, p) => send(p.target, "share-modpack", { share: p.share, from }, names.get(lower(from)) ?? from),
  };

  const onConnection = (ws) => {
    let me = "";
    ws.on("message", (data) => {
      let f;
      try {
        f = JSON.parse(String(data));
      } catch {
        return;
      }
      let payload = f.payload;
      try {
        payload = typeof f.payload === "string" && f.payload ? JSON.parse(f.payload) : f.payload;
      } catch {
        // friend actions carry a bare name
      }
      frames.push({ from: me || f.sender, msg_type: f.msg_type, payload });
      if (f.msg_type === "login") {
        me = payload?.username ?? f.sender;
        sockets.set(lower(me), ws);
        names.set(lower(me), me);
        for (const friend of friendsOf(me)) send(friend, "online-status", "online", me);
        return;
      }
      if (!me) return;
      handlers[f.msg_type]?.(me, payload ?? {});
    });
    ws.on("close", () => {
      if (me && sockets.get(lower(me)) === ws) sockets.delete(lower(me));
    });
  };
  wss.on("connection", onConnection);

  const port = wss.address().port;
  return {
    url: `ws://127.0.0.1:${port}`,
    frames,
    conversations,
    messages,
    online: (name) => sockets.has(lower(name)),
    unread: (name) => Object.fromEntries(listFor(name).map((c) => [c.id, c.unread])),
    say: (from, to, body) => post(from, dmBetween(from, to), body),
    // Off the network mid-session: every player is dropped and a reconnect
    // is refused until `up`.
    down: () =>
      new Promise((r) => {
        for (const ws of wss.clients) ws.terminate();
        wss.close(() => r());
      }),
    up: async () => {
      wss = await listen(port);
      wss.on("connection", onConnection);
    },
    close: () =>
      new Promise((r) => {
        for (const ws of wss.clients) ws.terminate();
        wss.close(() => r());
      }),
  };
}
