import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closePage, fakePage, signInOnOpenSocket, type FakePage } from "../testkit";
import { clearUnread, requestConversations, sendChatMessage, setActiveConversation } from "./chat";

let page: FakePage;
beforeEach(async () => {
  page = fakePage();
  await signInOnOpenSocket(page);
});
afterEach(closePage);

const msg = (id: string, body: string, sender = "Alex", conversation_id = "c1") => ({ id, conversation_id, sender, body });
function receive(msg_type: string, payload: unknown): void {
  page.socket().receive({ sender: "server", receiver: "Steve", msg_type, payload: typeof payload === "string" ? payload : JSON.stringify(payload) });
}
const cached = (conversationId: string) =>
  page.named("set_chat_history").filter((a) => a.conversationId === conversationId).at(-1)?.messages as { id: string; body: string }[];

describe("chat cache for the in-game mod", () => {
  it("merges live messages into the cached history instead of replacing it", async () => {
    receive("chat-history-data", { conversation_id: "c1", messages: [msg("1", "hi"), msg("2", "how are you")] });
    receive("chat-message", msg("3", "still there?"));
    receive("chat-message", msg("4", "hello?"));
    await page.settle();
    expect(cached("c1").map((m) => m.id)).toEqual(["1", "2", "3", "4"]);
    // The same id again (an echo or a redelivery) replaces in place.
    receive("chat-message", msg("3", "still there!"));
    await page.settle();
    expect(cached("c1").map((m) => [m.id, m.body])).toEqual([
      ["1", "hi"],
      ["2", "how are you"],
      ["3", "still there!"],
      ["4", "hello?"],
    ]);
    // A fresh first page keeps the earlier history before it and the live
    // messages after it; an older page goes first.
    receive("chat-history-data", { conversation_id: "c1", messages: [msg("2", "how are you"), msg("3", "still there!")] });
    receive("chat-history-data", { conversation_id: "c1", before_id: "2", messages: [msg("0", "first")] });
    await page.settle();
    expect(cached("c1").map((m) => m.id)).toEqual(["0", "1", "2", "3", "4"]);
    // Other conversations are untouched.
    receive("chat-message", msg("9", "elsewhere", "Sam", "c2"));
    await page.settle();
    expect(cached("c2").map((m) => m.id)).toEqual(["9"]);
  });

  it("counts unread messages except in the active conversation and the own ones", async () => {
    setActiveConversation("c1");
    receive("chat-message", msg("1", "a"));
    receive("chat-message", msg("2", "b", "steve", "c2"));
    receive("chat-message", msg("3", "c", "Sam", "c2"));
    receive("chat-message", { ...msg("4", "old", "Sam", "c2"), history: true });
    await page.settle();
    const unread = page.windowEvents.filter((e) => e.name === "quorvane-chat-unread").map((e) => e.detail);
    expect(unread).toEqual([{ map: { c2: 1 }, total: 1 }]);
  });

  it("drops non-JSON chat payloads and raises notifications only for the acknowledgements that call for one", async () => {
    receive("chat-message", "hello");
    receive("chat-ack", { action: "group-create", ok: true });
    receive("chat-ack", { action: "chat-send", ok: true });
    receive("chat-ack", { action: "chat-send", ok: false, error: "blocked" });
    receive("chat-ack", { action: "chat-history", ok: false });
    receive("chat-ack", { ok: false });
    await page.settle();
    expect(console.warn).toHaveBeenCalledWith("[Chat] Ignored non-JSON payload for", "chat-message");
    expect(page.named("push_mod_notification").map((a) => a.message)).toEqual(["group create OK", "chat-send failed: blocked", "chat failed: unknown"]);
  });
});

describe("chat commands", () => {
  it("sends nothing for an empty body or a missing target, and trims the body", () => {
    expect(sendChatMessage({ peer: "Alex", body: "   " })).toBe(false);
    expect(sendChatMessage({ body: "hi" })).toBe(false);
    expect(sendChatMessage({ conversation_id: "c1", body: "  hi  " })).toBe(true);
    const frame = page.socket().frames().at(-1)!;
    expect(frame.msg_type).toBe("chat-send");
    expect(JSON.parse(frame.payload)).toEqual({ conversation_id: "c1", body: "hi", kind: "text" });
  });

  it("three conversation requests within 100 ms send one frame at once and one 800 ms later", async () => {
    const count = () => page.socket().kinds().filter((k) => k === "chat-conversations").length;
    expect(requestConversations()).toBe(true);
    await vi.advanceTimersByTimeAsync(50);
    expect(requestConversations()).toBe(true);
    await vi.advanceTimersByTimeAsync(50);
    expect(requestConversations()).toBe(true);
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(699);
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count()).toBe(2);
  });

  it("enriches cached conversations with the peer and a display name", async () => {
    receive("conversations-list", {
      conversations: [
        { id: "g1", kind: "group", members: [{ username: "steve" }, { username: " Alex " }], last_message: { body: "yo" } },
        { id: "g2", kind: "group", members: [{ username: "Steve" }] },
        "odd",
      ],
    });
    await page.settle();
    const [g1, g2, odd] = page.named("set_chat_conversations")[0].conversations as Record<string, unknown>[];
    expect(g1).toMatchObject({ peer_name: "Alex", display_name: "Alex", is_group: true, preview: "yo" });
    expect(g2).toMatchObject({ peer_name: "", display_name: "Chat", isGroup: true, preview: "" });
    expect(odd).toBe("odd");
  });
});

describe("after a reconnect", () => {
  it("asks the service again for the conversations and the open conversation's newest page", async () => {
    setActiveConversation("c1");
    page.socket().drop();
    await vi.advanceTimersByTimeAsync(1000);
    page.socket().open();
    await page.settle();
    const asked = page.socket().frames().filter((f) => f.msg_type === "chat-conversations" || f.msg_type === "chat-history");
    expect(asked.map((f) => [f.msg_type, JSON.parse(f.payload)])).toEqual([
      ["chat-conversations", {}],
      ["chat-history", { conversation_id: "c1", limit: 40 }],
    ]);
    // Without an open conversation only the list is asked for.
    setActiveConversation(null);
    page.socket().drop();
    await vi.advanceTimersByTimeAsync(1000);
    page.socket().open();
    await page.settle();
    expect(page.socket().kinds().filter((k) => k.startsWith("chat-"))).toEqual(["chat-conversations"]);
  });
});

describe("unread counts", () => {
  const unread = () => page.windowEvents.filter((e) => e.name === "quorvane-chat-unread").map((e) => e.detail as { map: Record<string, number>; total: number });
  const marked = () => page.socket().frames().filter((f) => f.msg_type === "chat-mark-read").map((f) => JSON.parse(f.payload).conversation_id);

  it("after a reconnect, counts what came meanwhile from the service's list, and live messages add to it", async () => {
    receive("chat-message", msg("1", "a"));
    page.socket().drop();
    await vi.advanceTimersByTimeAsync(1000);
    page.socket().open();
    await page.settle();
    // Two more came while the page was away: only the service counts them.
    receive("conversations-list", { conversations: [{ id: "c1", kind: "dm", unread: 3 }] });
    receive("chat-message", msg("5", "e"));
    await page.settle();
    expect(unread().map((u) => u.total)).toEqual([1, 3, 4]);
    expect(unread().at(-1)!.map).toEqual({ c1: 4 });
  });

  it("takes the larger of the page's and the service's count per conversation", async () => {
    for (const [id, n] of [["a", 1], ["b", 3], ["c", 2], ["e", 1]] as const)
      for (let i = 0; i < n; i++) receive("chat-message", msg(`${id}${i}`, "x", "Sam", id));
    setActiveConversation("d");
    receive("conversations-list", {
      conversations: [
        { id: "a", unread: 2 }, // the service knows of more
        { id: "b", unread: 1 }, // the service is behind the page
        { id: "c" }, // a service that does not count
        { id: "d", unread: 4 }, // open now: read
        { id: "f", unread: "7" },
        { id: "g", unread: -2 },
        { id: 9, unread: 1.5 },
        "odd",
        // "e" has gone (the player left it)
      ],
    });
    await page.settle();
    expect(unread().at(-1)).toEqual({ map: { a: 2, b: 3, c: 2, "9": 1 }, total: 8 });
    expect(marked()).toEqual(["d"]);
  });

  it("reading a conversation tells the service once, and again only after something new came", async () => {
    receive("chat-message", msg("1", "a"));
    receive("chat-message", msg("2", "b", "Steve"));
    clearUnread("c1");
    clearUnread("c1");
    expect(marked()).toEqual(["c1"]);
    // A live message in the open conversation is read as it comes.
    setActiveConversation("c1");
    receive("chat-message", msg("3", "c"));
    receive("chat-message", msg("4", "d", "Steve"));
    await page.settle();
    expect(marked()).toEqual(["c1", "c1"]);
    expect(unread().at(-1)).toEqual({ map: {}, total: 0 });
    // While the service is gone the mark waits for the next read.
    setActiveConversation(null);
    receive("chat-message", msg("5", "e"));
    page.socket().drop();
    clearUnread("c1");
    await vi.advanceTimersByTimeAsync(1000);
    page.socket().open();
    await page.settle();
    expect(marked()).toEqual([]);
    setActiveConversation("c1");
    expect(marked()).toEqual(["c1"]);
  });
});
