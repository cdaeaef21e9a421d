// The game tunnel: one peer connection with one ordered data channel
// "minecraft-tunnel" between two launchers, the offer/answer/candidate
// signals, the byte bridges between the channel and the native relays, the
// relays' start and stop, and the teardown of a world session.
import { deps, isObject, sameName } from "../core/deps";
import { S, canSignal, socketStateText, type SignalingFrame } from "../core/state";
import { worldInviteLog } from "../core/diag";
import { errorText, joinReason } from "../../lib/errorText";
import { inviteStateSnapshot } from "./inviteDiag";
import { describeIceServers, effectiveIceServers, hasTurn, requestIceServers, serverConfigValid, waitForTurn } from "./ice";
import { sendToPeer } from "../socket/socket";
import { schedulePresencePublish } from "./presence";
import { clearInvites, isTrustedPeer, patchFriend, removeOutgoingInvite } from "./friends";
import { notifySocial } from "./notify";
import { inviteIdFor, storePendingOffer } from "../core/offers";

export const CHANNEL_LABEL = "minecraft-tunnel";
// How long an answer waits for the signaling link to be back and signed in.
const SIGNED_IN_WAIT_MS = 20_000;
// A send waits while the channel holds more than this much unsent data, so a
// fast game never overruns the channel's buffer (which closes the channel).
export const SEND_HIGH_WATER = 1024 * 1024;
const SEND_LOW_WATER = 256 * 1024;
// A channel that stays full this long ends the session: the friend's side
// takes nothing.
export const TUNNEL_STALL_MS = 30_000;
// What the page may hold of the game's bytes for the channel, whatever the
// native relay does: beyond it the session ends.
export const TUNNEL_BACKLOG_LIMIT = 16 * 1024 * 1024;

export class InviteCancelledError extends Error {
  readonly cancelled = true;
  constructor(message: string) {
    super(message);
    this.name = "InviteCancelledError";
  }
}

export function isCancellation(e: unknown): boolean {
  if (e instanceof InviteCancelledError) return true;
  if (isObject(e) && e.name === "InviteCancelledError") return true;
  return /superseded by outbound invite/i.test(errorText(e));
}

export function normalizeSdp(sdp: unknown): string {
  if (typeof sdp !== "string") return "";
  const text = sdp.replace(/\r\n?/g, "\n").replace(/^\uFEFF/, "").replace(/^[ \t]+/, "");
  const lines = text.split("\n").filter((l) => l !== "");
  return lines.length ? `${lines.join("\n")}\n` : "";
}

// ---- Base64 of chunks ----

export function bytesToBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 32768) {
    bin += String.fromCharCode.apply(null, Array.from(bytes.subarray(i, i + 32768)));
  }
  return btoa(bin);
}

export function base64ToBytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

async function toBytes(data: unknown): Promise<Uint8Array> {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (typeof data === "string") {
    worldInviteLog("WARN", "tunnel", `DataChannel delivered string (${data.length} chars) — using latin1`);
    const out = new Uint8Array(data.length);
    for (let i = 0; i < data.length; i++) out[i] = data.charCodeAt(i) & 0xff;
    return out;
  }
  if (typeof Blob !== "undefined" && data instanceof Blob) return new Uint8Array(await data.arrayBuffer());
  throw new Error("unsupported DataChannel message type");
}

const hex = (b: Uint8Array) =>
  Array.from(b.subarray(0, 24))
    .map((x) => x.toString(16).padStart(2, "0"))
    .join(" ");

// ---- peer connection ----

function detachPc(pc: RTCPeerConnection | null): void {
  if (!pc) return;
  pc.onicecandidate = null;
  pc.ondatachannel = null;
  pc.onconnectionstatechange = null;
  pc.oniceconnectionstatechange = null;
  try {
    pc.close();
  } catch {
    // closed already
  }
}

function detachDc(dc: RTCDataChannel | null): void {
  if (!dc) return;
  dc.onopen = null;
  dc.onclose = null;
  dc.onerror = null;
}

function rejectWaiters(message: string): void {
  const waiters = S.waiters;
  S.waiters = [];
  for (const w of waiters) w.reject(new InviteCancelledError(message));
}

export function getPeerConnection(): RTCPeerConnection {
  if (S.pc) return S.pc;
  const servers = effectiveIceServers();
  if (!hasTurn(servers) && !serverConfigValid()) {
    worldInviteLog("WARN", "webrtc", "creating PC without TURN — NAT joins may fail");
    requestIceServers();
  }
  // No candidate pool: a pooled gathering starts with the connection, before
  // it has any description, and on a busy machine the answerer's connection
  // then sat in "gathering" without making one candidate for the connection
  // it answered on. Gathering starts with the local description instead.
  const pc = deps().createPeerConnection({ iceServers: servers as RTCIceServer[] });
  const epoch = S.epoch;
  S.pc = pc;
  pc.onicecandidate = (ev) => {
    if (!ev.candidate || S.pc !== pc) return;
    const c = ev.candidate;
    const init = c.toJSON();
    S.localCandidates.push(init);
    if (!S.peer) return;
    worldInviteLog("DEBUG", "ice-out", `→ ${S.peer} typ=${c.type ?? "?"} proto=${c.protocol ?? "?"} addr=${c.address ?? "?"}:${c.port ?? "?"}`);
    if (!sendCandidate(init)) worldInviteLog("INFO", "ice-out", `held until the signaling link is back ws=${socketStateText()}`);
  };
  pc.ondatachannel = (ev) => {
    worldInviteLog("INFO", "datachannel", `incoming remote channel label=${ev.channel.label}`);
    wireDataChannel(ev.channel);
  };
  // A connection that was made and then failed was lost (the friend's
  // launcher or network went away); one that never connected was most
  // likely blocked on the way. The player reads which.
  let connected = false;
  pc.onconnectionstatechange = () => {
    if (S.epoch !== epoch) return;
    worldInviteLog("INFO", "webrtc", `connectionState=${pc.connectionState}`, inviteStateSnapshot());
    if (pc.connectionState === "connected") connected = true;
    if (pc.connectionState === "failed") void teardownWorldSession(connected ? "WebRTC failed after the connection was made" : "WebRTC failed");
  };
  pc.oniceconnectionstatechange = () => {
    if (S.epoch !== epoch) return;
    worldInviteLog("INFO", "webrtc", `iceConnectionState=${pc.iceConnectionState}`);
    if (pc.iceConnectionState === "failed") {
      void teardownWorldSession(connected ? "ICE connection failed after the connection was made" : "ICE connection failed — check NAT/TURN settings");
    }
  };
  worldInviteLog("INFO", "webrtc", `RTCPeerConnection created ${describeIceServers(servers)}`);
  return pc;
}

function sendCandidate(c: RTCIceCandidateInit): boolean {
  let sent = false;
  try {
    sent = canSignal() && sendToPeer(S.peer, "ice-candidate", JSON.stringify(c));
  } catch (e) {
    worldInviteLog("WARN", "ice-out", `send failed: ${errorText(e)}`);
  }
  if (!sent) S.candidatesUnsent = true;
  return sent;
}

// Sends every candidate of this connection again. The service drops a frame
// to a player who is away, so a friend who was away when they went out (or
// whose own link dropped) would otherwise never get them; the friend adds
// each candidate once.
export function resendLocalCandidates(why: string): void {
  if (!S.pc || !S.peer || !S.localCandidates.length) return;
  S.candidatesUnsent = false;
  let sent = 0;
  for (const c of S.localCandidates) if (sendCandidate(c)) sent += 1;
  worldInviteLog("INFO", "ice-out", `sent ${sent} of ${S.localCandidates.length} candidates again → ${S.peer} (${why})`);
}

function forgetCandidates(): void {
  S.localCandidates = [];
  S.candidatesUnsent = false;
  S.remoteCandidates = new Set();
}

export function resetPeerConnection(opts: { preserveIceQueue?: boolean } = {}): RTCPeerConnection {
  S.epoch += 1;
  S.openedEpoch = -1;
  rejectWaiters("PeerConnection reset");
  const kept = opts.preserveIceQueue ? [...S.iceQueue] : [];
  worldInviteLog("INFO", "webrtc", "resetPeerConnection", {
    preserveIceQueue: Boolean(opts.preserveIceQueue),
    savedIce: kept.length,
    before: inviteStateSnapshot(),
  });
  detachDc(S.dc);
  detachPc(S.pc);
  S.pc = null;
  S.dc = null;
  S.answeredTo = null;
  S.iceQueue = kept;
  forgetCandidates();
  S.hostRelay = false;
  S.guestRelay = false;
  return getPeerConnection();
}

// ---- data channel ----

export function wireDataChannel(dc: RTCDataChannel): void {
  S.dc = dc;
  dc.binaryType = "arraybuffer";
  dc.bufferedAmountLowThreshold = SEND_LOW_WATER;
  const epoch = S.epoch;
  worldInviteLog("INFO", "datachannel", `wired label=${dc.label} readyState=${dc.readyState} role=${S.role ?? "null"}`);
  dc.onopen = () => {
    if (S.epoch !== epoch) return;
    if (S.openedEpoch === epoch) {
      worldInviteLog("DEBUG", "datachannel", "ignoring duplicate onopen");
      return;
    }
    S.openedEpoch = epoch;
    worldInviteLog("INFO", "datachannel", `OPEN label=${dc.label} role=${S.role ?? "null"}`, inviteStateSnapshot());
    void (async () => {
      if (S.role === "guest") attachBridge("guest", dc, epoch);
      else if (S.role === "host" && S.epoch === epoch) {
        attachBridge("host", dc, epoch);
        try {
          await armHostRelay();
          worldInviteLog("INFO", "host-proxy", "armed (lazy connect on first guest packet)");
        } catch (e) {
          console.error("[World Invite] Host proxy after channel open failed:", e);
          void teardownWorldSession(`Host proxy failed: ${errorText(e)}`);
          return;
        }
      }
      const waiters = S.waiters;
      S.waiters = [];
      for (const w of waiters) w.resolve(dc);
      schedulePresencePublish();
    })();
  };
  dc.onclose = () => {
    schedulePresencePublish();
    if (S.epoch !== epoch) return;
    worldInviteLog("WARN", "datachannel", `CLOSED label=${dc.label}`);
    void teardownWorldSession("DataChannel closed");
  };
  dc.onerror = () => {
    if (S.epoch !== epoch) return;
    worldInviteLog("ERROR", "datachannel", `ERROR label=${dc.label}`);
    void teardownWorldSession("DataChannel error");
  };
  if (dc.readyState === "open") (dc.onopen as () => void)();
}

export function waitForDataChannelOpen(timeoutMs = 45000): Promise<RTCDataChannel> {
  if (S.dc?.readyState === "open") {
    worldInviteLog("INFO", "datachannel", "already open — skip wait");
    return Promise.resolve(S.dc);
  }
  worldInviteLog("INFO", "datachannel", `waiting for open (timeout=${timeoutMs}ms)`, inviteStateSnapshot());
  return new Promise<RTCDataChannel>((resolve, reject) => {
    const t = deps().timers;
    const waiter = {
      resolve: (dc: RTCDataChannel) => {
        t.clearTimeout(timer);
        worldInviteLog("INFO", "datachannel", `open resolved label=${dc.label} state=${dc.readyState}`);
        resolve(dc);
      },
      reject: (e: unknown) => {
        t.clearTimeout(timer);
        worldInviteLog("WARN", "datachannel", `wait rejected: ${errorText(e)}`);
        reject(e);
      },
    };
    const timer = t.setTimeout(() => {
      S.waiters = S.waiters.filter((w) => w !== waiter);
      worldInviteLog("ERROR", "datachannel", `open timed out after ${timeoutMs}ms`);
      const pc = S.pc;
      reject(
        new Error(
          `DataChannel open timed out after ${timeoutMs}ms | ice=${pc?.iceConnectionState ?? "null"} conn=${pc?.connectionState ?? "null"} dc=${S.dc?.readyState ?? "null"} iceQ=${S.iceQueue.length} ws=${socketStateText()}`,
        ),
      );
    }, timeoutMs);
    S.waiters.push(waiter);
  });
}

// ---- byte bridges ----

// One serial queue per direction keeps the bytes in order. A step that fails
// while the session is still open would leave a hole in the game's stream,
// so the session ends instead of carrying on.
export class SerialQueue {
  private tail: Promise<void> = Promise.resolve();
  constructor(
    private readonly name: string,
    private readonly epoch: number,
  ) {}
  push(step: () => Promise<void>): void {
    this.tail = this.tail.then(async () => {
      if (S.epoch !== this.epoch) return;
      try {
        await step();
      } catch (e) {
        worldInviteLog("WARN", "tunnel", `${this.name}: ${errorText(e)}`);
        if (S.epoch === this.epoch) void teardownWorldSession(`Tunnel chunk lost (${this.name}): ${errorText(e)}`);
      }
    });
  }
}

function waitForSendRoom(dc: RTCDataChannel): Promise<void> {
  if (dc.bufferedAmount <= SEND_HIGH_WATER) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const done = () => {
      dc.removeEventListener("bufferedamountlow", done);
      dc.removeEventListener("close", closed);
      resolve();
    };
    const closed = () => {
      dc.removeEventListener("bufferedamountlow", done);
      dc.removeEventListener("close", closed);
      reject(new Error("DataChannel closed while sending"));
    };
    dc.addEventListener("bufferedamountlow", done);
    dc.addEventListener("close", closed);
  });
}

export async function sendChunk(dc: RTCDataChannel, bytes: Uint8Array): Promise<void> {
  if (dc.readyState !== "open") return; // the session is ending; its teardown follows
  await waitForSendRoom(dc);
  if (dc.readyState !== "open") return;
  dc.send(bytes as Uint8Array<ArrayBuffer>);
}

// Back-pressure from the channel to the game. The game's bytes wait in the
// page until the channel has room; once what waits here and in the channel's
// buffer is over the high-water mark, the native relay stops reading the
// game's socket (so the game's own sends slow down), and reads again once
// the channel has drained. Paused for TUNNEL_STALL_MS, or holding more than
// TUNNEL_BACKLOG_LIMIT here, ends the session.
class GameReadGate {
  private queued = 0;
  private paused = false;
  private stall: unknown = null;
  private readonly onLow = () => this.check();

  constructor(
    private readonly side: "host" | "guest",
    private readonly dc: RTCDataChannel,
    private readonly epoch: number,
  ) {
    dc.addEventListener("bufferedamountlow", this.onLow);
  }

  // A chunk of `size` waits for the channel; false when it may not, as the
  // session ends instead.
  take(size: number): boolean {
    if (S.epoch !== this.epoch) return false;
    if (this.queued + size > TUNNEL_BACKLOG_LIMIT) {
      this.end(`Tunnel backlog full (${this.side}): the friend's connection is not taking the game's data`);
      return false;
    }
    this.queued += size;
    this.check();
    return true;
  }

  // A chunk left the page (sent, or dropped as the session ends).
  done(size: number): void {
    this.queued -= size;
    this.check();
  }

  private check(): void {
    if (S.epoch !== this.epoch) return this.dispose();
    const held = this.queued + this.dc.bufferedAmount;
    if (!this.paused && held > SEND_HIGH_WATER) this.setPaused(true);
    else if (this.paused && held <= SEND_LOW_WATER) this.setPaused(false);
  }

  private setPaused(paused: boolean): void {
    this.paused = paused;
    const t = deps().timers;
    if (this.stall !== null) t.clearTimeout(this.stall);
    this.stall = paused
      ? t.setTimeout(() => {
          this.stall = null;
          this.end(`Tunnel stalled (${this.side}): the friend's connection took no data for ${TUNNEL_STALL_MS / 1000} s`);
        }, TUNNEL_STALL_MS)
      : null;
    worldInviteLog("INFO", "tunnel", `${this.side} game reads ${paused ? "paused" : "resumed"} queued=${this.queued} buffered=${this.dc.bufferedAmount}`);
    deps()
      .invoke("set_relay_reads_paused", { side: this.side, paused })
      .catch((e) => worldInviteLog("WARN", "tunnel", `set_relay_reads_paused failed: ${errorText(e)}`));
  }

  private end(reason: string): void {
    this.dispose();
    if (S.epoch === this.epoch) void teardownWorldSession(reason);
  }

  private dispose(): void {
    this.dc.removeEventListener("bufferedamountlow", this.onLow);
    if (this.stall !== null) deps().timers.clearTimeout(this.stall);
    this.stall = null;
  }
}

function attachBridge(side: "host" | "guest", dc: RTCDataChannel, epoch: number): Promise<void> {
  const previous = S.bridgeReady;
  const ready = previous
    .catch(() => {})
    .then(async () => {
      const toGame = side === "host" ? "tunnel-bytes-to-minecraft" : "tunnel-bytes-to-guest";
      const fromGame = side === "host" ? "minecraft-bytes-to-tunnel" : "guest-bytes-to-tunnel";
      const inQueue = new SerialQueue(`${side}-dc→mc`, epoch);
      const outQueue = new SerialQueue(`${side}-mc→dc`, epoch);
      let inCount = 0;
      let outCount = 0;
      const sample = (n: number) => n <= 5 || n % 200 === 0;
      dc.onmessage = (ev) => {
        inQueue.push(async () => {
          const bytes = await toBytes(ev.data);
          if (!bytes.length) return;
          if (side === "host" && !S.hostRelay && S.role === "host") {
            try {
              await armHostRelay();
              worldInviteLog("INFO", "host-proxy", "lazy re-arm on guest bytes");
            } catch (e) {
              worldInviteLog("WARN", "host-proxy", `lazy re-arm failed: ${errorText(e)}`);
            }
          }
          inCount += 1;
          if (sample(inCount)) worldInviteLog("DEBUG", "tunnel", `${side} dc→mc #${inCount} bytes=${bytes.length} hex=${hex(bytes)}`);
          await deps().emit(toGame, { bytes: bytesToBase64(bytes) });
        });
      };
      S.bridgeUnlisten?.();
      S.bridgeUnlisten = null;
      const gate = new GameReadGate(side, dc, epoch);
      const off = await deps().listen<{ bytes?: string }>(fromGame, (payload) => {
        const b64 = payload?.bytes;
        if (typeof b64 !== "string" || !b64) return;
        // Held as its Base64 text until sent.
        if (!gate.take(b64.length)) return;
        outQueue.push(async () => {
          try {
            const bytes = base64ToBytes(b64);
            outCount += 1;
            if (side === "guest" && sample(outCount)) {
              worldInviteLog("DEBUG", "tunnel", `guest mc→dc #${outCount} bytes=${bytes.length} hex=${hex(bytes)}`);
            }
            await sendChunk(dc, bytes);
          } finally {
            gate.done(b64.length);
          }
        });
      });
      if (S.epoch !== epoch) {
        off();
        return;
      }
      S.bridgeUnlisten = off;
      worldInviteLog("INFO", "tunnel", `${side} bridge attached (ordered)`);
    });
  S.bridgeReady = ready;
  return ready;
}

export const bridgeReady = (): Promise<void> => S.bridgeReady.catch(() => {});

// ---- relays ----

let hostArming: Promise<void> | null = null;

export function armHostRelay(): Promise<void> {
  if (S.hostRelay) return Promise.resolve();
  if (hostArming) return hostArming;
  S.hostRelay = true;
  hostArming = deps()
    .invoke("start_host_tcp_proxy")
    .then(
      () => worldInviteLog("INFO", "host-proxy", "started"),
      (e) => {
        S.hostRelay = false;
        worldInviteLog("ERROR", "host-proxy", `start failed: ${errorText(e)}`);
        throw e;
      },
    )
    .finally(() => {
      hostArming = null;
    });
  return hostArming;
}

export async function startGuestRelay(): Promise<void> {
  if (S.guestRelay) return;
  S.guestRelay = true;
  try {
    await deps().invoke("start_guest_tcp_proxy");
  } catch (e) {
    S.guestRelay = false;
    worldInviteLog("ERROR", "guest-proxy", `start failed: ${errorText(e)}`);
    throw e;
  }
  let ep = { host: "127.0.0.1", port: 25565 };
  try {
    ep = await deps().invoke<{ host: string; port: number }>("get_guest_join_endpoint");
  } catch {
    // the default endpoint
  }
  worldInviteLog("INFO", "guest-proxy", `started join=${ep.host}:${ep.port}`);
}

export async function bounceGuestRelay(): Promise<void> {
  worldInviteLog("INFO", "guest-proxy", "bounce for clean rejoin");
  try {
    await deps().invoke("stop_guest_tcp_proxy");
  } catch (e) {
    worldInviteLog("WARN", "guest-proxy", `stop during bounce: ${errorText(e)}`);
  }
  S.guestRelay = false;
  await startGuestRelay();
}

export async function stopRelays(): Promise<void> {
  try {
    await deps().invoke("stop_host_tcp_proxy");
  } catch (e) {
    console.warn("[World Invite] stop_host_tcp_proxy:", e);
  }
  try {
    await deps().invoke("stop_guest_tcp_proxy");
  } catch (e) {
    console.warn("[World Invite] stop_guest_tcp_proxy:", e);
  }
  S.hostRelay = false;
  S.guestRelay = false;
}

let relayUnlisten: (() => void)[] = [];

export async function registerRelayEvents(): Promise<void> {
  for (const off of relayUnlisten) off();
  relayUnlisten = [];
  const { listen } = deps();
  relayUnlisten.push(
    await listen<{ reason?: string }>("host-proxy-stopped", (p) => {
      const reason = p?.reason || "unknown";
      worldInviteLog("INFO", "host-proxy", `stopped reason=${reason}`);
      S.hostRelay = false;
      if (["minecraft_eof", "write_closed", "channel_closed"].includes(reason) && S.role === "host" && S.dc?.readyState === "open") {
        armHostRelay().then(
          () => worldInviteLog("INFO", "host-proxy", `re-armed after ${reason}`),
          (e) => worldInviteLog("WARN", "host-proxy", `re-arm failed: ${errorText(e)}`),
        );
      }
    }),
    await listen<{ reason?: string }>("guest-proxy-stopped", (p) => {
      console.log("[World Invite] guest-proxy-stopped:", p?.reason);
      S.guestRelay = false;
    }),
    await listen("guest-proxy-client-closed", () => {
      worldInviteLog("INFO", "guest-proxy", "Minecraft client disconnected — soft-rejoin via Accept still possible", inviteStateSnapshot());
    }),
  );
}

// ---- descriptions and candidates ----

export async function setRemoteDescriptionChecked(pc: RTCPeerConnection, desc: RTCSessionDescriptionInit, area: string): Promise<void> {
  if (!desc.type || desc.type === "rollback") {
    await pc.setRemoteDescription(desc);
    return;
  }
  const raw = desc.sdp ?? "";
  const sdp = normalizeSdp(raw);
  if (!sdp.includes("v=")) throw new Error(`${area}: SDP missing v= line (bytes=${raw.length})`);
  if (!raw.endsWith("\n") || raw.length !== sdp.length) {
    worldInviteLog("INFO", area, `SDP normalized bytes ${raw.length}→${sdp.length} endedWithNL=${raw.endsWith("\n")}`);
  }
  try {
    await pc.setRemoteDescription({ type: desc.type, sdp });
  } catch (first) {
    const lines = sdp.split("\n");
    const kept = lines.filter((l) => !l.trim().toLowerCase().startsWith("a=max-message-size:"));
    if (kept.length === lines.length) throw first;
    worldInviteLog("WARN", area, `setRemoteDescription retry without a=max-message-size after: ${errorText(first)}`);
    await pc.setRemoteDescription({ type: desc.type, sdp: normalizeSdp(kept.join("\n")) });
  }
}

const candidateKey = (c: RTCIceCandidateInit): string => `${c.candidate ?? ""}|${c.sdpMid ?? ""}|${c.usernameFragment ?? ""}`;

// Adds the friend's candidate once: a friend sends its candidates again after
// a drop or an answer. Answers false for one added before.
async function addRemoteCandidate(pc: RTCPeerConnection, c: RTCIceCandidateInit): Promise<boolean> {
  const key = candidateKey(c);
  if (S.remoteCandidates.has(key)) return false;
  S.remoteCandidates.add(key);
  await pc.addIceCandidate(c);
  return true;
}

async function flushIceQueue(pc: RTCPeerConnection): Promise<void> {
  if (!pc.remoteDescription || !S.iceQueue.length) return;
  const queue = S.iceQueue;
  S.iceQueue = [];
  for (const c of queue) {
    try {
      await addRemoteCandidate(pc, c);
    } catch (e) {
      worldInviteLog("WARN", "ice-in", `flush addIceCandidate failed: ${errorText(e)}`);
    }
  }
}

export async function handleRemoteCandidate(frame: SignalingFrame): Promise<void> {
  const sender = (frame.sender ?? "").trim();
  // A candidate only ever joins the session with the current peer; it never
  // picks a peer itself.
  if (!S.peer || !sameName(sender, S.peer) || !isTrustedPeer(sender)) {
    worldInviteLog("DEBUG", "ice-in", `ignored from=${sender} currentPeer=${S.peer || "(none)"}`);
    return;
  }
  const init = JSON.parse(frame.payload) as RTCIceCandidateInit;
  const type = /\btyp\s+(\S+)/.exec(init?.candidate ?? "")?.[1] ?? "?";
  const pc = S.pc;
  if (!pc || !pc.remoteDescription) {
    if (!S.iceQueue.some((q) => candidateKey(q) === candidateKey(init))) S.iceQueue.push(init);
    worldInviteLog("DEBUG", "ice-in", `QUEUED from=${sender} typ=${type} queue=${S.iceQueue.length}`);
    return;
  }
  try {
    const added = await addRemoteCandidate(pc, init);
    worldInviteLog("DEBUG", "ice-in", `${added ? "ADDED" : "already added"} from=${sender} typ=${type}`);
  } catch (e) {
    worldInviteLog("WARN", "ice-in", `addIceCandidate failed typ=${type}: ${errorText(e)}`);
  }
}

export async function createHostOffer(friend: string, lan: { port: number; world_name: string }): Promise<void> {
  const pc = resetPeerConnection();
  wireDataChannel(pc.createDataChannel(CHANNEL_LABEL, { ordered: true }));
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  const sdp = normalizeSdp(pc.localDescription?.sdp ?? offer.sdp);
  S.offerToken = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
  worldInviteLog("INFO", "host-invite", `local offer set sdpBytes=${sdp.length} token=${S.offerToken}`, inviteStateSnapshot());
  const sentOffer = sendToPeer(
    friend,
    "webrtc-offer",
    JSON.stringify({ type: offer.type, sdp, port: lan.port, world_name: lan.world_name, invite_token: S.offerToken }),
  );
  const sentLan = sendToPeer(friend, "open-lan", JSON.stringify({ port: lan.port, world_name: lan.world_name }));
  worldInviteLog("INFO", "host-invite", `signals sent offer=${sentOffer} open-lan=${sentLan} → ${friend}`);
  if (!sentOffer) throw new Error(`Failed to send webrtc-offer — signaling ws=${socketStateText()}`);
}

async function applyOffer(pc: RTCPeerConnection, frame: SignalingFrame): Promise<void> {
  const p = JSON.parse(frame.payload) as Record<string, unknown>;
  const nested = isObject(p.offer) ? p.offer : null;
  let type = String((nested?.type ?? p.type ?? "offer") as string);
  if (type.toLowerCase() === "offer") type = "offer";
  const sdp = normalizeSdp(nested?.sdp ?? p.sdp);
  if (!sdp || !sdp.includes("v=")) throw new Error(`Remote offer SDP missing/invalid (bytes=${sdp.length}, type=${type || "?"})`);
  const world = typeof p.world_name === "string" ? p.world_name : "";
  const port = typeof p.port === "number" ? p.port : 0;
  worldInviteLog("INFO", "guest-answer", `setRemoteDescription type=${type} sdpBytes=${sdp.length} signalingState=${pc.signalingState} world=${world || "?"} lanPort=${port}`);
  try {
    await setRemoteDescriptionChecked(pc, { type: type as RTCSdpType, sdp }, "guest-answer");
  } catch (e) {
    worldInviteLog("ERROR", "guest-answer", `setRemoteDescription threw: ${errorText(e)} signalingState=${pc.signalingState}`);
    throw new Error(`setRemoteDescription failed: ${errorText(e)}`);
  }
  const rd = pc.remoteDescription as RTCSessionDescription | null;
  worldInviteLog("INFO", "guest-answer", `after setRemoteDescription signalingState=${pc.signalingState} remoteDesc=${rd ? "yes" : "no"} remoteType=${rd?.type ?? "?"}`);
  if (!rd) throw new Error(`setRemoteDescription had no effect (signalingState=${pc.signalingState})`);
  await flushIceQueue(pc);
  worldInviteLog("INFO", "guest-answer", `ICE flushed queueNow=${S.iceQueue.length}`, inviteStateSnapshot());
}

// Answers the friend's offer. Answers run one at a time: the early answer
// started when the offer arrives and the accept's answer step would otherwise
// each reset the peer connection and send an answer of their own.
let answering: Promise<void> = Promise.resolve();
// Tests start every case with no answer under way.
export function resetAnswers(): void {
  answering = Promise.resolve();
}

export function answerOffer(friend: string, frame: SignalingFrame | null): Promise<void> {
  const run = answering.catch(() => {}).then(() => answerOfferNow(friend, frame));
  answering = run;
  return run;
}

// A closed peer connection never settles the operations it had under way, so
// an answer whose connection a teardown closed would wait forever, and every
// later answer with it (answers run one at a time). `p` ends with the session:
// its result while `epoch` is current, else a cancellation.
function whileCurrent<T>(p: Promise<T>, epoch: number, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = deps().timers;
    const watch = t.setInterval(() => {
      if (S.epoch === epoch) return;
      t.clearInterval(watch);
      reject(new InviteCancelledError(`${what} ended: the world session was torn down`));
    }, 100);
    p.then(
      (v) => {
        t.clearInterval(watch);
        resolve(v);
      },
      (e) => {
        t.clearInterval(watch);
        reject(e);
      },
    );
  });
}

async function answerOfferNow(friend: string, frame: SignalingFrame | null): Promise<void> {
  if (!S.identity) throw new Error("Not signed in — cannot use friends signaling without a Minecraft account");
  const name = (friend ?? "").trim();
  if (!name) throw new Error("friendName is required");
  if (sameName(name, S.identity)) throw new Error("Cannot accept an invite from yourself");
  S.role = "guest";
  S.peer = name;
  worldInviteLog("INFO", "guest-answer", `start for ${name}`, { hasOverride: frame !== null, state: inviteStateSnapshot() });
  const answered = S.answeredTo !== null && sameName(S.answeredTo, name);
  const live = S.pc && S.pc.remoteDescription && S.pc.connectionState !== "failed" && S.pc.connectionState !== "closed";
  if (answered && live) {
    worldInviteLog("INFO", "guest-answer", S.dc?.readyState === "open" ? "skip renegotiation — tunnel already open" : "skip renegotiation — already answering this peer");
    return;
  }
  // A teardown while this answer runs (the signaling connection dropped, a
  // newer invite) ends it: what it would send belongs to a connection that
  // is gone, and the next answer makes its own.
  let epoch = S.epoch;
  const ended = () => {
    if (S.epoch !== epoch) throw new InviteCancelledError(`Answer to ${name} ended: the world session was torn down`);
  };
  await waitForTurn();
  ended();
  const offer = frame && sameName(frame.sender, name) ? frame : S.pendingOffer && sameName(S.pendingOffer.sender, name) ? S.pendingOffer : null;
  if (offer) {
    storePendingOffer(offer);
    // An answer sent before went with a connection that is no longer live:
    // this one answers on a fresh connection.
    await stopRelays();
    ended();
    resetPeerConnection({ preserveIceQueue: true });
    epoch = S.epoch;
    S.role = "guest";
    S.peer = name;
    await whileCurrent(applyOffer(getPeerConnection(), offer), epoch, `Answer to ${name}`);
    ended();
    worldInviteLog("INFO", "guest-answer", "remote offer applied");
  } else worldInviteLog("WARN", "guest-answer", "no offerMsg resolved");
  const pc = getPeerConnection();
  if (!pc.remoteDescription) {
    throw new Error(`No pending WebRTC offer from ${name} — wait for their invite first (signalingState=${pc.signalingState})`);
  }
  const answer = await whileCurrent(pc.createAnswer(), epoch, `Answer to ${name}`);
  ended();
  await whileCurrent(pc.setLocalDescription(answer), epoch, `Answer to ${name}`);
  ended();
  const sdp = normalizeSdp(pc.localDescription?.sdp ?? answer.sdp);
  // The service relays an answer only once this player is signed in again
  // (a frame sent on a socket before its login is dropped); on a busy
  // machine the reconnect and the login's proof take their time.
  if (!canSignal()) {
    worldInviteLog("INFO", "guest-answer", "signaling not signed in — waiting before webrtc-answer");
    for (let waited = 0; waited < SIGNED_IN_WAIT_MS && !canSignal(); waited += 100) {
      await new Promise<void>((r) => deps().timers.setTimeout(r, 100));
      ended();
    }
  }
  const token = offerTokenOf(S.pendingOffer && sameName(S.pendingOffer.sender, name) ? S.pendingOffer : null);
  const sent = canSignal() && sendToPeer(name, "webrtc-answer", JSON.stringify(token ? { type: answer.type, sdp, invite_token: token } : { type: answer.type, sdp }));
  worldInviteLog(sent ? "INFO" : "ERROR", "guest-answer", `webrtc-answer sent=${sent} sdpBytes=${sdp.length} → ${name}`, inviteStateSnapshot());
  if (!sent) throw new Error(`Failed to send webrtc-answer — signaling ws=${socketStateText()}`);
  S.answeredTo = name;
}

// This guest's answer went out and its connection is still in the making.
// The service may have lost the answer, while the connection already reached
// the host's (which then takes no other answer): a drop of the signaling
// link keeps it, and the same answer goes again once the link is back.
export function answerInFlight(): boolean {
  const pc = S.pc;
  if (S.role !== "guest" || !S.answeredTo || !sameName(S.answeredTo, S.peer) || !pc) return false;
  if (!S.pendingOffer || !sameName(S.pendingOffer.sender, S.peer)) return false;
  return Boolean(pc.remoteDescription && pc.localDescription) && pc.connectionState !== "failed" && pc.connectionState !== "closed";
}

export function resendAnswer(why: string): void {
  if (!answerInFlight() || !canSignal()) return;
  const desc = S.pc!.localDescription!;
  const token = offerTokenOf(S.pendingOffer);
  const sdp = normalizeSdp(desc.sdp);
  const sent = sendToPeer(S.peer, "webrtc-answer", JSON.stringify(token ? { type: desc.type, sdp, invite_token: token } : { type: desc.type, sdp }));
  worldInviteLog("INFO", "guest-answer", `webrtc-answer sent again=${sent} → ${S.peer} (${why})`);
  resendLocalCandidates(why);
}

// The offer an offer frame or an answer names (older launchers name none).
export function offerTokenOf(frame: SignalingFrame | null): string {
  if (!frame) return "";
  try {
    const p = JSON.parse(frame.payload);
    return isObject(p) && typeof p.invite_token === "string" ? p.invite_token : "";
  } catch {
    return "";
  }
}

export async function handleRemoteAnswer(frame: SignalingFrame): Promise<void> {
  if (S.role !== "host" || !sameName(frame.sender, S.peer)) return;
  worldInviteLog("INFO", "answer-in", `from=${frame.sender} payloadBytes=${(frame.payload ?? "").length}`, inviteStateSnapshot());
  let p: Record<string, unknown>;
  try {
    p = JSON.parse(frame.payload);
  } catch (e) {
    throw new Error(`webrtc-answer JSON parse failed: ${errorText(e)}`);
  }
  const token = offerTokenOf(frame);
  if (token && S.offerToken && token !== S.offerToken) {
    worldInviteLog("INFO", "answer-in", `answer to a replaced offer (${token}, current ${S.offerToken}) — ignored`);
    return;
  }
  removeOutgoingInvite(frame.sender);
  schedulePresencePublish();
  const pc = getPeerConnection();
  if (pc.remoteDescription && pc.signalingState === "stable") {
    // The friend answered this offer before and answers again: it may have
    // missed what this side sent meanwhile. A connection takes one answer, so
    // a different one is not applied.
    const same = normalizeSdp(p.sdp) === normalizeSdp(pc.remoteDescription.sdp);
    worldInviteLog(same ? "INFO" : "WARN", "answer-in", same ? "the same answer again" : "a different answer to an offer answered before — not applied");
    resendLocalCandidates("the friend answered again");
    return;
  }
  try {
    await setRemoteDescriptionChecked(
      pc,
      { type: (typeof p.type === "string" ? p.type : "answer") as RTCSdpType, sdp: typeof p.sdp === "string" ? p.sdp : "" },
      "answer-in",
    );
  } catch (e) {
    throw new Error(`Host setRemoteDescription(answer) failed: ${errorText(e)}`);
  }
  await flushIceQueue(pc);
  worldInviteLog("INFO", "answer-in", "remote description set; flushed ICE queue", inviteStateSnapshot());
  // The friend may have been away from the service when this side's
  // candidates went out: now it is surely there.
  resendLocalCandidates("the friend answered");
}

export function yieldsInGlare(friend: string): boolean {
  return S.identity.toLowerCase().localeCompare(friend.trim().toLowerCase()) < 0;
}

// ---- teardown ----

export function teardownWorldSession(reason: string, notify = true, opts: { preservePendingInvite?: boolean } = {}): Promise<void> {
  const run = async () => {
    // Read when the teardown runs, not when it was asked for: an invite that
    // arrived meanwhile (replacing an older session) is the one kept. A
    // host's session keeps nothing.
    const preserve = Boolean(opts.preservePendingInvite) && S.pendingOffer !== null && S.role !== "host";
    const kept = preserve ? { offer: S.pendingOffer, queue: [...S.iceQueue], inviteId: S.inviteId, peer: S.pendingOffer?.sender ?? S.peer } : null;
    S.epoch += 1;
    worldInviteLog("WARN", "teardown", reason, { preservePending: preserve, state: inviteStateSnapshot() });
    rejectWaiters(reason);
    S.bridgeUnlisten?.();
    S.bridgeUnlisten = null;
    if (S.dc) S.dc.onmessage = null;
    detachDc(S.dc);
    detachPc(S.pc);
    S.pc = null;
    S.dc = null;
    S.answeredTo = null;
    S.role = null;
    S.offerToken = "";
    forgetCandidates();
    if (kept && kept.offer) {
      S.pendingOffer = kept.offer;
      storePendingOffer(kept.offer);
      S.iceQueue = kept.queue;
      S.inviteId = kept.inviteId;
      S.peer = kept.peer;
      await stopRelays();
      if (S.peer) patchFriend(S.peer, { has_invite: true });
      schedulePresencePublish();
      return;
    }
    storePendingOffer(null);
    S.iceQueue = [];
    const peer = S.peer;
    const inviteId = S.inviteId ?? (peer ? inviteIdFor(peer) : null);
    S.peer = "";
    S.inviteId = null;
    await stopRelays();
    clearInvites();
    if (notify && peer) {
      // The log has the reason as it is (above); the player reads it in words.
      void notifySocial({ type: "world-invite-error", message: joinReason(reason, peer), username: peer, ready: false, invite_id: inviteId ?? undefined });
    }
  };
  const next = S.teardown.catch(() => {}).then(run);
  S.teardown = next;
  return next;
}
