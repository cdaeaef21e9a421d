// World invites and joining: the host invites a friend to its LAN world (and
// may revoke), a player asks to join, the invited player accepts, declines
// or rejoins through the still-open tunnel.
import { deps, isObject, parseJsonOr, sameName } from "../core/deps";
import { S, canSignal, socketStateText, tunnelOpen, type SignalingFrame } from "../core/state";
import { worldInviteLog } from "../core/diag";
import { errorText, joinReason } from "../../lib/errorText";
import { beginInviteAttempt, inviteStateSnapshot, recordWorldInviteFailure } from "./inviteDiag";
import { waitForTurn } from "./ice";
import { sendToPeer, sendServerCommand } from "../socket/socket";
import { clearInvites, friendsCache, isTrustedPeer, patchFriend, recomputeOutgoingFlags, removeOutgoingInvite } from "./friends";
import { notifySocial } from "./notify";
import { schedulePresencePublish } from "./presence";
import {
  answerOffer,
  bounceGuestRelay,
  bridgeReady,
  createHostOffer,
  isCancellation,
  startGuestRelay,
  teardownWorldSession,
  waitForDataChannelOpen,
  yieldsInGlare,
} from "./tunnel";
import { inviteIdFor, pendingOfferFrom, readStoredOffer, storePendingOffer } from "../core/offers";

const required = (friend: string): string => {
  const n = (friend ?? "").trim();
  if (!n) throw new Error("friendName is required");
  return n;
};

const requireIdentity = (): void => {
  if (!S.identity) throw new Error("Not signed in — cannot use friends signaling without a Minecraft account");
};

// ---- pending offer ----

export function restorePendingOffer(): void {
  if (S.pendingOffer) return;
  const stored = readStoredOffer();
  if (!stored) return;
  S.pendingOffer = stored;
  S.peer = stored.sender;
  S.inviteId = inviteIdFor(stored.sender);
  console.log("[World Invite] Restored pending offer from sessionStorage:", stored.sender);
  patchFriend(stored.sender, { online: true, has_invite: true });
}

// ---- LAN world ----

export async function getLanWorld(): Promise<{ port: number; world_name: string }> {
  if (S.lanPort) return { port: S.lanPort, world_name: S.lanName };
  for (const wait of [0, 150, 350, 700, 1200]) {
    if (wait) await new Promise<void>((r) => deps().timers.setTimeout(r, wait));
    if (S.lanPort) break;
    try {
      const reply = await deps().invoke<{ port?: number | null }>("get_host_lan_port");
      if (typeof reply?.port === "number" && reply.port > 0) {
        S.lanPort = reply.port;
        break;
      }
    } catch (e) {
      console.warn("[World Invite] get_host_lan_port failed:", e);
    }
  }
  if (!S.lanPort) throw new Error("No LAN world open yet — open a world to LAN before inviting");
  return { port: S.lanPort, world_name: S.lanName };
}

let lanUnlisten: (() => void) | null = null;
export async function registerInviteEvents(): Promise<void> {
  lanUnlisten?.();
  lanUnlisten = await deps().listen<{ port?: number; world_name?: string }>("minecraft-lan-opened", (p) => {
    if (typeof p?.port !== "number" || p.port <= 0) return;
    S.lanPort = p.port;
    S.lanName = typeof p.world_name === "string" ? p.world_name : "";
    console.log("LAN world ready for invites:", S.lanName, S.lanPort);
  });
}

// ---- host side ----

function worldOf(frame: SignalingFrame | null): string {
  if (!frame) return "a world";
  try {
    const p = JSON.parse(frame.payload);
    return (isObject(p) && typeof p.world_name === "string" && p.world_name) || "a world";
  } catch {
    return "a world";
  }
}

function cancelGuestInvite(reason: string): void {
  worldInviteLog("WARN", "guest-cleanup", reason, inviteStateSnapshot());
  storePendingOffer(null);
  S.answeredTo = null;
  S.iceQueue = [];
  S.inviteId = null;
  const peer = S.role === "guest" ? S.peer : "";
  if (S.role === "guest") {
    S.role = null;
    S.peer = "";
  }
  if (peer) patchFriend(peer, { has_invite: false });
  else clearInvites();
  if (S.pc && S.role !== "host") void teardownWorldSession(reason, false);
}

export async function inviteFriendToWorld(friend: string): Promise<void> {
  beginInviteAttempt("host-invite");
  requireIdentity();
  const name = required(friend);
  if (sameName(name, S.identity)) throw new Error("Cannot invite yourself");
  worldInviteLog("INFO", "host-invite", `inviting ${name}`, inviteStateSnapshot());
  const key = name.toLowerCase();
  S.lostInvites.delete(key);
  // Only a tunnel that is up stays: inviting again would end the game under
  // way. An offer still waiting for its answer may never get one (the friend's
  // launcher restarted, the answer was lost), so a fresh one replaces it; its
  // token tells this host's connection from an answer to the old offer.
  if (S.role === "host" && sameName(S.peer, name) && S.pc?.connectionState === "connected" && tunnelOpen()) {
    worldInviteLog("INFO", "host-invite", `already playing with ${name} — the tunnel stays`);
    S.outgoingInvites.add(key);
    recomputeOutgoingFlags();
    return;
  }
  if (S.pendingOffer && sameName(S.pendingOffer.sender, name)) {
    cancelGuestInvite(`superseded by outbound invite to ${name}`);
    void notifySocial({ type: "world-invite-cancelled", message: "", from: name, username: name, invite_id: inviteIdFor(name) });
  }
  await waitForTurn();
  const lan = await getLanWorld();
  worldInviteLog("INFO", "host-invite", `LAN ready port=${lan.port} world=${lan.world_name || "?"}`);
  await teardownWorldSession("Starting new host invite", false);
  S.role = "host";
  S.peer = name;
  S.inviteId = inviteIdFor(name);
  await createHostOffer(name, lan);
  S.outgoingInvites.add(key);
  const world = lan.world_name || "a world";
  sendServerCommand("chat-send", { peer: name, kind: "world_invite", body: `Invited you to ${world}`, special: { world_name: lan.world_name } });
  recomputeOutgoingFlags();
  S.incomingJoinRequests.delete(key);
  schedulePresencePublish();
}

// The "invite-revoke" payload of an invite the host's signaling loss ended:
// the friend reads that it ended, not that it was withdrawn.
const LOST_REVOKE = JSON.stringify({ reason: "signaling-lost" });

// The signaling connection dropped before a tunnel opened: the teardown that
// follows ends this host's offers, while each invited friend keeps the invite
// to accept after a reconnect. Each of them is told the invite is gone once
// both are back (below), so no friend is offered a join nobody answers.
export function noteLostInvites(): void {
  const names = new Set(S.outgoingInvites);
  if (S.role === "host" && S.peer) names.add(S.peer.toLowerCase());
  if (!sameName(S.lostInvitesBy, S.identity)) S.lostInvites.clear();
  S.lostInvitesBy = S.identity;
  for (const key of names) {
    S.lostInvites.add(key);
    S.outgoingInvites.delete(key);
  }
  if (names.size) {
    worldInviteLog("INFO", "host-revoke", `invites ended by the signaling loss: ${[...names].join(", ")}`);
    recomputeOutgoingFlags();
  }
}

// Sends "invite-revoke" for each invite the signaling loss ended, to each
// such friend the service shows online again.
export function revokeLostInvites(): void {
  if (!S.lostInvites.size || !S.identity) return;
  // Another player signed in meanwhile: those invites were not theirs.
  if (!sameName(S.lostInvitesBy, S.identity)) return S.lostInvites.clear();
  for (const f of friendsCache().friends) {
    const key = f.name.toLowerCase();
    if (!f.online || !S.lostInvites.has(key)) continue;
    if (!sendToPeer(f.name, "invite-revoke", LOST_REVOKE)) return;
    S.lostInvites.delete(key);
    worldInviteLog("INFO", "host-revoke", `told ${f.name} the invite the signaling loss ended is gone`);
  }
}

export async function revokeWorldInvite(friend: string): Promise<void> {
  const name = required(friend);
  beginInviteAttempt("host-revoke");
  worldInviteLog("INFO", "host-revoke", `revoking invite to ${name}`, inviteStateSnapshot());
  const sent = sendToPeer(name, "invite-revoke", "");
  removeOutgoingInvite(name);
  if (S.role === "host" && sameName(S.peer, name) && S.dc?.readyState !== "open") await teardownWorldSession("Invite revoked", false);
  if (!sent) worldInviteLog("WARN", "host-revoke", `invite-revoke signal failed ws=${socketStateText()}`);
}

export async function requestToJoin(friend: string): Promise<void> {
  requireIdentity();
  const name = required(friend);
  S.outgoingJoinRequest = name;
  const sent = sendToPeer(name, "join-request", "");
  worldInviteLog("INFO", "join-request", `sent to ${name} ok=${sent}`);
  if (!sent) {
    S.outgoingJoinRequest = null;
    throw new Error(`Failed to send join-request — signaling ws=${socketStateText()}`);
  }
  sendServerCommand("chat-send", { peer: name, kind: "join_request", body: "Requested to join your world" });
  void notifySocial({ type: "join-request-sent", message: `Asked to join ${name}`, username: name });
}

export async function respondToJoinRequest(friend: string, accept: boolean): Promise<void> {
  const name = required(friend);
  S.incomingJoinRequests.delete(name.toLowerCase());
  if (!accept) {
    sendToPeer(name, "join-request-denied", "");
    void notifySocial({ type: "join-request-denied-local", message: `Denied join request from ${name}`, username: name });
    return;
  }
  await inviteFriendToWorld(name);
}

// ---- guest side ----

export async function handleWorldOffer(frame: SignalingFrame): Promise<void> {
  const sender = (frame.sender ?? "").trim();
  if (!sender) {
    worldInviteLog("WARN", "offer-in", "webrtc-offer missing sender — ignored");
    return;
  }
  // Only a friend who is not blocked may open a tunnel to this player.
  if (!isTrustedPeer(sender)) {
    worldInviteLog("WARN", "offer-in", `ignored offer from ${sender} — not a friend or blocked`);
    return;
  }
  let world = "a world";
  let port = 0;
  let sdpBytes = 0;
  try {
    const p = JSON.parse(frame.payload);
    if (isObject(p)) {
      const nested = isObject(p.offer) ? p.offer : {};
      if (typeof p.world_name === "string" && p.world_name) world = p.world_name;
      if (typeof p.port === "number") port = p.port;
      const sdp = nested.sdp ?? p.sdp;
      sdpBytes = typeof sdp === "string" ? sdp.length : 0;
    }
  } catch (e) {
    worldInviteLog("WARN", "offer-in", `payload parse failed: ${errorText(e)}`);
  }
  const inviteId = inviteIdFor(sender);
  worldInviteLog("INFO", "offer-in", `from=${sender} world=${world} lanPort=${port} sdpBytes=${sdpBytes}`, inviteStateSnapshot());
  let replacing = "";
  if (S.role === "host" && sameName(S.peer, sender)) {
    if (!yieldsInGlare(sender)) {
      worldInviteLog("INFO", "offer-in", `glare: ignoring ${sender} offer — we stay host`);
      return;
    }
    worldInviteLog("INFO", "offer-in", `glare: rolling back host session to answer ${sender}`);
    replacing = "Glare rollback — answering inbound invite";
  } else if (S.role === "guest" && S.answeredTo && sameName(S.answeredTo, sender)) {
    worldInviteLog("INFO", "offer-in", `Fresh invite from ${sender} — replacing guest session`);
    replacing = "Replaced by fresh world invite";
  } else if (S.role !== null || S.pc) replacing = "Replaced by new world invite";
  const before = S.peer;
  // The fresh offer is the pending one before the older session goes, so a
  // signaling drop while it goes keeps this invite as it keeps any other.
  // What was queued for the older session's connection is of no use to it.
  if (replacing) {
    S.iceQueue = [];
    if (S.role === "host") S.role = null;
  }
  storePendingOffer(frame);
  S.inviteId = inviteId;
  S.peer = sender;
  if (replacing) {
    await teardownWorldSession(replacing, false, { preservePendingInvite: true });
    if (before && !sameName(before, sender)) patchFriend(before, { has_invite: false });
  }
  // A newer offer came while the older session went: that one answers.
  if (S.pendingOffer !== frame) return;
  S.guestRelay = false;
  S.answeredTo = null;
  S.inviteId = inviteId;
  S.peer = sender;
  patchFriend(sender, { online: true, has_invite: true });
  const answersRequest = S.outgoingJoinRequest !== null && sameName(S.outgoingJoinRequest, sender);
  if (answersRequest) S.outgoingJoinRequest = null;
  void notifySocial({
    type: answersRequest ? "join-request-accepted" : "world-invite",
    message: answersRequest ? `${sender} accepted your request` : `${sender} invited you to ${world}`,
    from: sender,
    username: sender,
    world_name: world,
    invite_id: inviteId,
    payload: frame.payload,
    ready: false,
  });
  worldInviteLog("INFO", "offer-in", `Pending invite from ${sender} — starting ICE, waiting for Accept to join`);
  try {
    await answerOffer(sender, frame);
  } catch (e) {
    worldInviteLog("WARN", "offer-in", `early answer failed: ${errorText(e)}`);
  }
}

// How long an Accept whose session a signaling drop ended waits for the link
// to be back (the reconnect backs off to 30 s between attempts).
const RELINK_WAIT_MS = 60_000;

// The invite an Accept answers is still the pending one: a teardown that
// ended the Accept's session kept it.
const inviteKept = (name: string, offer: SignalingFrame | null): boolean =>
  S.role !== "host" && offer !== null && S.pendingOffer !== null && sameName(S.pendingOffer.sender, name) && S.pendingOffer.payload === offer.payload;

// Waits until the signaling link is back and signed in while the invite is
// kept; false when the invite went or the link stayed down.
async function signedInAgain(name: string, offer: SignalingFrame | null): Promise<boolean> {
  for (let waited = 0; waited < RELINK_WAIT_MS && inviteKept(name, offer) && !canSignal(); waited += 100) {
    await new Promise<void>((r) => deps().timers.setTimeout(r, 100));
  }
  return inviteKept(name, offer) && canSignal();
}

const CANCEL_TEXTS = [/superseded by outbound invite/i, /Starting new host invite/i, /PeerConnection reset/i, /Invite revoked/i, /Replaced by (fresh |new )?world invite/i];

export async function acceptWorldInvite(friend: string): Promise<void> {
  beginInviteAttempt("guest-accept");
  let epoch = S.epoch;
  const name = required(friend);
  worldInviteLog("INFO", "guest-accept", `IPC accept for ${name}`, inviteStateSnapshot());
  const inviteId = S.inviteId ?? inviteIdFor(name);
  const soft =
    S.role === "guest" && sameName(S.peer, name) && S.answeredTo !== null && sameName(S.answeredTo, name) && S.dc?.readyState === "open" && S.guestRelay;
  const offer = pendingOfferFrom(name);
  if (!offer && !soft) {
    patchFriend(name, { has_invite: false });
    const err = new Error(`No pending invite from ${name} — ask them to invite again`);
    await recordWorldInviteFailure("guest-accept/no-offer", err);
    void notifySocial({ type: "world-invite-error", message: err.message, username: name, from: name, invite_id: inviteId });
    throw err;
  }
  if (offer) {
    storePendingOffer(offer);
    worldInviteLog("INFO", "guest-accept", `offer snapshot ok from=${offer.sender} payloadBytes=${offer.payload.length}`);
  }
  const world = worldOf(offer);
  void notifySocial({
    type: "world-invite-progress",
    message: soft ? `Rejoining ${name}…` : `Connecting to ${name}…`,
    from: name,
    username: name,
    world_name: world,
    invite_id: inviteId,
    payload: offer?.payload,
    ready: false,
  });
  const superseded = () => S.epoch !== epoch || S.role === "host";
  const cancelled = () => {
    if (S.role === "host") void notifySocial({ type: "world-invite-cancelled", message: "", from: name, username: name, invite_id: inviteId });
  };
  try {
    if (soft) {
      worldInviteLog("INFO", "guest-accept", "soft-rejoin (reuse open DataChannel)");
      await bridgeReady();
      await bounceGuestRelay();
      await new Promise<void>((r) => deps().timers.setTimeout(r, 250));
    } else {
      // A drop of the signaling link while this Accept answers or waits for
      // the channel ends the session but keeps the invite: the Accept answers
      // it again once the link is back and signed in.
      for (;;) {
        const drops = S.signalingDrops;
        try {
          worldInviteLog("INFO", "guest-accept", "step=answer");
          await answerOffer(name, offer);
          // The answer step (this accept's own or the early answer it waited
          // for) may have reset the peer connection: that reset belongs to this
          // invite, so supersession counts from here. A newer action shows as
          // another peer or role.
          if (!(S.role === "guest" && sameName(S.peer, name) && S.answeredTo !== null && sameName(S.answeredTo, name))) {
            worldInviteLog("INFO", "guest-accept", "superseded during the answer step — skip");
            return;
          }
          epoch = S.epoch;
          worldInviteLog("INFO", "guest-accept", "step=wait-datachannel");
          await waitForDataChannelOpen(45000);
          break;
        } catch (e) {
          if (!isCancellation(e) || S.signalingDrops === drops || !inviteKept(name, offer)) throw e;
          worldInviteLog("INFO", "guest-accept", `signaling dropped (${errorText(e)}) — the invite is kept, answering again once signed in`);
        }
        if (!(await signedInAgain(name, offer))) {
          if (!inviteKept(name, offer)) {
            worldInviteLog("INFO", "guest-accept", "the invite went while the signaling link was down — skip");
            cancelled();
            return;
          }
          // The invite stays for an Accept once the link is back.
          const err = new Error(`Signaling disconnected for ${RELINK_WAIT_MS / 1000} s while accepting ${name}'s invite`);
          await recordWorldInviteFailure("guest-accept", err);
          void notifySocial({ type: "world-invite-error", message: joinReason(err, name), username: name, from: name, world_name: world, invite_id: inviteId });
          return;
        }
      }
      worldInviteLog("INFO", "guest-accept", "step=wait-tunnel-bridge");
      await bridgeReady();
      worldInviteLog("INFO", "guest-accept", "step=start-guest-proxy");
      await startGuestRelay();
      await new Promise<void>((r) => deps().timers.setTimeout(r, 250));
    }
    if (superseded()) {
      worldInviteLog("INFO", "guest-accept", "superseded before join-ready — skip");
      cancelled();
      return;
    }
    worldInviteLog("INFO", "guest-accept", "step=get-join-endpoint");
    const ep = await deps().invoke<{ host: string; port: number }>("get_guest_join_endpoint");
    worldInviteLog("INFO", "guest-accept", `step=join-ready ${ep.host}:${ep.port} soft=${soft}`);
    if (superseded()) {
      worldInviteLog("INFO", "guest-accept", "superseded after endpoint — skip join");
      cancelled();
      return;
    }
    patchFriend(name, { online: true, has_invite: true });
    void notifySocial({
      type: "world-invite",
      message: `Joining ${name}…`,
      from: name,
      username: name,
      world_name: world,
      join_host: ep.host,
      join_port: ep.port,
      ready: true,
      invite_id: inviteId,
      payload: offer?.payload,
    });
    worldInviteLog("INFO", "guest-accept", soft ? "SUCCESS soft-rejoin — mod notified ready=true" : "SUCCESS — mod notified ready=true");
  } catch (e) {
    const text = errorText(e);
    if (isCancellation(e) || superseded()) {
      worldInviteLog("INFO", "guest-accept", `aborted: ${text}`);
      if (S.role === "host" || CANCEL_TEXTS.some((re) => re.test(text))) {
        void notifySocial({ type: "world-invite-cancelled", message: "", from: name, username: name, invite_id: inviteId });
      }
      return;
    }
    await recordWorldInviteFailure("guest-accept", e);
    cancelGuestInvite(`accept failed: ${text}`);
    // The log has the whole text; the player reads the reason in words.
    void notifySocial({ type: "world-invite-error", message: joinReason(e, name), username: name, from: name, world_name: world, invite_id: inviteId });
    throw e;
  }
}

export async function rejectWorldInvite(friend?: string): Promise<void> {
  const name = (friend ?? "").trim();
  if (name && S.pendingOffer && !sameName(S.pendingOffer.sender, name)) {
    console.warn("[World Invite] reject ignored — pending invite is from", S.pendingOffer.sender);
    return;
  }
  storePendingOffer(null);
  S.answeredTo = null;
  if (name) patchFriend(name, { has_invite: false });
  else clearInvites();
  void notifySocial({
    type: "world-invite-error",
    message: name ? `Declined invite from ${name}` : "Invite declined",
    username: name || undefined,
    from: name || undefined,
    invite_id: name ? inviteIdFor(name) : undefined,
  });
  if (S.role === "guest") await teardownWorldSession("Invite rejected", false);
}

// ---- inbound frames ----

export async function handleInviteRevoke(frame: SignalingFrame): Promise<void> {
  const name = (frame.sender ?? "").trim();
  if (!name) return;
  worldInviteLog("INFO", "invite-revoke", `from ${name}`, inviteStateSnapshot());
  if (S.pendingOffer && sameName(S.pendingOffer.sender, name)) storePendingOffer(null);
  if (S.outgoingJoinRequest && sameName(S.outgoingJoinRequest, name)) S.outgoingJoinRequest = null;
  patchFriend(name, { has_invite: false });
  const reason = parseJsonOr(frame.payload, null);
  const lost = isObject(reason) && reason.reason === "signaling-lost";
  const message = lost
    ? `${name}'s invite ended: ${name}'s launcher lost its connection to the friends service. Ask ${name} to invite you again.`
    : `${name} withdrew their invite`;
  void notifySocial({ type: "world-invite-revoked", message, username: name, from: name, invite_id: inviteIdFor(name) });
  if (S.role === "guest" && sameName(S.peer, name) && S.dc?.readyState !== "open") await teardownWorldSession("Invite revoked by host", false);
}

export function handleJoinRequest(frame: SignalingFrame): void {
  const name = (frame.sender ?? "").trim();
  if (!name) return;
  S.incomingJoinRequests.add(name.toLowerCase());
  void notifySocial({ type: "join-request", message: `${name} wants to join your world`, username: name, from: name });
}

export function handleJoinRequestDenied(frame: SignalingFrame): void {
  const name = (frame.sender ?? "").trim();
  if (name && S.outgoingJoinRequest && sameName(S.outgoingJoinRequest, name)) S.outgoingJoinRequest = null;
  void notifySocial({
    type: "join-request-denied",
    message: name ? `${name} denied your join request` : "Join request denied",
    username: name || undefined,
    from: name || undefined,
  });
}
