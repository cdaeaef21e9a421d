// The invite diagnostics: one line of the whole invite state for the log,
// an attempt counter that numbers the lines of each try, and the last-error
// file written when an invite step fails.
import { deps } from "../core/deps";
import { S, socketStateText } from "../core/state";
import { worldInviteLog } from "../core/diag";
import { errorText } from "../../lib/errorText";
import { readText } from "../../lib/storage";
import { SESSION_KEYS } from "../../lib/storage";
import { effectiveIceServers, hasTurn } from "./ice";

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
