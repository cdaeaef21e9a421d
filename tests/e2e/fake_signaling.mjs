// A fake signaling server for the social tests: a WebSocket server on
// 127.0.0.1 (port chosen by the system) that speaks the launcher's frames
// ({sender, receiver, msg_type, payload}, payload always a string).
//
//   const sig = await startFakeSignaling({ friends: [["Alice", "Bob"]] });
//   sig.url            // "ws://127.0.0.1:PORT"
//   sig.frames         // every frame received, in arrival order
//   sig.online()       // the player names logged in now
//   sig.connections()  // how many sockets have connected, signed in or not
//   sig.cut(name, refuseMs) // drops that player's socket (the launcher
//                      // reconnects), then refuses new sockets for `refuseMs`
//   sig.cutAfterRelay(msgType, name, refuseMs) // once: drops `name`'s socket
//                      // right after a frame of that kind to or from `name` is
//                      // relayed, then refuses new sockets for `refuseMs`
//   sig.drop(match)    // relays no frame for which match(frame) holds (as a
//                      // service that lost them); answers a function that
//                      // ends the dropping
//   await sig.down()   // the service stops: every socket drops, none connects
//   await sig.up()     // the service is back on the same port, knowing no one
//   await sig.close()
//
// It answers "login" (any non-empty serverId), "get-friends-list" (from the
// `friends` pairs, with who is online), "presence_sync_request" (a full
// snapshot of who is online), "get-ice-servers" (no servers, one hour),
// "status-check" and "chat-send" (the message to both ends and an ack to the
// sender); presence updates go to the sender's friends, and every frame whose
// receiver is another player (offers, answers, candidates, "open-lan", ...) is
// relayed to that player unchanged.
import { createRequire } from "node:module";
import crypto from "node:crypto";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "..", "frontend", "package.json"));
const { WebSocketServer } = require("ws");

const BOOT_ID = "3f0c3a52-9d1e-4c1b-9a53-7f1d2b6c0e11";
const uuidOf = (name) => {
  const h = crypto.createHash("md5").update(`player:${name.toLowerCase()}`).digest("hex");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20, 32)}`;
};

const listen = async (port, accepting) => {
  const wss = new WebSocketServer({ host: "127.0.0.1", port, verifyClient: accepting });
  await new Promise((resolve) => wss.once("listening", resolve));
  return wss;
};

export async function startFakeSignaling({ friends = [] } = {}) {
  let refuseUntil = 0;
  const accepting = () => Date.now() >= refuseUntil;
  let wss = await listen(0, accepting);
  const { port } = wss.address();
  const cuts = [];
  const clients = new Map(); // lower-cased name -> { name, socket }
  const frames = [];
  let messageId = 0;
  let eventId = 0;

  const key = (n) => String(n ?? "").trim().toLowerCase();
  const friendsOf = (name) =>
    friends.flatMap(([a, b]) => (key(a) === key(name) ? [b] : key(b) === key(name) ? [a] : []));
  const send = (socket, sender, receiver, msg_type, payload) =>
    socket.readyState === 1 &&
    socket.send(JSON.stringify({ sender, receiver, msg_type, payload: typeof payload === "string" ? payload : JSON.stringify(payload) }));
  const to = (name, sender, msg_type, payload) => {
    const c = clients.get(key(name));
    if (c) send(c.socket, sender, c.name, msg_type, payload);
  };
  const broadcastStatus = (name, status) => {
    eventId += 1;
    for (const f of friendsOf(name)) to(f, name, "online-status", status);
  };

  const cut = (name, refuseMs = 0) => {
    if (refuseMs) refuseUntil = Date.now() + refuseMs;
    clients.get(key(name))?.socket.terminate();
  };
  const drops = new Set();
  // Relays one frame, then drops the sockets a pending cut names.
  const relay = (me, f) => {
    if ([...drops].some((match) => match({ ...f, sender: me }))) return;
    to(f.receiver, me, f.msg_type, f.payload);
    for (const c of [...cuts]) {
      if (c.msgType !== f.msg_type || ![key(me), key(f.receiver)].includes(key(c.name))) continue;
      cuts.splice(cuts.indexOf(c), 1);
      cut(c.name, c.refuseMs);
    }
  };

  let connections = 0;
  const onConnection = (socket) => {
    connections += 1;
    let me = null;
    socket.on("message", (data) => {
      let f;
      try {
        f = JSON.parse(String(data));
      } catch {
        return;
      }
      frames.push(f);
      if (f.receiver !== "server") {
        if (me) relay(me, f);
        return;
      }
      const p = (() => {
        try {
          return JSON.parse(f.payload);
        } catch {
          return null;
        }
      })();
      switch (f.msg_type) {
        case "login": {
          if (!p?.username || !p?.serverId) return send(socket, "server", f.sender, "login-failed", "bad proof");
          me = p.username;
          clients.set(key(me), { name: me, socket });
          broadcastStatus(me, "online");
          return;
        }
        case "get-friends-list":
          return send(socket, "server", me, "friends-list-data", {
            friends: friendsOf(me).map((n) => ({ name: n, online: clients.has(key(n)) })),
            incoming: [],
            outgoing: [],
            blocked: [],
          });
        case "presence_sync_request":
          return send(socket, "server", me, "full_snapshot", {
            boot_id: BOOT_ID,
            current_event_id: eventId,
            players: [...clients.values()].map((c) => ({ uuid: uuidOf(c.name), status: "online" })),
          });
        case "get-ice-servers":
          return send(socket, "server", me, "ice-servers", { iceServers: [], ttlSec: 3600 });
        case "status-check":
          return send(socket, "server", me, "status-check-reply", "ok");
        case "presence-update":
          for (const n of friendsOf(me)) to(n, me, "presence-update", f.payload);
          return;
        case "chat-send": {
          messageId += 1;
          const peer = p?.peer;
          const conversation_id = p?.conversation_id ?? `dm:${[key(me), key(peer)].sort().join(":")}`;
          const message = { id: String(messageId), conversation_id, sender: me, body: p?.body ?? "", kind: p?.kind ?? "text", special: p?.special ?? null, created_at: Date.now() };
          send(socket, "server", me, "chat-message", message);
          if (peer) to(peer, "server", "chat-message", message);
          send(socket, "server", me, "chat-ack", { action: "chat-send", ok: true, message_id: message.id });
          return;
        }
        default:
          return;
      }
    });
    socket.on("close", () => {
      if (me && clients.get(key(me))?.socket === socket) {
        clients.delete(key(me));
        broadcastStatus(me, "offline");
      }
    });
  };
  wss.on("connection", onConnection);

  const stop = () =>
    new Promise((resolve) => {
      for (const c of wss.clients) c.terminate();
      wss.close(() => resolve());
    });
  return {
    url: `ws://127.0.0.1:${port}`,
    frames,
    online: () => [...clients.values()].map((c) => c.name),
    connections: () => connections,
    uuidOf,
    cut,
    cutAfterRelay: (msgType, name, refuseMs = 0) => cuts.push({ msgType, name, refuseMs }),
    drop: (match) => {
      drops.add(match);
      return () => drops.delete(match);
    },
    down: stop,
    up: async () => {
      clients.clear();
      wss = await listen(port, accepting);
      wss.on("connection", onConnection);
    },
    close: stop,
  };
}
