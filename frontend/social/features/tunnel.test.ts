import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closePage, fakePage, type FakePage } from "../testkit";
import { S } from "../core/state";
import {
  SEND_HIGH_WATER,
  SerialQueue,
  TUNNEL_BACKLOG_LIMIT,
  TUNNEL_STALL_MS,
  base64ToBytes,
  bytesToBase64,
  normalizeSdp,
  sendChunk,
  wireDataChannel,
} from "./tunnel";

let page: FakePage;
beforeEach(() => {
  page = fakePage();
});
afterEach(closePage);

class FakeChannel extends EventTarget {
  readyState: RTCDataChannelState = "open";
  bufferedAmount = 0;
  sent: Uint8Array[] = [];
  send(b: Uint8Array) {
    this.sent.push(b);
    this.bufferedAmount += b.length;
  }
}

describe("sending into the channel", () => {
  it("waits while the channel's buffer is above the high-water mark", async () => {
    const dc = new FakeChannel();
    dc.bufferedAmount = SEND_HIGH_WATER + 1;
    let done = false;
    const p = sendChunk(dc as unknown as RTCDataChannel, new Uint8Array([1, 2, 3])).then(() => (done = true));
    await page.settle();
    expect(done).toBe(false);
    expect(dc.sent).toEqual([]);
    dc.bufferedAmount = 0;
    dc.dispatchEvent(new Event("bufferedamountlow"));
    await p;
    expect(dc.sent).toEqual([new Uint8Array([1, 2, 3])]);
  });

  it("a chunk that cannot be delivered ends the session instead of leaving a hole", async () => {
    S.role = "host";
    S.peer = "Alex";
    const q = new SerialQueue("host-mc→dc", S.epoch);
    const delivered: number[] = [];
    q.push(async () => void delivered.push(1));
    q.push(async () => {
      throw new Error("send failed");
    });
    q.push(async () => void delivered.push(3));
    for (let i = 0; i < 5; i++) await page.settle();
    expect(delivered).toEqual([1]);
    expect(S.role).toBeNull();
    expect(page.named("stop_host_tcp_proxy")).toHaveLength(1);
    // The player reads what happened in words; the log keeps the text as it is.
    expect(page.named("push_mod_notification")[0]).toMatchObject({
      kind: "world-invite-error",
      message: "The connection to Alex was lost.",
      username: "Alex",
    });
    expect(page.named("append_world_invite_log").some((a) => String(a.message).includes("[teardown] Tunnel chunk lost (host-mc→dc): send failed"))).toBe(true);
  });
});

// A friend's channel that takes everything into its buffer and never
// drains; the game side's relay as the native one: it reads no more once
// paused.
describe("back-pressure from a channel that never drains", () => {
  const chunk = bytesToBase64(new Uint8Array(64 * 1024).fill(7));

  async function openGuestTunnel() {
    S.role = "guest";
    S.peer = "Alex";
    const dc = Object.assign(new FakeChannel(), { label: "minecraft-tunnel", binaryType: "blob", bufferedAmountLowThreshold: 0 });
    wireDataChannel(dc as unknown as RTCDataChannel);
    await page.settle();
    const fromGame = page.listeners.get("guest-bytes-to-tunnel");
    if (!fromGame) throw new Error("the bridge listens for the game's bytes");
    const sentBytes = () => dc.sent.reduce((n, b) => n + b.length, 0);
    let fed = 0;
    // What the relay hands the page: as the native relay, nothing once the
    // last word was a pause, unless `ignorePause`.
    const feed = async (chunks: number, ignorePause = false) => {
      for (let i = 0; i < chunks && S.role !== null; i++) {
        const calls = page.named("set_relay_reads_paused");
        if (!ignorePause && calls.at(-1)?.paused === true) break;
        fromGame({ bytes: chunk });
        fed += 64 * 1024;
        await page.settle();
        if (S.role !== null) expect(fed - sentBytes()).toBeLessThanOrEqual(TUNNEL_BACKLOG_LIMIT);
      }
    };
    return { dc, feed, sentBytes, fed: () => fed };
  }

  it("pauses the game's reads while the page holds little, and ends the session when the channel stays full", async () => {
    const { dc, feed, sentBytes, fed } = await openGuestTunnel();
    await feed(20000);
    expect(page.named("set_relay_reads_paused")).toEqual([{ side: "guest", paused: true }]);
    expect(fed() - sentBytes()).toBeLessThanOrEqual(2 * 64 * 1024);
    expect(dc.bufferedAmount).toBeLessThanOrEqual(SEND_HIGH_WATER + 64 * 1024);
    await vi.advanceTimersByTimeAsync(TUNNEL_STALL_MS - 1000);
    expect(S.role).toBe("guest");
    await vi.advanceTimersByTimeAsync(1000);
    expect(S.role).toBeNull();
    expect(page.named("stop_guest_tcp_proxy")).toHaveLength(1);
    expect(page.named("push_mod_notification")[0]).toMatchObject({ kind: "world-invite-error", message: "The connection to Alex was lost." });
    expect(page.named("append_world_invite_log").some((a) => String(a.message).includes("[teardown] Tunnel stalled (guest)"))).toBe(true);
  });

  it("resumes the game's reads once the channel drains, and the session goes on", async () => {
    const { dc, feed, sentBytes, fed } = await openGuestTunnel();
    await feed(20000);
    dc.bufferedAmount = 0;
    dc.dispatchEvent(new Event("bufferedamountlow"));
    await page.settle();
    expect(sentBytes()).toBe(fed());
    expect(page.named("set_relay_reads_paused")).toEqual([
      { side: "guest", paused: true },
      { side: "guest", paused: false },
    ]);
    await vi.advanceTimersByTimeAsync(2 * TUNNEL_STALL_MS);
    expect(S.role).toBe("guest");
    // The next fill pauses again.
    await feed(20000);
    expect(page.named("set_relay_reads_paused").at(-1)).toEqual({ side: "guest", paused: true });
  });

  it("a relay that goes on sending after the pause cannot fill the page: the session ends at the limit", async () => {
    const { feed, sentBytes, fed } = await openGuestTunnel();
    await feed(2 * (TUNNEL_BACKLOG_LIMIT / (64 * 1024)), true);
    expect(S.role).toBeNull();
    expect(fed() - sentBytes()).toBeLessThanOrEqual(TUNNEL_BACKLOG_LIMIT + 64 * 1024);
    expect(page.named("push_mod_notification")[0]).toMatchObject({ message: "The connection to Alex was lost." });
    expect(page.named("append_world_invite_log").some((a) => String(a.message).includes("[teardown] Tunnel backlog full (guest)"))).toBe(true);
  });
});

describe("encodings", () => {
  it("normalises SDP to LF lines without blanks, BOM or leading blanks", () => {
    expect(normalizeSdp("\uFEFF  v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n\r\ns=-\rt=0 0")).toBe("v=0\no=- 1 2 IN IP4 127.0.0.1\ns=-\nt=0 0\n");
    expect(normalizeSdp("\r\n\r\n")).toBe("");
  });

  it("Base64 of chunks larger than one slice round-trips", () => {
    const bytes = new Uint8Array(100000).map((_, i) => (i * 7) & 0xff);
    const text = bytesToBase64(bytes);
    let bin = "";
    for (const b of bytes) bin += String.fromCharCode(b);
    expect(text).toBe(btoa(bin));
    // Compared by a plain loop: the matcher's deep comparison of 100,000
    // bytes takes seconds on a busy machine.
    const back = base64ToBytes(text);
    expect(back).toBeInstanceOf(Uint8Array);
    expect(back.length).toBe(bytes.length);
    expect(bytes.findIndex((b, i) => back[i] !== b)).toBe(-1);
  });
});
