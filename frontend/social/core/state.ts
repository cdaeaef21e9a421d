// The page's social state in one place, so the diagnostic snapshot and the
// flows that touch several parts (teardown, invites, presence) read the same
// values. Each part owns its fields; others only read them.
import type { SocketLike } from "./deps";

export interface SignalingFrame {
  sender: string;
  receiver: string;
  msg_type: string;
  payload: string;
}

export type Role = "host" | "guest" | null;

interface Waiter {
  resolve: (dc: RTCDataChannel) => void;
  reject: (e: unknown) => void;
}

export function freshState() {
  return {
    // signaling
    identity: "",
    socket: null as SocketLike | null,
    intentionalClose: false,
    networkDisabled: false,
    reconnectAttempts: 0,
    reconnectTimer: null as unknown,
    statusInterval: null as unknown,
    lastConnectionState: null as string | null,
    // How many times the signaling link dropped: an Accept whose session a
    // drop ended tells it from any other teardown.
    signalingDrops: 0,
    // The socket the login went out on: the service relays a player's
    // frames only after the login, so signals wait for it.
    signedInSocket: null as SocketLike | null,
    initPromise: null as Promise<void> | null,
    // diagnostics
    attempt: 0,
    logLine: 0,
    // tunnel
    role: null as Role,
    peer: "",
    pc: null as RTCPeerConnection | null,
    dc: null as RTCDataChannel | null,
    epoch: 0,
    openedEpoch: -1,
    answeredTo: null as string | null,
    iceQueue: [] as RTCIceCandidateInit[],
    // This connection's own candidates, and whether one of them could not be
    // sent: the service drops what goes to a player who is away, so they are
    // sent again when the friend answers and when the signaling link is back.
    localCandidates: [] as RTCIceCandidateInit[],
    candidatesUnsent: false,
    // The friend's candidates this connection took, so one sent again is
    // added once.
    remoteCandidates: new Set<string>(),
    // The host's current offer: an answer naming another one answers an
    // offer this host has replaced, and is not applied.
    offerToken: "",
    waiters: [] as Waiter[],
    bridgeUnlisten: null as (() => void) | null,
    bridgeReady: Promise.resolve() as Promise<void>,
    hostRelay: false,
    guestRelay: false,
    teardown: Promise.resolve() as Promise<void>,
    // invites
    pendingOffer: null as SignalingFrame | null,
    inviteId: null as string | null,
    lanPort: 0,
    lanName: "",
    outgoingInvites: new Set<string>(),
    incomingJoinRequests: new Set<string>(),
    outgoingJoinRequest: null as string | null,
    // Friends whose invite this host's signaling loss ended before the tunnel
    // opened: each is told with "invite-revoke" once both are back, by the
    // player who invited them.
    lostInvites: new Set<string>(),
    lostInvitesBy: "",
  };
}

export type SocialState = ReturnType<typeof freshState>;

export let S: SocialState = freshState();

// Tests start every case from a fresh page.
export function resetSocialState(): void {
  S = freshState();
}

const WS_STATES = ["CONNECTING", "OPEN", "CLOSING", "CLOSED"];
export function socketStateText(): string {
  return S.socket ? (WS_STATES[S.socket.readyState] ?? String(S.socket.readyState)) : "null";
}

export const isSocketOpen = (): boolean => S.socket !== null && S.socket.readyState === 1;

// The socket is open and signed in: a frame to a friend now reaches the
// service's relay (one sent before the login is dropped).
export const canSignal = (): boolean => isSocketOpen() && S.signedInSocket === S.socket;

// The tunnel to the peer is up: its channel is open. It needs the signaling
// service no more.
export const tunnelOpen = (): boolean => S.dc?.readyState === "open" && S.peer !== "" && (S.role === "host" || S.role === "guest");

// Two players share the world while the tunnel's channel is open.
export function tunnelPartySize(): number {
  return tunnelOpen() ? 2 : 0;
}
