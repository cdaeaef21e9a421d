import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closePage, fakePage, signInOnOpenSocket, type FakePage } from "../testkit";
import { S } from "../core/state";
import { acceptWorldInvite } from "./invites";

// A peer connection that takes descriptions and never connects: enough for
// the answer's steps, with what it was given kept for the checks.
class FakePeerConnection {
  remoteDescription: RTCSessionDescriptionInit | null = null;
  localDescription: RTCSessionDescriptionInit | null = null;
  connectionState: RTCPeerConnectionState = "new";
  iceConnectionState = "new";
  iceGatheringState = "new";
  signalingState = "stable";
  onicecandidate = null;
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
  async addIceCandidate() {}
  close() {
    this.connectionState = "closed";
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

describe("accepting an invite", () => {
  it("after a drop during the early answer, the answer ends and Accept answers on the connection it makes", async () => {
    page.socket().receive(offer);
    await page.settle();
    // The link drops while the early answer waits for TURN servers.
    const first = page.socket();
    first.drop();
    await vi.advanceTimersByTimeAsync(1000);
    // The reconnect fails a first time, then stays out past the early answer.
    page.socket().drop();
    await vi.advanceTimersByTimeAsync(2000);
    const back = page.socket();
    back.open();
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
