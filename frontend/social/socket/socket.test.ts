import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closePage, fakePage, signInOnOpenSocket, type FakePage } from "../testkit";
import {
  connectSignaling,
  getSignalingServerUrl,
  reconnectDelay,
  reconnectSignaling,
  setSignalingIdentity,
  setSignalingServerUrl,
  signalingUrlError,
  DEFAULT_AUTH_FAILED,
} from "./socket";
import { S } from "../core/state";
import { friendsCache } from "../features/friends";

let page: FakePage;
beforeEach(() => {
  page = fakePage();
});
afterEach(closePage);

// Signed in as Steve on an open socket, the login sent.
async function loggedIn(): Promise<void> {
  await signInOnOpenSocket(page);
}

describe("login", () => {
  it("sends the proof as the login frame once the socket opens, under the name the proof returns", async () => {
    page.answers.set("prepare_signaling_login", () => ({ username: "  RealSteve ", server_id: "-5f3a" }));
    setSignalingIdentity("steve-account-id");
    expect(page.socket().url).toBe("wss://signal.test");
    expect(page.socket().sent).toEqual([]);
    page.socket().open();
    await page.settle();
    const login = page.socket().frames().find((f) => f.msg_type === "login")!;
    expect(login).toEqual({ sender: "RealSteve", receiver: "server", msg_type: "login", payload: JSON.stringify({ username: "RealSteve", serverId: "-5f3a" }) });
    expect(S.identity).toBe("RealSteve");
  });

  it("never writes the proof or a chat body into a log line", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    await loggedIn();
    const { sendChatMessage } = await import("../features/chat");
    sendChatMessage({ peer: "Alex", body: "my secret plans" });
    const text = log.mock.calls.map((c) => c.map(String).join(" ")).join("\n");
    expect(page.socket().sent.join()).toContain("proof-123");
    expect(page.socket().sent.join()).toContain("my secret plans");
    expect(text).toContain("Signaling message sent:");
    expect(text).not.toContain("proof-123");
    expect(text).not.toContain("my secret plans");
    log.mockRestore();
  });

  it("a login that fails every time backs off like a dropped socket, and starts over once one goes through", async () => {
    // The session service refuses (a revoked token, an error answer), or
    // answers without a proof: each socket opens, and the login never goes.
    const failures: (() => unknown)[] = [
      () => {
        throw "Mojang join failed: HTTP 403";
      },
      () => ({ username: "Steve", server_id: "" }),
    ];
    let failing = true;
    let calls = 0;
    page.answers.set("prepare_signaling_login", () => (failing ? failures[calls++ % 2]() : { username: "Steve", server_id: "proof-123" }));
    vi.spyOn(console, "error").mockImplementation(() => {});
    await loggedIn();
    // The wait before each new dial, its socket opening at once.
    const nextDial = async () => {
      const before = page.sockets.length;
      let waited = 0;
      while (page.sockets.length === before) {
        await vi.advanceTimersByTimeAsync(250);
        waited += 250;
        if (waited > 60000) throw new Error("no new dial");
      }
      page.socket().open();
      await page.settle();
      return waited;
    };
    const waits: number[] = [];
    for (let i = 0; i < 8; i++) waits.push(await nextDial());
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
    expect(page.sockets.every((s) => s.closedByClient)).toBe(true);
    expect(page.sockets.flatMap((s) => s.kinds()).filter((k) => k === "login")).toEqual([]);
    // The service answers again: the next login goes, and a later drop
    // starts from the shortest wait.
    failing = false;
    await nextDial();
    expect(page.socket().kinds()).toContain("login");
    page.socket().drop();
    expect(await nextDial()).toBe(1000);
  });

  it("after login: presence sync at once and after 800 ms, ICE servers at 400 ms, friends at 300, 1300 and 3800 ms", async () => {
    await loggedIn();
    const at = (kind: string) => page.socket().kinds().filter((k) => k === kind).length;
    expect(at("presence_sync_request")).toBe(1);
    await vi.advanceTimersByTimeAsync(300);
    expect(at("get-friends-list")).toBe(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(at("get-ice-servers")).toBe(1);
    await vi.advanceTimersByTimeAsync(400);
    expect(at("presence_sync_request")).toBe(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(at("get-friends-list")).toBe(2);
    await vi.advanceTimersByTimeAsync(2500);
    expect(at("get-friends-list")).toBe(3);
    expect(page.socket().frames().find((f) => f.msg_type === "presence-update")?.payload).toBe(
      JSON.stringify({ state: "launcher", detail: "", version: "", joinable: false, party_size: 0 }),
    );
  });
});

describe("inbound frames", () => {
  const onlineStatus = (sender: string, payload: string) => ({ sender, receiver: "Steve", msg_type: "online-status", payload });
  // Status frames only touch friends the service has listed.
  const listAlex = async () => {
    page.socket().receive({ sender: "server", receiver: "Steve", msg_type: "friends-list", payload: '{"friends":[{"name":"Alex","online":false}]}' });
    await page.settle();
  };

  it("routes plain-text payloads, drops non-JSON text and never takes the own frames as WebRTC signals", async () => {
    await loggedIn();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    page.socket().receive("not json at all");
    expect(warn.mock.calls[0][0]).toBe("Signaling: ignored non-JSON message:");
    await listAlex();
    page.socket().receive(onlineStatus("Alex", "online"));
    await page.settle();
    expect(friendsCache().friends).toEqual([
      { name: "Alex", online: true, has_invite: false, has_outgoing_invite: false, presence: null, joinable: false },
    ]);
    page.socket().receive({ sender: "steve", receiver: "Steve", msg_type: "webrtc-offer", payload: "{}" });
    await page.settle();
    expect(S.pendingOffer).toBeNull();
    expect(S.peer).toBe("");
  });

  it("a friend coming online notifies once; going offline clears presence and invites", async () => {
    await loggedIn();
    await listAlex();
    page.socket().receive(onlineStatus("Alex", "online"));
    page.socket().receive(onlineStatus("Alex", "1"));
    await page.settle();
    const toasts = () => page.windowEvents.filter((e) => e.name === "quorvane-launcher-social").map((e) => (e.detail as { message: string }).message);
    expect(toasts()).toEqual(["Alex is now online"]);
    page.socket().receive({ sender: "Alex", receiver: "Steve", msg_type: "presence-update", payload: '{"state":"multiplayer","joinable":true}' });
    await page.settle();
    expect(toasts()).toEqual(["Alex is now online", "Alex is now playing on a server"]);
    expect(friendsCache().friends[0].joinable).toBe(true);
    page.socket().receive(onlineStatus("Alex", "offline"));
    await page.settle();
    expect(friendsCache().friends[0]).toMatchObject({ online: false, presence: null, joinable: false, has_invite: false });
  });

  it("auth-failed shuts the network down with the default reason; the same name signing in again reconnects", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await loggedIn();
    page.socket().receive({ sender: "server", receiver: "Steve", msg_type: "auth-failed", payload: "" });
    await page.settle();
    const failed = page.windowEvents.find((e) => e.name === "quorvane-signaling-auth-failed");
    expect(failed?.detail).toEqual({ reason: DEFAULT_AUTH_FAILED, payload: DEFAULT_AUTH_FAILED });
    expect(S.socket).toBeNull();
    await vi.advanceTimersByTimeAsync(60000);
    expect(page.sockets).toHaveLength(1);
    setSignalingIdentity("Steve");
    expect(page.sockets).toHaveLength(2);
    page.socket().open();
    await page.settle();
    expect(page.socket().kinds()).toContain("login");
  });

  it("signing out closes the socket and nothing reconnects", async () => {
    await loggedIn();
    const socket = page.socket();
    setSignalingIdentity(null);
    expect(socket.closedByClient).toBe(true);
    expect(S.socket).toBeNull();
    await vi.advanceTimersByTimeAsync(60000);
    expect(page.sockets).toHaveLength(1);
  });
});

describe("reconnect", () => {
  it("backs off 1, 2, 4, 8, 16 s and then 30 s per attempt, and starts over after a login", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await loggedIn();
    const delays: number[] = [];
    for (let i = 0; i < 7; i++) {
      const before = page.sockets.length;
      page.socket().drop();
      let waited = 0;
      while (page.sockets.length === before) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      delays.push(waited);
    }
    expect(delays).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    page.socket().open();
    await page.settle();
    page.socket().drop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(page.socket().readyState).toBe(0);
    expect([0, 1, 2, 5, 6].map(reconnectDelay)).toEqual([1000, 2000, 4000, 30000, 30000]);
  });

  it("a drop keeps a guest's pending invite and marks everyone else offline", async () => {
    await loggedIn();
    page.socket().receive({ sender: "server", receiver: "Steve", msg_type: "friends-list", payload: JSON.stringify({ friends: [{ name: "Alex", online: true }, { name: "Sam", online: true }] }) });
    await page.settle();
    S.pendingOffer = { sender: "Alex", receiver: "Steve", msg_type: "webrtc-offer", payload: '{"sdp":"v=0"}' };
    S.peer = "Alex";
    page.socket().drop();
    await page.settle();
    expect(friendsCache().friends.map((f) => [f.name, f.online, f.has_invite])).toEqual([
      ["Alex", false, true],
      ["Sam", false, false],
    ]);
    expect(S.pendingOffer?.sender).toBe("Alex");
  });

  const friendsList = (online: boolean) => ({
    sender: "server",
    receiver: "Steve",
    msg_type: "friends-list",
    payload: JSON.stringify({ friends: [{ name: "Alex", online }] }),
  });

  it.each(["host", "guest"] as const)("a drop under an open tunnel leaves the tunnel and the game's relays to the %s", async (role) => {
    await loggedIn();
    page.socket().receive(friendsList(true));
    const channel = { readyState: "open", label: "minecraft-tunnel" } as unknown as RTCDataChannel;
    Object.assign(S, { role, peer: "Alex", dc: channel, epoch: 4 });
    if (role === "guest") S.pendingOffer = { sender: "Alex", receiver: "Steve", msg_type: "webrtc-offer", payload: '{"sdp":"v=0"}' };
    page.socket().drop();
    await page.settle();
    expect([S.role, S.peer, S.dc, S.epoch]).toEqual([role, "Alex", channel, 4]);
    expect(page.calls.filter((c) => /tcp_proxy/.test(c.cmd))).toEqual([]);
    expect(page.named("push_mod_notification")).toEqual([]);
    expect(friendsCache().friends[0]).toMatchObject({ online: false, has_invite: role === "guest" });
  });

  // Steve hosts for Alex, who has not answered, when the link drops.
  async function hostDropped(): Promise<void> {
    await loggedIn();
    Object.assign(S, { role: "host", peer: "Alex" });
    S.outgoingInvites.add("alex");
    page.socket().drop();
    await page.settle();
  }

  it("a host's drop before the tunnel opened withdraws its invite once the friend shows online again", async () => {
    await hostDropped();
    expect(S.role).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    page.socket().open();
    await page.settle();
    const revokes = () => page.socket().frames().filter((f) => f.msg_type === "invite-revoke");
    page.socket().receive(friendsList(false));
    await page.settle();
    expect(revokes()).toEqual([]);
    page.socket().receive({ sender: "Alex", receiver: "Steve", msg_type: "online-status", payload: "online" });
    await page.settle();
    expect(revokes()).toEqual([{ sender: "Steve", receiver: "Alex", msg_type: "invite-revoke", payload: JSON.stringify({ reason: "signaling-lost" }) }]);
    expect(friendsCache().friends[0]).toMatchObject({ online: true, has_outgoing_invite: false });
    page.socket().receive(friendsList(true));
    await page.settle();
    expect(revokes()).toHaveLength(1);
  });

  it("an invite a drop ended is not withdrawn under the name of another player who signs in", async () => {
    await hostDropped();
    page.answers.set("prepare_signaling_login", () => ({ username: "Sam", server_id: "proof-456" }));
    setSignalingIdentity("Sam");
    page.socket().open();
    await page.settle();
    page.socket().receive(friendsList(true));
    await page.settle();
    expect(S.identity).toBe("Sam");
    expect(page.socket().kinds()).not.toContain("invite-revoke");
  });
});

describe("server URL", () => {
  const moveDefault = (url: string) => {
    page.deps.endpoints = () => ({ signaling_url: url, stun_urls: [] });
  };

  it("follows the default as it stands at each start and stores nothing while the player typed nothing", () => {
    connectSignaling();
    expect(page.socket().url).toBe("wss://signal.test");
    // The deployment moves its server; the same profile starts again.
    moveDefault("wss://moved.test");
    reconnectSignaling();
    expect(page.socket().url).toBe("wss://moved.test");
    reconnectSignaling("");
    expect(page.socket().url).toBe("wss://moved.test");
    expect(page.local.getItem("quorvane_server_url")).toBeNull();
  });

  it("a typed address is stored and dialled, whatever the default does", () => {
    reconnectSignaling("ws://127.0.0.1:9999");
    moveDefault("wss://moved.test");
    expect(getSignalingServerUrl()).toBe("ws://127.0.0.1:9999");
    connectSignaling(true);
    expect(page.socket().url).toBe("ws://127.0.0.1:9999");
  });

  // Profiles an older build reset once: it copied the default of that day
  // into the stored URL and set the flag.
  it.each<[string, string, string | null, boolean]>([
    ["the built-in default", "wss://signal.quorvane.example", "1", false],
    ["this start's default, written slightly differently", " WSS://Signal.Test/ ", "0", false],
    ["an old deployment's default, developer mode never switched", "ws://127.0.0.1:4000", null, false],
    ["an address typed in developer mode", "ws://127.0.0.1:4000", "1", true],
    ["an address typed, developer mode since switched off", "ws://127.0.0.1:4000", "0", true],
  ])("a stored copy of %s is healed unless typed", (_, stored, developer, kept) => {
    page.local.setItem("quorvane_server_url", stored);
    page.local.setItem("quorvane_signaling_url_prod_v1", "1");
    if (developer !== null) page.local.setItem("quorvane_developer_mode", developer);
    connectSignaling();
    expect(page.socket().url).toBe(kept ? stored : "wss://signal.test");
    expect(page.local.getItem("quorvane_server_url")).toBe(kept ? stored : null);
  });

  it("heals once: what the player types afterwards stays, even the default's address, and a profile never reset keeps its URL", () => {
    page.local.setItem("quorvane_server_url", "wss://signal.quorvane.example");
    page.local.setItem("quorvane_signaling_url_prod_v1", "1");
    expect(getSignalingServerUrl()).toBe("wss://signal.test");
    setSignalingServerUrl("wss://signal.quorvane.example");
    moveDefault("wss://moved.test");
    expect(getSignalingServerUrl()).toBe("wss://signal.quorvane.example");

    closePage();
    page = fakePage();
    page.local.setItem("quorvane_server_url", "wss://signal.quorvane.example");
    expect(getSignalingServerUrl()).toBe("wss://signal.quorvane.example");
  });
});

// The page's WebSocket throws at once for an address it cannot dial; an older
// build stored every keystroke of the developer field, and the throw inside
// the connecting effect took the whole page down.
describe("an address that cannot be dialled", () => {
  it.each([
    ["w", false],
    ["http://signal.test", false],
    ["https://signal.test", false],
    ["ws://", false],
    ["wss://signal.test/#top", false],
    ["wss://signal.test#", false],
    ["ws://127.0.0.1:7000/", true],
    [" WSS://Signal.Test/path?x=1 ", true],
    ["", true],
    ["   ", true],
  ])("%j dialable: %s", (text, ok) => {
    expect(signalingUrlError(text) === null).toBe(ok);
  });

  it("is not stored, and one stored by an older build is dropped for the default", () => {
    getSignalingServerUrl();
    expect(setSignalingServerUrl("ws://127.0.0.1:7000")).toBe(true);
    expect(setSignalingServerUrl("ws")).toBe(false);
    expect(setSignalingServerUrl("ws:/")).toBe(false);
    expect(page.local.getItem("quorvane_server_url")).toBe("ws://127.0.0.1:7000");
    page.local.setItem("quorvane_server_url", "w");
    setSignalingIdentity("Steve");
    expect(page.socket().url).toBe("wss://signal.test");
    expect(page.local.getItem("quorvane_server_url")).toBeNull();
  });

  it("a reconnect to it throws before the current socket is touched", async () => {
    await loggedIn();
    expect(() => reconnectSignaling("http://x")).toThrow("must start with ws:// or wss://");
    expect(page.sockets).toHaveLength(1);
    expect(page.socket().closedByClient).toBe(false);
  });

  it("a socket the page refuses to open is a failed connection, logged and retried, never a throw", async () => {
    const create = page.deps.createSocket;
    let refusals = 1;
    page.deps.createSocket = (url) => {
      if (refusals-- > 0) throw new DOMException("The port 25 is not allowed.", "SecurityError");
      return create(url);
    };
    expect(() => setSignalingIdentity("Steve")).not.toThrow();
    expect(S.socket).toBeNull();
    expect(page.windowEvents.filter((e) => e.name === "quorvane-signaling-connection").map((e) => e.detail)).toEqual(["disconnected"]);
    const errors = page.named("append_world_invite_log").filter((a) => a.level === "ERROR").map((a) => String(a.message));
    expect(errors).toEqual([expect.stringContaining("WebSocket could not be opened → wss://signal.test: The port 25 is not allowed.")]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(page.sockets).toHaveLength(1);
    page.socket().open();
    await page.settle();
    expect(page.socket().kinds()).toContain("login");
  });
});
