// The world-invite diagnostic log: every step of signaling, ICE, the tunnel
// and the invites goes to the console and, through the native side, to
// "world-invite.log"; failures also rewrite the last-error file.
import { deps } from "./deps";
import { S, socketStateText } from "./state";
import { effectiveIceServers, hasTurn } from "../features/ice";
import { readText } from "../../lib/storage";
import { SESSION_KEYS } from "../../lib/storage";

export type Level = "INFO" | "WARN" | "ERROR" | "DEBUG";

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message || e.name || "unknown error";
  if (e && typeof e === "object") {
    const o = e as { message?: unknown; name?: unknown };
    if (typeof o.message === "string" && o.message) return o.message;
    if (typeof o.name === "string" && o.name) return o.name;
  }
  try {
    const text = JSON.stringify(e);
    if (text !== undefined) return text;
  } catch {
    // falls through to the plain form
  }
  return String(e);
}

function detailText(detail: unknown): string {
  if (typeof detail === "string") return detail;
  try {
    const text = JSON.stringify(detail);
    if (text !== undefined) return text;
  } catch {
    // a cycle: the plain form below
  }
  return String(detail);
}

export function worldInviteLog(level: Level, area: string, message: string, detail?: unknown): void {
  S.logLine += 1;
  const line = `[WorldInvite #${S.attempt}.${S.logLine}] [${area}] ${message}`;
  let text = `time=${new Date(deps().now()).toISOString()}`;
  if (detail !== undefined) text += ` | ${detailText(detail)}`;
  if (level === "ERROR") console.error(line, text);
  else if (level === "WARN") console.warn(line, text);
  else console.log(line, text);
  deps()
    .invoke("append_world_invite_log", { level, message: line, detail: text })
    .catch(() => {});
}

function storedOfferSender(): string {
  const text = readText(deps().session(), SESSION_KEYS.pendingWorldOffer);
  if (text === null) return "(none)";
  try {
    const v = JSON.parse(text) as { sender?: unknown };
    return typeof v?.sender === "string" && v.sender ? v.sender : "(empty)";
  } catch {
    return "(bad)";
  }
}

export function inviteStateSnapshot(): string {
  const pc = S.pc;
  const items: [string, unknown][] = [
    ["role", S.role ?? "null"],
    ["me", S.identity || "(none)"],
    ["peer", S.peer || "(none)"],
    ["offer", S.pendingOffer?.sender || "(none)"],
    ["storedOffer", storedOfferSender()],
    ["answerTo", S.answeredTo || "(none)"],
    ["inviteId", S.inviteId || "(none)"],
    ["ws", socketStateText()],
    ["pc", pc?.connectionState ?? "null"],
    ["ice", pc?.iceConnectionState ?? "null"],
    ["gather", pc?.iceGatheringState ?? "null"],
    ["remoteDesc", pc?.remoteDescription ? "yes" : "no"],
    ["localDesc", pc?.localDescription ? "yes" : "no"],
    ["sig", pc?.signalingState ?? "null"],
    ["dc", S.dc?.readyState ?? "null"],
    ["iceQ", S.iceQueue.length],
    ["dcWaiters", S.waiters.length],
    ["hostProxy", S.hostRelay],
    ["guestProxy", S.guestRelay],
    ["epoch", S.epoch],
    ["lan", S.lanPort || 0],
    ["attempt", S.attempt],
    ["turn", hasTurn(effectiveIceServers()) ? "yes" : "no"],
  ];
  return items.map(([k, v]) => `${k}=${String(v)}`).join(" ");
}

export function beginInviteAttempt(kind: string): void {
  S.attempt += 1;
  worldInviteLog("INFO", "attempt", `BEGIN ${kind}`, inviteStateSnapshot());
}

export async function recordWorldInviteFailure(stage: string, error: unknown): Promise<string> {
  const text = errorText(error);
  const state = inviteStateSnapshot();
  worldInviteLog("ERROR", stage, text, state);
  try {
    const path = await deps().invoke<string>("write_world_invite_last_error", { stage, error: text, state });
    worldInviteLog("INFO", "diag", `last-error file → ${path}`);
  } catch (e) {
    console.warn("[WorldInvite] Failed to write last-error file:", e);
  }
  return text;
}
