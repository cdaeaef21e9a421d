import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closePage, fakePage, signInOnOpenSocket, type FakePage } from "../testkit";
import { requestPresenceSync } from "./presence";

let page: FakePage;
beforeEach(async () => {
  page = fakePage();
  await signInOnOpenSocket(page);
});
afterEach(closePage);

const BOOT = "3f0c3a52-9d1e-4c1b-9a53-7f1d2b6c0e11";
const A = "0123456789abcdef0123456789abcdef";
const A_DASHED = "01234567-89ab-cdef-0123-456789abcdef";
const B_DASHED = "11111111-2222-3333-4444-555555555555";

async function receive(msg_type: string, payload: unknown): Promise<void> {
  page.socket().receive({ sender: "server", receiver: "Steve", msg_type, payload: JSON.stringify(payload) });
  await page.settle();
}
const lastRoster = () => page.named("set_presence_roster").at(-1)!.data as { synced: boolean; generation: number; uuids: string[] };
const syncReasons = () => (console.log as unknown as { mock: { calls: unknown[][] } }).mock.calls.map((c) => String(c[0])).filter((t) => t.startsWith("[Presence] sync requested"));

describe("roster", () => {
  it("follows a snapshot and live events, and resyncs on a gap", async () => {
    await receive("full_snapshot", { boot_id: BOOT, current_event_id: 5, players: [{ uuid: A.toUpperCase(), status: "online" }, { uuid: "bad", status: "online" }] });
    expect(lastRoster()).toMatchObject({ synced: true, uuids: [A_DASHED] });
    await receive("presence_event", { event_id: 6, uuid: B_DASHED, status: "online" });
    await receive("presence_event", { event_id: 6, uuid: B_DASHED, status: "offline" }); // duplicate: skipped
    expect(lastRoster()).toMatchObject({ synced: true, uuids: [A_DASHED, B_DASHED] });
    await vi.advanceTimersByTimeAsync(500);
    await receive("presence_event", { event_id: 8, uuid: A_DASHED, status: "offline" });
    expect(lastRoster()).toMatchObject({ synced: false, uuids: [] });
    expect(syncReasons().at(-1)).toContain("(live-gap)");
    // The cursor is stored 50 ms after the last frame.
    await vi.advanceTimersByTimeAsync(50);
    expect(JSON.parse(page.local.getItem("quorvane_presence_roster_v1")!)).toEqual({ v: 1, bootId: BOOT, lastEventId: 6, uuids: [A_DASHED, B_DASHED] });
  });

  it("a delta before any snapshot asks for one; a stale snapshot changes nothing but is pushed again", async () => {
    await vi.advanceTimersByTimeAsync(1300); // past the login requests
    await receive("delta", { events: [] });
    expect(syncReasons().at(-1)).toContain("(delta-without-boot)");
    await vi.advanceTimersByTimeAsync(500);
    await receive("full_snapshot", { boot_id: BOOT, current_event_id: 9, players: [] });
    const generation = lastRoster().generation;
    await receive("full_snapshot", { boot_id: BOOT, current_event_id: 3, players: [{ uuid: A, status: "online" }] });
    expect(lastRoster()).toMatchObject({ synced: true, uuids: [], generation: generation + 1 });
  });

  it("limits sync requests: 400 ms apart, and after five in 8 s 2 s apart; login always goes", async () => {
    const sent = () => page.socket().kinds().filter((k) => k === "presence_sync_request").length;
    const before = sent();
    await vi.advanceTimersByTimeAsync(1300); // past the login requests
    const results: boolean[] = [];
    for (let i = 0; i < 6; i++) {
      results.push(requestPresenceSync("resync-required"));
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(results).toEqual([true, true, true, true, true, false]);
    expect(console.warn).toHaveBeenCalledWith("[Presence] resync burst cooldown");
    expect(requestPresenceSync("delta-gap")).toBe(false); // 1 s after the fifth
    await vi.advanceTimersByTimeAsync(1000);
    expect(requestPresenceSync("delta-gap")).toBe(true);
    expect(requestPresenceSync("delta-gap")).toBe(false);
    expect(console.warn).toHaveBeenCalledWith("[Presence] resync throttled");
    expect(requestPresenceSync("login")).toBe(true);
    expect(sent() - before).toBe(1 + 5 + 1 + 1); // the login's 800 ms repeat, five, one, login
  });
});
