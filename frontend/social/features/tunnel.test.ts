import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { closePage, fakePage, type FakePage } from "../testkit";
import { S } from "../core/state";
import { SEND_HIGH_WATER, SerialQueue, base64ToBytes, bytesToBase64, normalizeSdp, sendChunk } from "./tunnel";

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
    expect(page.named("push_mod_notification")[0]).toMatchObject({
      kind: "world-invite-error",
      message: "Tunnel chunk lost (host-mc→dc): send failed (Alex)",
      username: "Alex",
    });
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
