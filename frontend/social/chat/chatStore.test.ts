import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closePage, fakePage, signInOnOpenSocket, type FakePage } from "../testkit";
import { ChatStore } from "./chatStore";
import type { ConversationEntry } from "./chatLogic";

let page: FakePage;
let store: ChatStore;
beforeEach(async () => {
  page = fakePage();
  // The store listens on the page's window, as the panel does in the app.
  vi.stubGlobal("addEventListener", page.window.addEventListener.bind(page.window));
  vi.stubGlobal("removeEventListener", page.window.removeEventListener.bind(page.window));
  await signInOnOpenSocket(page);
  store = new ChatStore("Alex");
  store.me = "Steve";
  store.start();
});
afterEach(() => {
  store.dispose();
  vi.unstubAllGlobals();
  closePage();
});

const msg = (id: string, sender = "Alex", conversation_id = "c1") => ({ id, conversation_id, sender, body: `body ${id}` });
function receive(msg_type: string, payload: unknown): void {
  page.socket().receive({ sender: "server", receiver: "Steve", msg_type, payload: JSON.stringify(payload) });
}
const ids = () => store.state.messages.map((m) => m.id);
const sent = (kind: string) => page.socket().frames().filter((f) => f.msg_type === kind).map((f) => JSON.parse(f.payload));

describe("chat store", () => {
  it("pages older history in ahead of the thread, once, and keeps the scroll position for it", () => {
    const first = Array.from({ length: 40 }, (_, i) => msg(`m${i + 10}`));
    receive("chat-history-data", { conversation_id: "c1", messages: first });
    expect(store.state.activeId).toBe("c1");
    expect(store.state.hasMore).toBe(true);
    expect(store.state.listVersion).toBe(1);

    const list = { scrollHeight: 4000, scrollTop: 20, clientHeight: 300 } as HTMLDivElement;
    store.list = list;
    store.onScroll(list);
    expect(store.state.loadingOlder).toBe(true);
    expect(sent("chat-history").at(-1)).toMatchObject({ conversation_id: "c1", before_id: "m10" });

    receive("chat-history-data", { conversation_id: "c1", before_id: "m10", messages: [msg("m8"), msg("m9"), msg("m10")] });
    expect(ids().slice(0, 4)).toEqual(["m8", "m9", "m10", "m11"]);
    expect(ids()).toHaveLength(42);
    expect(store.state).toMatchObject({ loadingOlder: false, hasMore: false, listVersion: 1 });
    expect(store.restore).toEqual({ height: 4000, top: 20 });
    expect(store.scrollMode).toBe("replace");
  });

  it("opens the partner's direct chat on a live message, and a history page of another chat leaves the open one alone", () => {
    receive("chat-message", msg("1"));
    expect(store.state.activeId).toBe("c1");
    expect(ids()).toEqual(["1"]);
    expect(store.state.previews.c1).toBeTruthy();
    receive("chat-history-data", { conversation_id: "c2", messages: [msg("x", "Carl", "c2")] });
    expect(store.state.activeId).toBe("c1");
    expect(ids()).toEqual(["1"]);
  });

  it("names the conversation a forward opens after the player it went to", () => {
    receive("chat-message", msg("1"));
    store.set({ forwarding: { message: store.state.messages[0], target: " Carl " } });
    store.forward();
    expect(sent("chat-forward")).toEqual([{ message_id: "1", target_peer: "Carl" }]);
    expect(store.state.forwarding).toBeNull();
    receive("chat-ack", { ok: true, action: "chat-forward", conversation_id: "c9" });
    expect(store.state).toMatchObject({ activeId: "c9", peerName: "Carl", groupView: false });
  });

  it("closes the open group when leaving it is acknowledged, not when another one is left", () => {
    receive("chat-ack", { ok: true, action: "group-create", conversation_id: "g1" });
    expect(store.state).toMatchObject({ activeId: "g1", groupView: true });
    receive("chat-ack", { ok: true, action: "group-leave", conversation_id: "g2" });
    expect(store.state.activeId).toBe("g1");
    receive("chat-ack", { ok: true, action: "group-leave", conversation_id: "g1" });
    expect(store.state).toMatchObject({ activeId: null, peerName: "", groupView: false, messages: [] });
  });
});

describe("chat store without the signaling service", () => {
  const alex: ConversationEntry = { key: "f:alex", kind: "friend", name: "Alex", conversationId: "c1", preview: "", online: false, members: [], unread: 0 };
  it("shows the conversations and messages the page already had when it can ask for none", () => {
    const conversation = { id: "c1", kind: "dm", members: [{ username: "Steve" }, { username: "Alex" }], last_message: msg("2", "Steve") };
    receive("conversations-list", { conversations: [conversation] });
    receive("chat-history-data", { conversation_id: "c1", messages: [msg("1"), msg("2", "Steve")] });
    receive("chat-message", msg("3"));
    expect(ids()).toEqual(["1", "2", "3"]);

    page.socket().drop();
    // Picking the open conversation again asks for its newest page; nothing
    // can be asked, so what it showed stays.
    store.openEntry(alex);
    expect(ids()).toEqual(["1", "2", "3"]);

    // A panel opened afresh: the last list and the conversation's messages.
    const again = new ChatStore("Alex");
    again.start();
    again.loadConversations();
    expect(again.state.conversations.map((c) => c.id)).toEqual(["c1"]);
    expect(again.state.activeId).toBe("c1");
    again.loadHistory("c1");
    expect(again.state.messages.map((m) => m.id)).toEqual(["1", "2", "3"]);
    again.dispose();
  });

  it("asks the service while it is there and leaves the thread to its answer", () => {
    receive("chat-history-data", { conversation_id: "c1", messages: [msg("1")] });
    const before = sent("chat-history").length;
    store.openEntry(alex);
    expect(sent("chat-history")).toHaveLength(before + 1);
    expect(ids()).toEqual([]);
  });
});
