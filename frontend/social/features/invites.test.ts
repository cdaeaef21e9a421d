import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closePage, fakePage, signInOnOpenSocket, type FakePage } from "../testkit";
import { S } from "../core/state";
import { acceptWorldInvite, inviteFriendToWorld } from "./invites";
import { friendsCache } from "./friends";

// A peer connection that takes descriptions and never connects: enough for
// the answer's steps, with what it was given kept for the checks.
class FakePeerConnection {
  added: RTCIceCandidateInit[] = [];
  remoteDescription: RTCSessionDescriptionInit | null = null;
  localDescription: RTCSessionDescriptionInit | null = null;
  connectionState: RTCPeerConnectionState = "new";
  iceConnectionState = "new";
  iceGatheringState = "new";
  signalingState = "stable";
  onicecandidate: ((ev: { candidate: unknown }) => void) | null = null;
  ondatachannel = null;
  onconnectionstatechange = null;
  oniceconnectionstatechange = null;
  constructor(readonly n: number) {}
  async setRemoteDescription(d: RTCSessionDescriptionInit) {
    if (this.connectionState === "closed") throw new Error("InvalidStateError: closed");
    this.remoteDescription = d;
  }
  async createAnswer() {
    return { type: "answer" as const, sdp: `v=0\no=answer-${this.n}\n` };
  }
  async setLocalDescription(d: RTCSessionDescriptionInit) {
    this.localDescription = d;
  }
  async addIceCandidate(c: RTCIceCandidateInit) {
    this.added.push(c);
  }
  close() {
    this.connectionState = "closed";
  }
  // The host's side.
  createDataChannel(label: string) {
    return { label, readyState: "connecting", binaryType: "blob", bufferedAmountLowThreshold: 0, addEventListener() {}, removeEventListener() {} };
  }
  async createOffer() {
    return { type: "offer" as const, sdp: `v=0\no=offer-${this.n}\n` };
  }
  // The engine found a candidate of this connection.
  gather(port: number) {
    const init = { candidate: `candidate:1 1 udp 1 10.0.0.${this.n} ${port} typ host`, sdpMid: "0", sdpMLineIndex: 0, usernameFragment: `u${this.n}` };
    this.onicecandidate?.({ candidate: { ...init, type: "host", protocol: "udp", address: "10.0.0.1", port, toJSON: () => init } });
    return init;
  }
}

let page: FakePage;
let pcs: FakePeerConnection[];
beforeEach(async () => {
  page = fakePage();
  pcs = [];
  page.deps.createPeerConnection = () => {
    const pc = new FakePeerConnection(pcs.length);
    pcs.push(pc);
    return pc as unknown as RTCPeerConnection;
  };
  await signInOnOpenSocket(page);
  page.socket().receive({ sender: "server", receiver: "Steve", msg_type: "friends-list", payload: JSON.stringify({ friends: [{ name: "Alex", online: true }] }) });
  await page.settle();
});
afterEach(closePage);

const offer = { sender: "Alex", receiver: "Steve", msg_type: "webrtc-offer", payload: JSON.stringify({ type: "offer", sdp: "v=0\r\no=offer\r\n", world_name: "Home" }) };
const answersOn = (socket = page.socket()) => socket.frames().filter((f) => f.msg_type === "webrtc-answer").map((f) => JSON.parse(f.payload).sdp as string);
const toasts = () => page.windowEvents.filter((e) => e.name === "quorvane-launcher-social").map((e) => e.detail as { type: string; message?: string });
// The link drops, the first reconnect is refused, the second goes through.
async function dropAndComeBack(socket: ReturnType<typeof page.socket>) {
  socket.drop();
  await vi.advanceTimersByTimeAsync(1000);
  page.socket().drop();
  await vi.advanceTimersByTimeAsync(2000);
  const back = page.socket();
  back.open();
  return back;
}

describe("accepting an invite", () => {
  it("after a drop during the early answer, the answer ends and Accept answers on the connection it makes", async () => {
    page.socket().receive(offer);
    await page.settle();
    // The link drops while the early answer waits for TURN servers.
    const first = page.socket();
    // The reconnect fails a first time, then stays out past the early answer.
    const back = await dropAndComeBack(first);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(answersOn(first)).toEqual([]);
    expect(answersOn(back)).toEqual([]);
    expect(S.pendingOffer?.sender).toBe("Alex");

    const accepted = acceptWorldInvite("Alex").catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(2000);
    const sent = answersOn(back);
    expect(sent).toHaveLength(1);
    const live = pcs.filter((pc) => pc.connectionState !== "closed");
    expect(live).toHaveLength(1);
    expect(live[0].localDescription?.sdp).toBe(sent[0]);
    expect(S.answeredTo).toBe("Alex");
    await vi.advanceTimersByTimeAsync(45_000);
    expect(String(await accepted)).toMatch(/DataChannel open timed out/);
  });

  it.each([
    // The answer went out (the service may have lost it): its connection is kept.
    ["while Accept waits for the channel, the same answer goes again", false],
    // The early answer's connection failed unnoticed, so Accept answers anew.
    ["while Accept's own answer is under way, Accept answers again on a fresh connection", true],
  ])("a drop %s once signed in", async (_, fresh) => {
    page.socket().receive(offer);
    await vi.advanceTimersByTimeAsync(2000);
    const first = page.socket();
    expect(answersOn(first)).toHaveLength(1);
    const early = pcs.at(-1)!;
    if (fresh) early.connectionState = "failed";
    const accepted = acceptWorldInvite("Alex").catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(500);
    const back = await dropAndComeBack(first);
    await vi.advanceTimersByTimeAsync(3000);
    const live = pcs.filter((pc) => pc.connectionState !== "closed" && pc.connectionState !== "failed");
    expect(live).toHaveLength(1);
    expect(live[0] === early).toBe(!fresh);
    expect(answersOn(back)).toEqual([live[0].localDescription?.sdp]);
    expect(S.answeredTo).toBe("Alex");
    await vi.advanceTimersByTimeAsync(45_000);
    expect(String(await accepted)).toMatch(/DataChannel open timed out/);
  });

  it("a join that times out tells the player why in words, and the log keeps the connection's state", async () => {
    page.socket().receive(offer);
    await vi.advanceTimersByTimeAsync(2000);
    const accepted = acceptWorldInvite("Alex").catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(45_000);
    expect(String(await accepted)).toMatch(/DataChannel open timed out after 45000ms \| ice=new conn=new dc=null iceQ=0 ws=OPEN/);
    expect(toasts().at(-1)).toEqual(
      expect.objectContaining({
        type: "world-invite-error",
        message: "No connection to Alex could be made in time. Check your network or firewall, and ask Alex to invite you again.",
      }),
    );
    expect(page.named("push_mod_notification").at(-1)?.message).toBe(toasts().at(-1)?.message);
    const logged = page.named("append_world_invite_log").map((a) => String(a.message));
    expect(logged.some((m) => m.includes("[guest-accept] DataChannel open timed out after 45000ms | ice=new"))).toBe(true);
  });
});

const frame = (sender: string, msg_type: string, payload: unknown) => ({ sender, receiver: "Steve", msg_type, payload: typeof payload === "string" ? payload : JSON.stringify(payload) });
const sentOf = (kind: string, socket = page.socket()) => socket.frames().filter((f) => f.msg_type === kind);

describe("candidates across a drop", () => {
  it("what Accept makes while the link is down goes out once the player is signed in again, after the login", async () => {
    page.socket().receive(offer);
    await vi.advanceTimersByTimeAsync(2000);
    page.socket().drop();
    await page.settle();
    const accepted = acceptWorldInvite("Alex").catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(1900);
    const pc = pcs.at(-1)!;
    expect(pc.localDescription).not.toBeNull();
    const held = pc.gather(5001);
    // The link is back, but the login waits for the session service.
    let login = (_: unknown) => {};
    page.answers.set("prepare_signaling_login", () => new Promise((r) => (login = r)));
    const back = page.socket();
    back.open();
    await vi.advanceTimersByTimeAsync(500);
    expect(back.kinds()).toEqual([]);
    login({ username: "Steve", server_id: "proof-123" });
    await vi.advanceTimersByTimeAsync(500);
    const kinds = back.kinds();
    expect(kinds.indexOf("login")).toBe(0);
    expect(sentOf("ice-candidate", back).map((f) => JSON.parse(f.payload))).toEqual([held]);
    expect(sentOf("webrtc-answer", back).map((f) => JSON.parse(f.payload).sdp)).toEqual([pc.localDescription?.sdp]);
    await vi.advanceTimersByTimeAsync(45_000);
    expect(String(await accepted)).toMatch(/DataChannel open timed out/);
  });

  it("the host sends its candidates again when the friend answers, and each candidate of the friend is added once", async () => {
    page.answers.set("get_host_lan_port", () => ({ port: 25565 }));
    const inviting = inviteFriendToWorld("Alex");
    await vi.advanceTimersByTimeAsync(2000);
    await inviting;
    const offerFrame = sentOf("webrtc-offer")[0];
    const token = JSON.parse(offerFrame.payload).invite_token;
    expect(token).toBeTruthy();
    const pc = pcs.at(-1)!;
    // Alex is away from the service while these go out: the service drops them.
    const mine = [pc.gather(6000), pc.gather(6001)];
    expect(sentOf("ice-candidate")).toHaveLength(2);
    // Alex's candidates come before his answer, and one of them twice.
    const theirs = { candidate: "candidate:9 1 udp 1 10.0.0.9 7000 typ host", sdpMid: "0", sdpMLineIndex: 0, usernameFragment: "a" };
    page.socket().receive(frame("Alex", "ice-candidate", theirs));
    page.socket().receive(frame("Alex", "ice-candidate", theirs));
    page.socket().receive(frame("Alex", "webrtc-answer", { type: "answer", sdp: "v=0\no=alex\n", invite_token: token }));
    await page.settle();
    expect(pc.remoteDescription?.sdp).toBe("v=0\no=alex\n");
    expect(sentOf("ice-candidate").map((f) => JSON.parse(f.payload))).toEqual([...mine, ...mine]);
    page.socket().receive(frame("Alex", "ice-candidate", theirs));
    await page.settle();
    expect(pc.added).toEqual([theirs]);
    // The same answer again (Alex's link dropped): not applied twice, the candidates go again.
    page.socket().receive(frame("Alex", "webrtc-answer", { type: "answer", sdp: "v=0\no=alex\n", invite_token: token }));
    await page.settle();
    expect(sentOf("ice-candidate")).toHaveLength(6);
    expect(S.role).toBe("host");
  });
});

describe("inviting again", () => {
  beforeEach(() => {
    page.answers.set("get_host_lan_port", () => ({ port: 25565 }));
  });
  const invite = async () => {
    const p = inviteFriendToWorld("Alex");
    await vi.advanceTimersByTimeAsync(2000);
    await p;
  };
  const offers = () => sentOf("webrtc-offer").map((f) => JSON.parse(f.payload).invite_token as string);

  // The offer's connection as the friend left it when the host invites again.
  it.each([
    ["never answered (the friend's launcher restarted)", "new", null, 2],
    ["answered, still connecting", "connecting", null, 2],
    ["connected, the channel not open yet", "connected", "connecting", 2],
    ["failed", "failed", null, 2],
    ["a tunnel that is up: the game goes on", "connected", "open", 1],
  ] as const)("%s", async (_, state, channel, count) => {
    await invite();
    const pc = pcs.at(-1)!;
    pc.connectionState = state;
    if (channel) S.dc = { readyState: channel } as unknown as RTCDataChannel;
    await invite();
    expect(offers()).toHaveLength(count);
    expect(new Set(offers()).size).toBe(count);
  });

  it("an answer to the replaced offer is not applied to the fresh one", async () => {
    await invite();
    const [old] = offers();
    await invite();
    const pc = pcs.at(-1)!;
    page.socket().receive(frame("Alex", "webrtc-answer", { type: "answer", sdp: "v=0\no=stale\n", invite_token: old }));
    await page.settle();
    expect(pc.remoteDescription).toBeNull();
    page.socket().receive(frame("Alex", "webrtc-answer", { type: "answer", sdp: "v=0\no=fresh\n", invite_token: offers()[1] }));
    await page.settle();
    expect(pc.remoteDescription?.sdp).toBe("v=0\no=fresh\n");
  });
});

describe("an answer whose connection closes under it", () => {
  it("ends with the session, and the next invite is answered", async () => {
    // The engine never settles what a closed connection had under way: the
    // first connection's local description never comes.
    const make = page.deps.createPeerConnection;
    page.deps.createPeerConnection = (config) => {
      const pc = make(config) as unknown as FakePeerConnection;
      if (pcs.length === 1) pc.setLocalDescription = () => new Promise(() => {});
      return pc as unknown as RTCPeerConnection;
    };
    page.socket().receive(offer);
    await vi.advanceTimersByTimeAsync(2000);
    expect(answersOn()).toEqual([]);
    page.socket().receive(frame("Alex", "invite-revoke", ""));
    await vi.advanceTimersByTimeAsync(500);
    page.socket().receive({ ...offer, payload: JSON.stringify({ type: "offer", sdp: "v=0\r\no=again\r\n", world_name: "Home" }) });
    await vi.advanceTimersByTimeAsync(2500);
    expect(answersOn()).toEqual([pcs.at(-1)!.localDescription?.sdp]);
    expect(S.answeredTo).toBe("Alex");
  });
});

describe("a fresh invite replacing an older session", () => {
  it("stays when the link drops while the older session goes", async () => {
    page.socket().receive(offer);
    await vi.advanceTimersByTimeAsync(2000);
    expect(S.answeredTo).toBe("Alex");
    // The older session's relays stop slowly; the link drops meanwhile.
    let stopped = () => {};
    page.answers.set("stop_host_tcp_proxy", () => new Promise<void>((r) => (stopped = r)));
    const fresh = { ...offer, payload: JSON.stringify({ type: "offer", sdp: "v=0\r\no=fresh\r\n", world_name: "Home" }) };
    page.socket().receive(fresh);
    await page.settle();
    page.socket().drop();
    page.answers.delete("stop_host_tcp_proxy");
    stopped();
    await vi.advanceTimersByTimeAsync(500);
    expect(S.pendingOffer?.payload).toBe(fresh.payload);
    expect(friendsCache().friends.find((f) => f.name === "Alex")?.has_invite).toBe(true);
    expect(toasts().filter((t) => t.type === "world-invite-error")).toEqual([]);
  });
});

describe("an invite that ends", () => {
  it.each([
    ["", "Alex withdrew their invite"],
    [JSON.stringify({ reason: "signaling-lost" }), "Alex's invite ended: Alex's launcher lost its connection to the friends service. Ask Alex to invite you again."],
  ])("revoke payload %j reads as the invite ended", async (payload, words) => {
    page.socket().receive(offer);
    await vi.advanceTimersByTimeAsync(2000);
    page.socket().receive(frame("Alex", "invite-revoke", payload));
    await page.settle();
    expect(toasts().at(-1)).toEqual(expect.objectContaining({ type: "world-invite-revoked", message: words }));
    expect(S.pendingOffer).toBeNull();
  });

  // The states the connection went through before it failed, as the engine
  // reports them (ICE first, then the connection's own).
  const blocked = "No direct connection to Alex could be made: a firewall or router may be blocking it.";
  const lost = "The connection to Alex was lost: Alex's launcher or network stopped answering.";
  it.each([
    ["never connected, the connection fails", [["conn", "connecting"], ["conn", "failed"]], blocked, "WebRTC failed"],
    ["never connected, ICE fails first", [["ice", "checking"], ["ice", "failed"]], blocked, "ICE connection failed"],
    ["connected, then the connection fails", [["ice", "connected"], ["conn", "connected"], ["ice", "disconnected"], ["conn", "failed"]], lost, "WebRTC failed after the connection was made"],
    ["connected, then ICE fails first", [["ice", "completed"], ["conn", "connected"], ["conn", "disconnected"], ["ice", "failed"]], lost, "ICE connection failed after the connection was made"],
    ["ICE connected, the handshake never done, then failed", [["ice", "connected"], ["conn", "connecting"], ["ice", "failed"]], blocked, "ICE connection failed — check NAT/TURN settings"],
  ] as const)("%s: the player reads it in words, the log keeps the engine's text", async (_, steps, words, logged) => {
    page.socket().receive(offer);
    await vi.advanceTimersByTimeAsync(2000);
    type Pc = { connectionState: string; iceConnectionState: string; onconnectionstatechange: (() => void) | null; oniceconnectionstatechange: (() => void) | null };
    const pc = pcs.at(-1)! as unknown as Pc;
    for (const [which, state] of steps) {
      if (which === "conn") {
        pc.connectionState = state;
        pc.onconnectionstatechange?.();
      } else {
        pc.iceConnectionState = state;
        pc.oniceconnectionstatechange?.();
      }
    }
    await page.settle();
    expect(page.named("push_mod_notification").at(-1)?.message).toBe(words);
    expect(page.named("append_world_invite_log").some((a) => String(a.message).includes(`[teardown] ${logged}`))).toBe(true);
  });
});
