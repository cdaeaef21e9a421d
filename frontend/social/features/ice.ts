// ICE servers for the tunnel's peer connections: the two built-in STUN
// servers, then either the developer's TURN override or the TURN servers the
// signaling server hands out with a time to live.
import { deps, isObject } from "../core/deps";
import { S, isSocketOpen } from "../core/state";
import { worldInviteLog } from "../core/diag";
import { errorText } from "../../lib/errorText";
import { LOCAL_KEYS, readText, removeKey, writeTrimmedOrRemove, writeText } from "../../lib/storage";

export interface IceServerEntry {
  urls: string | string[];
  username?: string;
  credential?: string;
}

const DEFAULT_STUN = ["stun:stun.l.google.com:19302", "stun:stun.cloudflare.com:3478"];
const DEFAULT_TTL_SEC = 43200;
const VALID_MARGIN_MS = 30000;

let serverConfig: { entries: IceServerEntry[]; expiresAt: number } | null = null;
let refreshTimer: unknown = null;
// The credential in clear, in memory only; local storage holds its protected form.
let turnCredential = "";
// The one read of the stored credential, and a count of the credentials set
// since start: a read or a sealing that a newer credential has overtaken
// leaves no trace.
let credentialLoad: Promise<void> | null = null;
let credentialEdits = 0;

// The override is read afresh for every list, so its warning is given once
// per stored value, not once per read.
let warnedOverride = "";

export function resetIce(): void {
  if (refreshTimer !== null) deps().timers.clearTimeout(refreshTimer);
  serverConfig = null;
  refreshTimer = null;
  turnCredential = "";
  credentialLoad = null;
  warnedOverride = "";
  // The edit count only grows, so no work begun before a reset lands after it.
  credentialEdits += 1;
}

export function builtInStun(): IceServerEntry[] {
  const urls = deps().endpoints().stun_urls;
  const list = Array.isArray(urls) && urls.length ? urls : DEFAULT_STUN;
  return list.map((u) => ({ urls: u }));
}

const urlsOf = (e: IceServerEntry): string[] => (Array.isArray(e.urls) ? e.urls : [e.urls]);
const isTurnUrl = (u: string) => /^turn/i.test(u);
const isStunOnly = (e: IceServerEntry) => urlsOf(e).every((u) => u.startsWith("stun:"));

// The web view refuses the whole ICE list, and so every peer connection, when
// one TURN URL comes without both a user name and a credential. Such URLs are
// taken out of their entry; the entry's other URLs (a "stun:" one, say) stay
// usable, and an entry left without any URL is dropped. Answers the usable
// entry (the same object when nothing was dropped) and what was dropped.
export function usableIceServer(entry: IceServerEntry): { entry: IceServerEntry | null; dropped: string[] } {
  if (entry.username && entry.credential) return { entry, dropped: [] };
  const urls = urlsOf(entry);
  const dropped = urls.filter(isTurnUrl);
  if (!dropped.length) return { entry, dropped };
  const kept = urls.filter((u) => !isTurnUrl(u));
  if (!kept.length) return { entry: null, dropped };
  return { entry: { ...entry, urls: Array.isArray(entry.urls) ? kept : kept[0] }, dropped };
}

export function hasTurn(list: IceServerEntry[]): boolean {
  return list.some((e) => urlsOf(e).some(isTurnUrl));
}

export function describeIceServers(list: IceServerEntry[]): string {
  const urls = list.flatMap(urlsOf);
  return `count=${list.length} turn=${hasTurn(list) ? "yes" : "no"} urls=${urls.length ? urls.join(",") : "(none)"}`;
}

export function serverConfigValid(): boolean {
  return serverConfig !== null && serverConfig.expiresAt - deps().now() > VALID_MARGIN_MS;
}

export const getTurnUrl = (): string => (readText(deps().local(), LOCAL_KEYS.turnUrl) ?? "").trim();
export const getTurnUsername = (): string => (readText(deps().local(), LOCAL_KEYS.turnUsername) ?? "").trim();
export const getTurnCredential = (): string => turnCredential;

// Reads the stored credential once per page (every later call shares that
// read): the native side opens the protected form; a clear value stored by an
// older build comes back as is. Until it has settled `getTurnCredential` is
// empty, which is why an editor of the credential waits for it.
export function loadTurnCredential(): Promise<void> {
  credentialLoad ??= (async () => {
    const edits = credentialEdits;
    const stored = (readText(deps().local(), LOCAL_KEYS.turnCredential) ?? "").trim();
    let clear = "";
    if (stored) {
      try {
        clear = await deps().invoke<string>("reveal_turn_credential", { stored });
      } catch (e) {
        console.warn("[ICE] Could not read the stored TURN credential:", errorText(e));
      }
    }
    if (edits === credentialEdits) turnCredential = typeof clear === "string" ? clear : "";
  })();
  return credentialLoad;
}

// Stores the override. The credential is kept in memory at once and stored
// only in its protected form; while one is being protected a newer call wins,
// whatever order the native replies come back in.
export async function setTurnOverride(url: string, username: string, credential: string): Promise<void> {
  const local = deps().local();
  writeTrimmedOrRemove(local, LOCAL_KEYS.turnUrl, url);
  writeTrimmedOrRemove(local, LOCAL_KEYS.turnUsername, username);
  const clear = (credential ?? "").trim();
  const edit = ++credentialEdits;
  turnCredential = clear;
  if (!clear) {
    removeKey(local, LOCAL_KEYS.turnCredential);
    return;
  }
  try {
    const sealed = await deps().invoke<string>("protect_turn_credential", { credential: clear });
    if (edit !== credentialEdits) return;
    if (typeof sealed !== "string" || !sealed) throw new Error("no protected form returned");
    if (!writeText(local, LOCAL_KEYS.turnCredential, sealed)) console.warn(`Failed to persist ${LOCAL_KEYS.turnCredential}`);
  } catch (e) {
    if (edit !== credentialEdits) return;
    // Never fall back to storing it in clear: the new one stays in memory for
    // this load, and the credential stored before is kept, so the next start
    // has a credential to go with the TURN URL.
    console.warn(`Failed to persist ${LOCAL_KEYS.turnCredential}:`, errorText(e));
  }
}

export function getTurnOverride(): IceServerEntry | null {
  const url = getTurnUrl();
  if (!url) return null;
  const entry: IceServerEntry = { urls: url };
  const username = getTurnUsername();
  if (username) entry.username = username;
  if (turnCredential) entry.credential = turnCredential;
  return entry;
}

export function effectiveIceServers(): IceServerEntry[] {
  const list = builtInStun();
  const override = getTurnOverride();
  if (override) {
    // A stored override still sets the server's entries aside, usable or not:
    // it is the developer's explicit choice, and the log says why TURN is missing.
    const usable = usableIceServer(override);
    if (usable.dropped.length) {
      const key = `${override.urls}|${override.username ?? ""}`;
      if (warnedOverride !== key) {
        warnedOverride = key;
        worldInviteLog("WARN", "ice", `TURN override without username/credential dropped: ${usable.dropped.join(",")}`);
      }
    } else warnedOverride = "";
    return usable.entry ? [...list, usable.entry] : list;
  }
  if (serverConfigValid()) list.push(...serverConfig!.entries.filter((e) => !isStunOnly(e)));
  return list;
}

export function requestIceServers(): void {
  if (!S.identity || !isSocketOpen()) return;
  const frame = { sender: S.identity, receiver: "server", msg_type: "get-ice-servers", payload: "" };
  S.socket!.send(JSON.stringify(frame));
}

export function applyServerIceServers(payload: string): void {
  let data: unknown;
  try {
    data = JSON.parse(payload);
  } catch (e) {
    worldInviteLog("WARN", "ice", `ice-servers payload is not JSON: ${errorText(e)}`);
    return;
  }
  if (!isObject(data)) return;
  const entries: IceServerEntry[] = [];
  for (const item of Array.isArray(data.iceServers) ? data.iceServers : []) {
    if (!isObject(item)) continue;
    const raw = item.urls;
    const urls = Array.isArray(raw)
      ? raw.filter((u): u is string => typeof u === "string" && u !== "")
      : raw === undefined || raw === null || raw === ""
        ? []
        : [String(raw)];
    if (!urls.length) continue;
    const entry: IceServerEntry = { urls };
    if (typeof item.username === "string" && item.username) entry.username = item.username;
    if (typeof item.credential === "string" && item.credential) entry.credential = item.credential;
    const usable = usableIceServer(entry);
    if (usable.dropped.length) worldInviteLog("WARN", "ice", `server TURN without username/credential dropped: ${usable.dropped.join(",")}`);
    if (usable.entry) entries.push(usable.entry);
  }
  const ttl = typeof data.ttlSec === "number" && Number.isFinite(data.ttlSec) && data.ttlSec > 60 ? data.ttlSec : DEFAULT_TTL_SEC;
  serverConfig = { entries, expiresAt: deps().now() + ttl * 1000 };
  worldInviteLog("INFO", "ice", `server ICE ${describeIceServers(entries)} ttlSec=${ttl}`);
  const t = deps().timers;
  if (refreshTimer !== null) t.clearTimeout(refreshTimer);
  refreshTimer = t.setTimeout(() => {
    refreshTimer = null;
    requestIceServers();
  }, Math.max(60000, (ttl - 120) * 1000));
}

export async function waitForTurn(ms = 1800): Promise<void> {
  if (getTurnOverride() || hasTurn(effectiveIceServers())) return;
  requestIceServers();
  const start = deps().now();
  while (deps().now() - start < ms) {
    await new Promise<void>((r) => deps().timers.setTimeout(r, 80));
    if (hasTurn(effectiveIceServers())) {
      worldInviteLog("INFO", "ice", "TURN credentials ready before PeerConnection");
      return;
    }
  }
  worldInviteLog("WARN", "ice", `still no TURN after ${ms}ms ${describeIceServers(effectiveIceServers())}`);
}
