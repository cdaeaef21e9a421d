// Presence: the roster of online players that the signaling service streams
// (followed with a cursor, mirrored to the native side for the in-game mod)
// and the player's own presence published to friends and Discord.
import { deps, isObject } from "../core/deps";
import { S, isSocketOpen, tunnelPartySize, type SignalingFrame } from "../core/state";
import { LOCAL_KEYS, readText, writeJson } from "../../lib/storage";
import { PRODUCT_NAME } from "../../lib/product";

export interface PresenceValue {
  state: string;
  detail?: string;
  version?: string;
  joinable: boolean;
  party_size?: number;
}

// ---------------------------------------------------------------- roster

const UUID_DASHED = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export function normalizeUuid(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const t = v.trim().toLowerCase();
  if (UUID_DASHED.test(t)) return t;
  const hex = t.replace(/-/g, "");
  if (!/^[0-9a-f]{32}$/.test(hex)) return null;
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function readCounter(v: unknown): number | null {
  if (typeof v === "number") return Number.isSafeInteger(v) && v >= 0 ? v : null;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    return Number.isSafeInteger(n) && n >= 0 ? n : null;
  }
  return null;
}

function readStatus(v: unknown): "online" | "offline" | null {
  if (typeof v !== "string") return null;
  const t = v.trim().toLowerCase();
  return t === "online" || t === "offline" ? t : null;
}

function framePayload(p: unknown): unknown {
  if (p === undefined || p === null) return null;
  if (typeof p !== "string") return p;
  const t = p.trim();
  if (!t) return null;
  try {
    return JSON.parse(t);
  } catch (e) {
    console.log("[Presence] payload is not JSON:", e);
    return null;
  }
}

const session = Date.now();

function freshRoster() {
  return {
    bootId: null as string | null,
    lastEventId: 0,
    online: new Set<string>(),
    synced: false,
    generation: 0,
    latest: 0,
    lastRequest: 0,
    burst: [] as number[],
    retryTimer: null as unknown,
    persistTimer: null as unknown,
    queue: Promise.resolve() as Promise<void>,
    restored: false,
    attached: false,
    pushes: 0,
  };
}
let R = freshRoster();

export const rosterState = () => R;

function freshOwn() {
  return {
    own: { state: "launcher", joinable: false } as { state: string; detail?: string; version?: string; joinable: boolean },
    lastPublished: null as PresenceValue | null,
    hidden: false,
    notifyOnline: true,
    notifyActivity: true,
    selectedVersion: "",
    publishTimer: null as unknown,
  };
}
let O = freshOwn();

export function resetPresence(): void {
  const t = deps().timers;
  for (const h of [R.retryTimer, R.persistTimer, O.publishTimer]) if (h !== null) t.clearTimeout(h);
  R = freshRoster();
  O = freshOwn();
}

function enqueue(task: () => void | Promise<void>): Promise<void> {
  R.queue = R.queue.then(task).catch((e) => {
    console.error("[Presence] queue task failed:", e);
    R.synced = false;
    R.bootId = null;
    R.lastEventId = 0;
    R.online = new Set();
    push();
    requestPresenceSync("queue-error");
  });
  return R.queue;
}

function restore(): void {
  if (R.restored) return;
  R.restored = true;
  const text = readText(deps().local(), LOCAL_KEYS.presenceRoster);
  if (text === null) return;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return;
  }
  if (!isObject(v) || v.v !== 1 || !Array.isArray(v.uuids)) return;
  const boot = normalizeUuid(v.bootId);
  const last = typeof v.lastEventId === "number" && Number.isSafeInteger(v.lastEventId) && v.lastEventId >= 0 ? v.lastEventId : null;
  if (!boot || last === null) return;
  R.bootId = boot;
  R.lastEventId = last;
  R.online = new Set(v.uuids.map(normalizeUuid).filter((u): u is string => u !== null));
  R.synced = false;
  console.log(`[Presence] restored cursor boot=${boot} event=${last} uuids=${R.online.size} (unsynced until server ack)`);
}

function persistNow(): void {
  const t = deps().timers;
  if (R.persistTimer !== null) t.clearTimeout(R.persistTimer);
  R.persistTimer = null;
  if (!R.bootId) return;
  const ok = writeJson(deps().local(), LOCAL_KEYS.presenceRoster, {
    v: 1,
    bootId: R.bootId,
    lastEventId: R.lastEventId,
    uuids: [...R.online],
  });
  if (!ok) console.warn("[Presence] persist failed:", "storage unavailable");
}

function schedulePersist(): void {
  const t = deps().timers;
  if (R.persistTimer !== null) t.clearTimeout(R.persistTimer);
  R.persistTimer = t.setTimeout(() => {
    R.persistTimer = null;
    persistNow();
  }, 50);
}

export function attachRoster(): void {
  if (R.attached) return;
  R.attached = true;
  restore();
  const w = deps().window;
  w?.addEventListener("pagehide", persistNow);
  w?.addEventListener("beforeunload", persistNow);
}

function rosterPayload() {
  return { synced: R.synced, generation: R.generation, session, uuids: R.synced ? [...R.online].sort() : [] };
}

function push(): void {
  R.generation += 1;
  R.latest = R.generation;
  R.pushes += 1;
  const gen = R.generation;
  const t = deps().timers;
  if (R.retryTimer !== null) t.clearTimeout(R.retryTimer);
  R.retryTimer = null;
  const send = () =>
    deps()
      .invoke("set_presence_roster", { data: { ...rosterPayload(), generation: gen } })
      .catch((e) => {
        console.error(`[Presence] set_presence_roster push failed (generation ${gen}):`, e);
        if (gen === R.latest && R.retryTimer === null) {
          R.retryTimer = t.setTimeout(() => {
            R.retryTimer = null;
            void enqueue(() => {
              if (gen === R.latest) void deps().invoke("set_presence_roster", { data: { ...rosterPayload(), generation: gen } }).catch(() => {});
            });
          }, 250);
        }
      });
  void send();
}

function allowRequest(reason: string, now: number): boolean {
  if (reason === "login") return true;
  if (now - R.lastRequest < 400) {
    console.warn("[Presence] resync throttled");
    return false;
  }
  R.burst = R.burst.filter((t) => now - t <= 8000);
  if (R.burst.length >= 5 && now - R.lastRequest < 2000) {
    console.warn("[Presence] resync burst cooldown");
    return false;
  }
  R.burst.push(now);
  return true;
}

export function requestPresenceSync(reason: string): boolean {
  if (!R.attached) {
    console.error("[Presence] skip sync — roster not attached yet");
    return false;
  }
  if (!S.identity) {
    console.warn("[Presence] skip sync — no identity yet");
    return false;
  }
  if (!isSocketOpen()) {
    console.warn("[Presence] skip sync — socket not open");
    return false;
  }
  const now = deps().now();
  if (!allowRequest(reason, now)) return false;
  restore();
  const payload = R.bootId ? JSON.stringify({ last_boot_id: R.bootId, last_event_id: R.lastEventId }) : "{}";
  try {
    S.socket!.send(JSON.stringify({ sender: S.identity, receiver: "server", msg_type: "presence_sync_request", payload }));
  } catch {
    console.error(`[Presence] sync send failed (${reason})`);
    return false;
  }
  R.lastRequest = now;
  console.log(`[Presence] sync requested (${reason}) payload=${payload}`);
  return true;
}

export function markRosterUnsynced(reason: string): Promise<void> {
  return enqueue(() => {
    if (!R.synced && R.pushes > 0) {
      console.log("[Presence] already unsynced —", reason);
      return;
    }
    R.synced = false;
    console.warn("[Presence] unsynced —", reason);
    push();
  });
}

type Applied = "ok" | "dup" | "gap" | "invalid";
function applyEvent(ev: unknown, kind: "live" | "delta"): Applied {
  if (!isObject(ev)) return "invalid";
  const id = readCounter(ev.event_id);
  const uuid = normalizeUuid(ev.uuid);
  const status = readStatus(ev.status);
  if (id === null || id < 1 || !uuid || !status) return "invalid";
  if (id <= R.lastEventId) return "dup";
  if (id !== R.lastEventId + 1) {
    console.warn(`[Presence] ${kind} gap: got ${id} expected ${R.lastEventId + 1}`);
    return "gap";
  }
  if (status === "online") R.online.add(uuid);
  else R.online.delete(uuid);
  R.lastEventId = id;
  return "ok";
}

export const PRESENCE_KINDS = new Set(["full_snapshot", "delta", "presence_event", "presence_resync_required"]);

export function routePresenceFrame(frame: SignalingFrame): boolean {
  if (!PRESENCE_KINDS.has(frame.msg_type)) return false;
  void enqueue(() => handleRosterFrame(frame));
  return true;
}

function handleRosterFrame(frame: SignalingFrame): void {
  const p = framePayload(frame.payload);
  const kind = frame.msg_type;
  if (kind === "presence_resync_required") {
    console.warn("[Presence] server requested resync", p);
    R.synced = false;
    push();
    requestPresenceSync("resync-required");
    return;
  }
  if (kind === "full_snapshot") {
    if (!isObject(p)) {
      console.warn("[Presence] invalid full_snapshot — ignored");
      requestPresenceSync("bad-snapshot");
    } else {
      const boot = normalizeUuid(p.boot_id);
      const ev = readCounter(p.current_event_id);
      if (!boot || ev === null) {
        console.warn("[Presence] full_snapshot missing boot_id/current_event_id");
        requestPresenceSync("bad-snapshot");
      } else if (boot === R.bootId && ev < R.lastEventId) {
        console.warn(`[Presence] ignored stale snapshot event=${ev} < local=${R.lastEventId}`);
      } else {
        const online = new Set<string>();
        for (const pl of Array.isArray(p.players) ? p.players : []) {
          if (!isObject(pl)) continue;
          const u = normalizeUuid(pl.uuid);
          if (u && readStatus(pl.status) === "online") online.add(u);
        }
        R.bootId = boot;
        R.lastEventId = ev;
        R.online = online;
        R.synced = true;
        console.log(`[Presence] snapshot boot=${boot} event=${ev} online=${online.size}`);
      }
    }
  } else if (kind === "delta") {
    const unsync = (warn: string, reason: string) => {
      console.warn(warn);
      R.synced = false;
      requestPresenceSync(reason);
    };
    if (!isObject(p)) unsync("[Presence] invalid delta — resync", "bad-delta");
    else if (!Array.isArray(p.events)) unsync("[Presence] delta.events missing — resync", "bad-delta");
    else if (!R.bootId) unsync("[Presence] delta without boot cursor — requesting snapshot", "delta-without-boot");
    else {
      let broken = false;
      for (const ev of p.events) {
        const r = applyEvent(ev, "delta");
        if (r === "gap" || r === "invalid") {
          R.synced = false;
          requestPresenceSync(r === "gap" ? "delta-gap" : "delta-invalid");
          broken = true;
          break;
        }
      }
      if (!broken) R.synced = true;
    }
  } else if (kind === "presence_event") {
    if (!R.synced) {
      console.warn("[Presence] dropped live event while unsynced");
      requestPresenceSync("live-while-unsynced");
    } else {
      const r = applyEvent(p, "live");
      if (r === "gap" || r === "invalid") {
        R.synced = false;
        requestPresenceSync(r === "gap" ? "live-gap" : "live-invalid");
      }
    }
  }
  push();
  schedulePersist();
}

// ---------------------------------------------------------------- own presence

export function presenceEquals(a: PresenceValue | null, b: PresenceValue | null): boolean {
  if (!a || !b) return a === b;
  return (
    a.state === b.state &&
    (a.detail ?? "") === (b.detail ?? "") &&
    (a.version ?? "") === (b.version ?? "") &&
    Boolean(a.joinable) === Boolean(b.joinable) &&
    (a.party_size ?? 0) === (b.party_size ?? 0)
  );
}

export const notificationFlags = () => ({ friendOnline: O.notifyOnline, friendActivity: O.notifyActivity });

export async function refreshPresenceFlags(): Promise<Record<string, unknown> | null> {
  try {
    const s = await deps().invoke<Record<string, unknown>>("get_settings");
    if (!isObject(s)) return null;
    O.hidden = s.hide_presence === true;
    O.notifyOnline = s.notify_friend_online !== false;
    O.notifyActivity = s.notify_friend_activity !== false;
    return s;
  } catch {
    return null;
  }
}

export function effectivePresence(): PresenceValue {
  if (O.hidden) return { state: "hidden", joinable: false };
  const version = (O.own.version ?? "").trim() || O.selectedVersion || undefined;
  const party = tunnelPartySize();
  const st = (O.own.state ?? "").trim().toLowerCase();
  if (party === 2 && (st === "singleplayer" || st === "multiplayer" || st === "together")) {
    return { state: "together", detail: "2", party_size: 2, version, joinable: S.role === "host" };
  }
  const out: PresenceValue = { state: O.own.state || "launcher", joinable: O.own.joinable };
  if (O.own.detail) out.detail = O.own.detail;
  if (version) out.version = version;
  return out;
}

export function discordText(p: PresenceValue): string {
  const version = (p.version ?? "").trim();
  const detail = (p.detail ?? "").trim();
  switch (p.state) {
    case "launcher":
      return "In Launcher";
    case "menu":
      return version ? `In starting screen (${version})` : "In starting screen";
    case "singleplayer":
      return version ? `Singleplayer (${version})` : "Singleplayer";
    case "multiplayer":
      return detail ? `Playing on (${detail})` : "Playing on a server";
    case "together": {
      const n = typeof p.party_size === "number" ? p.party_size : /^\d+$/.test(detail) ? Number(detail) : 0;
      if (n >= 2) return `Playing together with ${n} players`;
      return detail ? `Playing together with ${detail}` : "Playing together";
    }
    default:
      return detail || p.state || PRODUCT_NAME;
  }
}

export function publishPresence(): void {
  const value = effectivePresence();
  if (O.lastPublished && presenceEquals(value, O.lastPublished)) return;
  O.lastPublished = value;
  const hidden = O.hidden || value.state === "hidden";
  const discord = hidden
    ? deps().invoke("clear_discord_activity")
    : deps().invoke("set_discord_activity", { details: discordText(value) });
  discord.catch((e) => console.warn("[Presence] Discord update failed:", e));
  if (!S.identity || !isSocketOpen()) return;
  const payload = hidden
    ? JSON.stringify({ state: "hidden", joinable: false })
    : JSON.stringify({
        state: value.state,
        detail: value.detail ?? "",
        version: value.version ?? "",
        joinable: Boolean(value.joinable),
        party_size: value.party_size ?? 0,
      });
  S.socket!.send(JSON.stringify({ sender: S.identity, receiver: "server", msg_type: "presence-update", payload }));
}

export function schedulePresencePublish(): void {
  const t = deps().timers;
  if (O.publishTimer !== null) t.clearTimeout(O.publishTimer);
  O.publishTimer = t.setTimeout(() => {
    O.publishTimer = null;
    publishPresence();
  }, 1000);
}

export async function publishAfterLogin(): Promise<void> {
  await refreshPresenceFlags();
  if (!O.own.state || O.own.state === "launcher") O.own = { state: "launcher", joinable: false, version: O.own.version };
  O.lastPublished = null;
  publishPresence();
}

export async function setPresenceHidden(hidden: boolean): Promise<void> {
  O.hidden = hidden;
  await deps().invoke("set_discord_presence_hidden", { hidden }).catch(() => {});
  O.lastPublished = null;
  publishPresence();
}

export async function handleModPresence(payload: unknown): Promise<void> {
  const p = isObject(payload) ? payload : { state: "menu" };
  const settings = await refreshPresenceFlags();
  if (!O.selectedVersion && settings && typeof settings.selected_version === "string") {
    O.selectedVersion = settings.selected_version.trim();
  }
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  const detail = text(p.detail);
  O.own = {
    state: text(p.state) || "menu",
    detail: detail || undefined,
    version: text(p.version) || O.selectedVersion || O.own.version,
    joinable: Boolean(p.joinable),
  };
  schedulePresencePublish();
}
