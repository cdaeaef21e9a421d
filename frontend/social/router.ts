// The social services' switchboard: every inbound signaling frame and every
// request of the in-game mod goes to the feature that handles it, the
// services start here once, and the socket's hooks are wired to the features
// as soon as this module loads (so whatever loads it before dialling gets
// the dispatch).
import { deps, isObject, sameName } from "./core/deps";
import { S, tunnelOpen, type SignalingFrame } from "./core/state";
import { worldInviteLog } from "./core/diag";
import {
  DEFAULT_AUTH_FAILED,
  nudge,
  publishConnectionState,
  sendStatusCheck,
  setSocketHooks,
  shutdownSignaling,
} from "./socket/socket";
import { applyServerIceServers, loadTurnCredential, requestIceServers, serverConfigValid } from "./features/ice";
import { attachRoster, markRosterUnsynced, publishAfterLogin, requestPresenceSync, routePresenceFrame, handleModPresence } from "./features/presence";
import {
  handleFriendEvent,
  handleFriendPresence,
  handleFriendsListFrame,
  handleModRefreshFriends,
  handleOnlineStatus,
  isFriendEvent,
  sendFriendAction,
  setEveryoneOffline,
  startRefreshChain,
} from "./features/friends";
import * as mod from "./features/modRequests";
import { CHAT_KINDS, handleChatFrame, handleModChatAction, resyncChat } from "./features/chat";
import { handleModpackShare } from "./features/notify";
import { answerInFlight, handleRemoteAnswer, handleRemoteCandidate, registerRelayEvents, resendAnswer, resendLocalCandidates, teardownWorldSession } from "./features/tunnel";
import {
  handleInviteRevoke,
  handleJoinRequest,
  handleJoinRequestDenied,
  handleWorldOffer,
  noteLostInvites,
  registerInviteEvents,
  restorePendingOffer,
  revokeLostInvites,
} from "./features/invites";
import { inviteStateSnapshot } from "./features/inviteDiag";

// ---- inbound dispatch ----

export async function handleSignalingMessage(text: string): Promise<void> {
  let frame: SignalingFrame & Record<string, unknown>;
  try {
    const v = JSON.parse(text);
    if (!isObject(v)) throw new Error("not an object");
    frame = v as SignalingFrame & Record<string, unknown>;
  } catch (e) {
    console.warn("Signaling: ignored non-JSON message:", text, e);
    return;
  }
  const kind = String(frame.msg_type ?? "");
  if (routePresenceFrame(frame)) return;
  if (CHAT_KINDS.has(kind)) return handleChatFrame(frame);
  if (kind === "friends-list-data" || kind === "friends-list" || kind === "friends_list") {
    handleFriendsListFrame(frame);
    return revokeLostInvites();
  }
  if (kind === "online-status") {
    handleOnlineStatus(frame);
    return revokeLostInvites();
  }
  if (isFriendEvent(kind)) return handleFriendEvent(frame);
  if (kind === "share-modpack" || kind === "modpack-share-received") {
    if (sameName(frame.sender, S.identity) && frame.receiver === "server") {
      console.log("[Share] Server ack / echo of outbound share-modpack — ignored");
      return;
    }
    return handleModpackShare(frame);
  }
  if (kind === "status-check-reply") {
    console.log("=== SYSTEM READY TO DEPLOY ===", frame.payload);
    return;
  }
  if (kind === "auth-failed" || kind === "login-failed") {
    console.error("[Signaling] auth/login failed from server:", frame.payload);
    const reason = typeof frame.payload === "string" && frame.payload.trim() ? frame.payload : DEFAULT_AUTH_FAILED;
    return shutdownSignaling(reason);
  }
  if (kind === "ice-servers") return applyServerIceServers(typeof frame.payload === "string" ? frame.payload : "");
  if (kind === "presence-update") return handleFriendPresence(frame);
  if (kind === "invite-revoke") return handleInviteRevoke(frame);
  if (kind === "join-request") return handleJoinRequest(frame);
  if (kind === "join-request-denied") return handleJoinRequestDenied(frame);
  if (sameName(frame.sender, S.identity)) return;
  if (kind === "webrtc-offer") return handleWorldOffer(frame);
  if (kind === "webrtc-answer") return handleRemoteAnswer(frame);
  if (kind === "ice-candidate") return handleRemoteCandidate(frame);
  if (kind === "open-lan") console.log("open-lan invite from", frame.sender, frame.payload);
}

// ---- start-up ----

let modUnlisten: (() => void)[] = [];

async function registerModEvents(): Promise<void> {
  for (const off of modUnlisten) off();
  modUnlisten = [];
  const { listen } = deps();
  const on = async <T>(name: string, fn: (p: T) => void) => {
    modUnlisten.push(await listen<T>(name, fn));
  };
  await Promise.all([
    on<{ action?: string; username?: string }>("mod-friend-action", (p) => {
      console.log(`[Launcher IPC] Friend action from Mod: ${p?.action} → ${p?.username}`);
      sendFriendAction(String(p?.action ?? ""), String(p?.username ?? ""));
    }),
    on("mod-chat-action", handleModChatAction),
    on("mod-diagnose-status", () => {
      console.log("[Launcher IPC] Received diagnose-status request from Mod");
      sendStatusCheck();
    }),
    on("mod-invite-to-world", mod.onModInvite),
    on("mod-accept-world-invite", mod.onModAccept),
    on("mod-reject-world-invite", mod.onModReject),
    on("mod-revoke-world-invite", mod.onModRevoke),
    on("mod-request-join", mod.onModRequestJoin),
    on("mod-respond-join-request", mod.onModRespondJoin),
    on("mod-presence", (p) => void handleModPresence(p)),
    on("mod-refresh-friends", handleModRefreshFriends),
  ]);
}

export function initSignalingServices(): Promise<void> {
  if (S.initPromise) return S.initPromise;
  S.initPromise = (async () => {
    attachRoster();
    restorePendingOffer();
    const w = deps().window;
    w?.addEventListener("online", nudge);
    w?.addEventListener("offline", publishConnectionState);
    const doc = (globalThis as { document?: EventTarget }).document;
    doc?.addEventListener("visibilitychange", () => {
      if (deps().visible()) nudge();
    });
    const results = await Promise.allSettled([registerInviteEvents(), registerModEvents(), registerRelayEvents(), loadTurnCredential()]);
    for (const r of results) if (r.status === "rejected") console.warn("[Signaling] event registration failed:", r.reason);
    try {
      const log = await deps().invoke<string>("get_world_invite_log_path");
      const last = await deps().invoke<string>("get_world_invite_last_error_path");
      worldInviteLog("INFO", "diag", `log file → ${log}`);
      worldInviteLog("INFO", "diag", `last-error file → ${last}`);
    } catch (e) {
      console.warn("[WorldInvite] Could not resolve log paths:", e);
    }
  })();
  return S.initPromise;
}


// ---- the socket's hooks ----

setSocketHooks({
  init: initSignalingServices,
  frame: handleSignalingMessage,
  attach: attachRoster,
  unsynced: (reason) => void markRosterUnsynced(reason),
  loggedIn: async () => {
    S.signedInSocket = S.socket;
    // Candidates of a connection in the making that went out while the link
    // was down were lost: the friend gets them now, after this guest's
    // answer, which the service may have lost too.
    if (answerInFlight()) resendAnswer("signaling back");
    else if (S.candidatesUnsent && !tunnelOpen()) resendLocalCandidates("signaling back");
    attachRoster();
    requestPresenceSync("login");
    const t = deps().timers;
    t.setTimeout(() => requestPresenceSync("login"), 800);
    t.setTimeout(() => {
      if (!serverConfigValid()) requestIceServers();
    }, 400);
    startRefreshChain([300, 1000, 2500]);
    resyncChat();
    await publishAfterLogin();
  },
  closed: (keepInvite, keepName) => {
    // The open tunnel is the players' own link: it runs on without the
    // signaling service and ends only when the peer connection does or a
    // player ends it.
    if (tunnelOpen()) {
      worldInviteLog("INFO", "signaling", `tunnel to ${S.peer} stays open without signaling`, inviteStateSnapshot());
      setEveryoneOffline(S.role === "guest" ? S.peer : null);
      return;
    }
    if (keepInvite && answerInFlight()) {
      worldInviteLog("INFO", "signaling", `the answer to ${S.peer} is kept with its connection until the link is back`, inviteStateSnapshot());
      setEveryoneOffline(keepName || null);
      return;
    }
    if (S.role === "host" || S.outgoingInvites.size) noteLostInvites();
    // Whether a pending invite is kept is decided when the teardown runs: a
    // fresh invite that is replacing an older session at this moment is kept
    // as any other.
    void teardownWorldSession("Signaling disconnected", !keepInvite, { preservePendingInvite: true });
    setEveryoneOffline(keepName || null);
  },
  shutdown: (reason) => {
    void teardownWorldSession(reason, false);
    setEveryoneOffline(null);
  },
  snapshot: inviteStateSnapshot,
});
