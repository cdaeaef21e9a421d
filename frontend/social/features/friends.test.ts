import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { closePage, fakePage, signInOnOpenSocket, type FakePage } from "../testkit";
import { friendsCache, isTrustedPeer, parseFriendsPayload, sendFriendAction, requestFriendsList } from "./friends";
import { S } from "../core/state";
import { vi } from "vitest";

let page: FakePage;
beforeEach(async () => {
  page = fakePage();
  await signInOnOpenSocket(page);
});
afterEach(closePage);

function receive(msg_type: string, payload: unknown, sender = "server"): void {
  page.socket().receive({ sender, receiver: "Steve", msg_type, payload: typeof payload === "string" ? payload : JSON.stringify(payload) });
}

describe("reading the friends lists", () => {
  const names = (p: unknown) => parseFriendsPayload(p).friends.map((f) => [f.name, f.online, f.joinable, f.presence?.state ?? null]);
  it.each([
    ["online and offline lists", { data: { onlineFriends: ["Alex"], offlineFriends: [{ name: "Sam" }] } }, [["Alex", true, false, null], ["Sam", false, false, null]]],
    ["duplicates without regard to case keep the first", { friends: [{ name: "Alex", online: true }, { name: "alex", online: false }] }, [["Alex", true, false, null]]],
    ["other spellings of the truth values", { friends: [{ username: "Alex", is_online: "1", canJoin: 0 }] }, [["Alex", true, false, null]]],
    ["hidden presence is none", { friends: [{ name: "Alex", presence: "hidden" }] }, [["Alex", false, false, null]]],
    ["joinable from the presence", { lists: { friend_list: [{ name: "Alex", presence: '{"state":"singleplayer","can_join":true}' }] } }, [["Alex", false, true, "singleplayer"]]],
    ["entries without a name are dropped", { friends: [{ online: true }, "  ", "Sam"] }, [["Sam", false, false, null]]],
    ["a list as JSON text", { friends: '["Alex"]' }, [["Alex", false, false, null]]],
  ])("%s", (_name, payload, expected) => {
    expect(names(payload)).toEqual(expected);
  });

  it("ignores an empty parse while the cache has data, and accepts it while empty", async () => {
    receive("friends-list", { friends: [], incoming: [], outgoing: [], blocked: [] });
    await page.settle();
    expect(page.named("set_friends_cache")).toHaveLength(1);
    receive("friends-list-data", JSON.stringify({ friends: ["Alex"], blocked: ["Griefer"] }));
    receive("friends_list", { friends: [], incoming: [], outgoing: [], blocked: [] });
    await page.settle();
    expect(friendsCache().friends.map((f) => f.name)).toEqual(["Alex"]);
    expect(friendsCache().blocked).toEqual(["Griefer"]);
    expect(page.named("set_friends_cache")).toHaveLength(2);
  });
});

describe("who may open a tunnel", () => {
  beforeEach(async () => {
    receive("friends-list", {
      friends: [{ name: "Alex", online: true }, { name: "Mallory", online: true }],
      blocked: [{ username: "mallory" }, "Eve"],
    });
    await page.settle();
  });

  it("only friends who are not blocked", () => {
    expect([" alex ", "Mallory", "Eve", "Stranger", ""].map(isTrustedPeer)).toEqual([true, false, false, false, false]);
  });

  it("an offer from a stranger or a blocked friend is ignored; a candidate never picks the peer", async () => {
    const offer = JSON.stringify({ type: "offer", sdp: "v=0\n", port: 25565, world_name: "W" });
    receive("webrtc-offer", offer, "Stranger");
    receive("webrtc-offer", offer, "Mallory");
    receive("ice-candidate", JSON.stringify({ candidate: "candidate:1 1 udp 1 127.0.0.1 5000 typ host" }), "Alex");
    await page.settle();
    expect(S.pendingOffer).toBeNull();
    expect(S.peer).toBe("");
    expect(S.iceQueue).toEqual([]);
    expect(page.named("push_mod_notification")).toEqual([]);
  });

  // Only the service's list makes a friend: frames about other names must not
  // slip a stranger into the cache, where the offer check would trust them.
  it("online-status and presence-update about a stranger change nothing, so the stranger's offer is not answered", async () => {
    const before = structuredClone(friendsCache());
    const published = page.named("set_friends_cache").length;
    receive("online-status", "online", "Stranger");
    receive("presence-update", JSON.stringify({ state: "singleplayer", joinable: true }), "Stranger");
    receive("online-status", "offline", "Nobody");
    await page.settle();
    expect(friendsCache()).toEqual(before);
    expect(isTrustedPeer("Stranger")).toBe(false);
    expect(page.named("set_friends_cache")).toHaveLength(published);
    receive("webrtc-offer", JSON.stringify({ type: "offer", sdp: "v=0\n", port: 25565, world_name: "W" }), "Stranger");
    await page.settle();
    expect([S.pendingOffer, S.role, S.peer]).toEqual([null, null, ""]);
    expect(page.named("push_mod_notification")).toEqual([]);
  });

  it("a friend's status, presence and offer still work", async () => {
    receive("online-status", "offline", "Alex");
    receive("online-status", "online", "alex");
    receive("presence-update", JSON.stringify({ state: "singleplayer", joinable: true }), "Alex");
    await page.settle();
    expect(friendsCache().friends.find((f) => f.name === "Alex")).toMatchObject({ online: true, joinable: true, presence: { state: "singleplayer" } });
    expect(page.named("push_mod_notification").map((n) => n.kind)).toEqual(["friend-online", "friend-activity"]);
    receive("webrtc-offer", JSON.stringify({ type: "offer", sdp: "v=0\n", port: 25565, world_name: "W" }), "Alex");
    await page.settle();
    expect(S.pendingOffer?.sender).toBe("Alex");
    expect([S.role, S.peer]).toEqual(["guest", "Alex"]);
  });

  // The host's link drops and comes back: what its friend's list shows for
  // the invite meanwhile, by what the friend holds of it.
  it.each([
    ["the tunnel to Alex runs", true, () => Object.assign(S, { role: "guest", peer: "Alex", dc: { readyState: "open" } })],
    ["Alex's offer is pending, not joined", false, () => Object.assign(S, { role: "guest", peer: "Alex", dc: { readyState: "connecting" } })],
    ["Alex's offer is pending, a tunnel runs to another friend", false, () => Object.assign(S, { role: "guest", peer: "Sam", dc: { readyState: "open" } })],
  ])("the host gone and back while %s: the invite shows %s", async (_, shown, hold) => {
    receive("webrtc-offer", JSON.stringify({ type: "offer", sdp: "v=0\n", port: 25565, world_name: "W" }), "Alex");
    await page.settle();
    hold();
    const invite = () => friendsCache().friends.find((f) => f.name === "Alex")?.has_invite;
    receive("online-status", "offline", "Alex");
    await page.settle();
    expect(invite()).toBe(shown);
    receive("online-status", "online", "Alex");
    await page.settle();
    expect(invite()).toBe(shown);
  });

  it("candidates of the current peer wait in the queue until the offer is applied", async () => {
    S.peer = "Alex";
    receive("ice-candidate", JSON.stringify({ candidate: "candidate:1 1 udp 1 127.0.0.1 5000 typ host" }), "ALEX");
    receive("ice-candidate", JSON.stringify({ candidate: "candidate:2 1 udp 1 127.0.0.1 5001 typ host" }), "Sam");
    await page.settle();
    expect(S.iceQueue.map((c) => c.candidate)).toEqual(["candidate:1 1 udp 1 127.0.0.1 5000 typ host"]);
  });
});

describe("friend requests and actions", () => {
  it("refuses unknown actions and empty names, sends the five known ones as plain text", () => {
    expect(sendFriendAction("add-friend", "Alex")).toBe(false);
    expect(console.warn).toHaveBeenCalledWith('[Launcher IPC] Rejected unknown friend action "add-friend" — backend only accepts:', [
      "send-request",
      "accept-request",
      "block-user",
      "unblock-user",
      "remove-friend",
    ]);
    expect(sendFriendAction("block-user", "  ")).toBe(false);
    expect(sendFriendAction(" block-user ", " Alex ")).toBe(true);
    expect(page.socket().frames().at(-1)).toEqual({ sender: "Steve", receiver: "server", msg_type: "block-user", payload: "Alex" });
  });

  it("non-forced list requests keep 2 s apart; a friend-request event replaces the login chain", async () => {
    const count = () => page.socket().kinds().filter((k) => k === "get-friends-list").length;
    await vi.advanceTimersByTimeAsync(300);
    expect(count()).toBe(1);
    expect(requestFriendsList()).toBe(false);
    expect(requestFriendsList(true)).toBe(true);
    receive("friend-request-received", JSON.stringify({ from: "Alex" }), "server");
    await page.settle();
    expect(count()).toBe(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(count()).toBe(3);
    await vi.advanceTimersByTimeAsync(500);
    expect(count()).toBe(4);
    await vi.advanceTimersByTimeAsync(5000);
    expect(count()).toBe(4);
    expect(page.named("push_mod_notification")[0]).toMatchObject({ kind: "friend-request-received", message: "Alex sent you a friend request", from: "Alex" });
  });
});
