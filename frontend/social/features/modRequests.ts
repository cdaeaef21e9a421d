// The in-game mod's world-invite requests, which the native LAN IPC server
// turns into "mod-" events.
import { worldInviteLog } from "../core/diag";
import { errorText, joinReason } from "../../lib/errorText";
import { beginInviteAttempt, inviteStateSnapshot, recordWorldInviteFailure } from "./inviteDiag";
import { acceptWorldInvite, inviteFriendToWorld, rejectWorldInvite, requestToJoin, respondToJoinRequest, revokeWorldInvite } from "./invites";
import { notifySocial } from "./notify";

type NamePayload = { username?: unknown; accept?: unknown } | null;
const nameOf = (p: NamePayload) => (typeof p?.username === "string" ? p.username.trim() : "");

async function failed(stage: string, e: unknown, username: string, notify: boolean): Promise<void> {
  await recordWorldInviteFailure(stage, e);
  // The log has the whole text; the player reads the reason in words.
  if (notify) void notifySocial({ type: "world-invite-error", message: joinReason(e, username), username: username || undefined });
}

export function onModInvite(p: NamePayload): void {
  const name = nameOf(p);
  console.log("[Launcher IPC] invite-to-world from Mod →", name);
  inviteFriendToWorld(name).catch((e) => failed("host-invite", e, name, true));
}

export function onModAccept(p: NamePayload): void {
  const name = nameOf(p);
  worldInviteLog("INFO", "ipc", `mod-accept-world-invite → ${name}`, inviteStateSnapshot());
  acceptWorldInvite(name).catch((e) => worldInviteLog("ERROR", "ipc", `accept handler threw: ${errorText(e)}`));
}

export function onModReject(p: NamePayload): void {
  const name = nameOf(p);
  beginInviteAttempt("guest-reject");
  worldInviteLog("INFO", "ipc", `mod-reject-world-invite → ${name}`, inviteStateSnapshot());
  rejectWorldInvite(name).catch((e) => failed("guest-reject", e, name, false));
}

export function onModRevoke(p: NamePayload): void {
  const name = nameOf(p);
  worldInviteLog("INFO", "ipc", `mod-revoke-world-invite → ${name}`);
  revokeWorldInvite(name).catch((e) => failed("host-revoke", e, name, false));
}

export function onModRequestJoin(p: NamePayload): void {
  const name = nameOf(p);
  worldInviteLog("INFO", "ipc", `mod-request-join → ${name}`);
  requestToJoin(name).catch((e) => failed("join-request", e, name, true));
}

export function onModRespondJoin(p: NamePayload): void {
  const name = nameOf(p);
  const accept = p?.accept === true;
  worldInviteLog("INFO", "ipc", `mod-respond-join-request → ${name} accept=${accept}`);
  respondToJoinRequest(name, accept).catch((e) => failed("join-request-respond", e, name, true));
}
