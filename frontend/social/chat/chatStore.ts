// The chat window's state and what changes it: the conversation list, the
// open thread with its rendered window, the composer's text, and the window
// events of the chat and friends services that feed them. The panel and its
// parts render from the snapshot; the scroll position and the elements they
// measure live here too, as plain fields, because the events need them.
import { playClick } from "../../components/sounds";
import { Observable } from "../../lib/observable";
import { onWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import {
  clearUnread,
  editChatMessage,
  forwardChatMessage,
  knownConversations,
  knownHistory,
  requestChatHistory,
  requestConversations,
  requestOlderChatHistory,
  sendChatMessage,
  unreadSnapshot,
} from "../features/chat";
import { friendsCache, requestFriendsList, sendFriendAction } from "../features/friends";
import type { SheetKind } from "./GroupSheets";
import {
  bottomWindow,
  incomingPreview,
  membersOf,
  same,
  upsertMessage,
  viewWindow,
  type ChatFriend,
  type ChatMessage,
  type Conversation,
  type ConversationEntry,
  type Mention,
  type Window,
} from "./chatLogic";

export const PAGE = 40;

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const readFriends = (): ChatFriend[] => friendsCache().friends.filter((f) => f && typeof f.name === "string" && f.name.trim());
const idOf = (v: unknown): string => (typeof v === "string" || typeof v === "number" ? String(v) : "");

function asMessage(v: unknown): ChatMessage | null {
  if (!isObj(v)) return null;
  const id = idOf(v.id ?? v.message_id);
  return id ? ({ ...v, id } as ChatMessage) : null;
}

export interface ChatState {
  conversations: Conversation[];
  friends: ChatFriend[];
  activeId: string | null;
  peerName: string;
  groupView: boolean;
  messages: ChatMessage[];
  hasMore: boolean;
  loadingOlder: boolean;
  listVersion: number;
  unreadMap: Record<string, number>;
  previews: Record<string, string>;
  flashId: string | null;
  win: Window;
  sheet: SheetKind | null;
  addOpen: boolean;
  addName: string;
  forwarding: { message: ChatMessage; target: string } | null;
  draft: string;
  replyTo: ChatMessage | null;
  editing: ChatMessage | null;
  editDraft: string;
  mention: Mention | null;
  mentionIndex: number;
}

type Patch = Partial<ChatState> | ((s: ChatState) => Partial<ChatState>);

export class ChatStore extends Observable<ChatState> {
  // The thread's scrolling: how the next history page lands, whether the
  // view follows the newest message, and the position to keep across a
  // prepended page.
  scrollMode: "replace" | "prepend" = "replace";
  stick = true;
  restore: { height: number; top: number } | null = null;
  list: HTMLDivElement | null = null;
  input: HTMLTextAreaElement | null = null;
  // The signed-in name and the partner the panel was opened for, as last rendered.
  me = "";
  initialPeer = "";
  // Whom the last forward went to: its conversation opens on the
  // acknowledgement and the title must name that player, not the old partner.
  private forwardedTo: string | null = null;
  private flashTimer: ReturnType<typeof setTimeout> | null = null;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private scrollTimers: ReturnType<typeof setTimeout>[] = [];
  private offs: (() => void)[] = [];

  constructor(initialPeer: string) {
    super({
      conversations: [],
      friends: readFriends(),
      activeId: null,
      peerName: initialPeer.trim(),
      groupView: false,
      messages: [],
      hasMore: false,
      loadingOlder: false,
      listVersion: 0,
      unreadMap: unreadSnapshot(),
      previews: {},
      flashId: null,
      win: { first: 0, end: PAGE },
      sheet: null,
      addOpen: false,
      addName: "",
      forwarding: null,
      draft: "",
      replyTo: null,
      editing: null,
      editDraft: "",
      mention: null,
      mentionIndex: 0,
    });
    this.initialPeer = initialPeer;
  }

  get state(): ChatState {
    return this.snapshot;
  }

  set = (patch: Patch): void => {
    const p = typeof patch === "function" ? patch(this.snapshot) : patch;
    this.publish({ ...this.snapshot, ...p });
  };

  // ---- life ----

  start(): void {
    this.stop();
    this.offs = [
      onWindowEvent(WINDOW_EVENTS.friendsCacheUpdated, () => this.set({ friends: readFriends() })),
      onWindowEvent(WINDOW_EVENTS.chatUnread, () => this.set({ unreadMap: unreadSnapshot() })),
      onWindowEvent(WINDOW_EVENTS.conversationsUpdated, (detail) => this.onConversations(detail)),
      onWindowEvent(WINDOW_EVENTS.chatMessage, (detail) => this.onMessage(detail)),
      onWindowEvent(WINDOW_EVENTS.chatUpdated, (detail) => {
        if (!isObj(detail)) return;
        const id = idOf(detail.id ?? detail.message_id);
        if (!id) return;
        this.set((s) => ({ messages: s.messages.map((m) => (m.id === id ? { ...m, ...detail, id } : m)) }));
      }),
      onWindowEvent(WINDOW_EVENTS.chatAck, (detail) => this.onAck(detail)),
    ];
  }

  stop(): void {
    this.offs.forEach((off) => off());
    this.offs = [];
  }

  dispose(): void {
    this.stop();
    if (this.flashTimer) clearTimeout(this.flashTimer);
    if (this.refreshTimer) clearTimeout(this.refreshTimer);
    this.scrollTimers.forEach(clearTimeout);
  }

  // ---- events ----

  private onConversations(detail: unknown): void {
    if (!isObj(detail)) return;
    if (Array.isArray(detail.conversations)) {
      const next = detail.conversations.filter((c): c is Conversation => isObj(c) && idOf(c.id) !== "") as Conversation[];
      const L = this.snapshot;
      this.set((s) => {
        const out = { ...s.previews };
        for (const c of next) {
          const m = c.last_message;
          const text = m ? incomingPreview(m, this.me, c.kind === "group") : null;
          if (text) out[c.id] = text;
        }
        return { conversations: next, previews: out };
      });
      if (L.peerName && !L.activeId) {
        const dm = next.find((c) => c.kind !== "group" && membersOf(c).some((m) => same(m.username, L.peerName)));
        if (dm) this.set({ activeId: dm.id });
      } else if (L.activeId) {
        const open = next.find((c) => c.id === L.activeId);
        if (open?.kind === "group" && (open.title ?? "").trim()) this.set({ peerName: open.title!.trim(), groupView: true });
      }
    } else if (detail.kind === "dm" || detail.kind === "group") requestConversations();
  }

  private onMessage(detail: unknown): void {
    if (!isObj(detail)) return;
    const L = this.snapshot;
    if (detail.history && Array.isArray(detail.messages)) {
      const cid = idOf(detail.conversation_id);
      if (!cid || (L.activeId && cid !== L.activeId)) return;
      if (!L.activeId) this.set({ activeId: cid });
      const page = detail.messages.map(asMessage).filter((m): m is ChatMessage => m !== null);
      if (this.scrollMode === "prepend") {
        const el = this.list;
        if (el) this.restore = { height: el.scrollHeight, top: el.scrollTop };
        this.set((s) => {
          const have = new Set(s.messages.map((m) => m.id));
          return { messages: [...page.filter((m) => !have.has(m.id)), ...s.messages], hasMore: page.length >= PAGE, loadingOlder: false };
        });
        this.scrollMode = "replace";
      } else {
        this.stick = true;
        this.set((s) => ({ messages: page, hasMore: page.length >= PAGE, listVersion: s.listVersion + 1 }));
      }
      clearUnread(cid);
      return;
    }
    const m = asMessage(detail);
    const cid = idOf(detail.conversation_id);
    if (!m || !cid) return;
    const inList = L.conversations.find((c) => c.id === cid);
    const text = incomingPreview(m, this.me, inList?.kind === "group");
    if (text) this.set((s) => ({ previews: { ...s.previews, [cid]: text } }));
    const belongs = cid === L.activeId || (!!L.peerName && (same(m.sender, L.peerName) || same(m.sender, this.me)));
    if (belongs) {
      if (!L.activeId) this.set({ activeId: cid });
      this.set((s) => ({ messages: upsertMessage(s.messages, m) }));
      clearUnread(cid);
    }
    if (inList) this.set((s) => ({ conversations: s.conversations.map((c) => (c.id === cid ? { ...c, last_message: m } : c)) }));
    else if (!same(m.sender, this.me)) requestConversations();
  }

  private onAck(detail: unknown): void {
    if (!isObj(detail) || detail.ok !== true) return;
    const action = typeof detail.action === "string" ? detail.action.trim() : "";
    const cid = idOf(detail.conversation_id);
    const L = this.snapshot;
    if (action === "chat-send") {
      if (cid) {
        if (!L.activeId) this.set({ activeId: cid });
        requestConversations();
      }
      return;
    }
    if (!["group-create", "group-invite", "group-kick", "group-leave", "group-set-perms", "group-set-role", "chat-forward"].includes(action)) return;
    if ((action === "group-create" || action === "chat-forward") && cid) {
      this.set({ activeId: cid, groupView: action === "group-create" });
      if (action === "group-create") requestChatHistory(cid, true);
      else if (this.forwardedTo) {
        this.set({ peerName: this.forwardedTo });
        this.forwardedTo = null;
      }
    }
    if (action === "group-leave" && cid && cid === L.activeId) this.closeConversation();
    requestConversations();
  }

  // ---- the service's answers, or what the page already had ----

  // Asks for the conversation list; when it cannot be asked (the service is
  // gone) the last list the page got stands in.
  loadConversations(): void {
    if (requestConversations(true)) return;
    const known = knownConversations();
    if (known) this.onConversations({ conversations: known });
  }

  // Asks for the newest history page; when it cannot be asked, the messages
  // the page already had for that conversation stand in.
  loadHistory(conversationId: string): void {
    if (requestChatHistory(conversationId, true)) return;
    const known = knownHistory(conversationId);
    if (known && known.length > 0 && this.snapshot.activeId === conversationId) {
      this.onMessage({ history: true, conversation_id: conversationId, messages: known.slice(-PAGE) });
    }
  }

  // ---- the conversation ----

  // The panel was asked for a partner: its direct conversation opens if known.
  showPeer(initialPeer: string): void {
    const peer = initialPeer.trim();
    if (!peer) return;
    const dm = this.snapshot.conversations.find((c) => c.kind !== "group" && membersOf(c).some((m) => same(m.username, peer)));
    this.set(dm ? { peerName: peer, activeId: dm.id } : { peerName: peer });
  }

  openEntry(e: ConversationEntry): void {
    const wasActive = this.snapshot.activeId;
    this.scrollMode = "replace";
    this.stick = true;
    this.set((s) => ({
      peerName: e.name,
      activeId: e.conversationId,
      groupView: e.kind === "group",
      messages: [],
      replyTo: null,
      editing: null,
      editDraft: "",
      sheet: null,
      addOpen: false,
      forwarding: null,
      hasMore: false,
      loadingOlder: false,
      listVersion: s.listVersion + 1,
    }));
    if (e.conversationId) {
      clearUnread(e.conversationId);
      if (e.conversationId === wasActive) this.loadHistory(e.conversationId);
    }
  }

  closeConversation(): void {
    this.set({ activeId: null, peerName: "", groupView: false, messages: [], sheet: null });
  }

  forceFriendsRefreshSoon(): void {
    if (this.refreshTimer) clearTimeout(this.refreshTimer);
    this.refreshTimer = setTimeout(() => requestFriendsList(true), 400);
  }

  addFriend(): void {
    const n = this.snapshot.addName.trim();
    if (!n) return;
    playClick();
    sendFriendAction("send-request", n);
    this.set({ addName: "", addOpen: false });
    this.forceFriendsRefreshSoon();
  }

  forward(): void {
    const forwarding = this.snapshot.forwarding;
    const target = forwarding?.target.trim();
    if (!forwarding || !target) return;
    if (forwardChatMessage(forwarding.message.id, { peer: target })) {
      this.forwardedTo = target;
      this.set({ forwarding: null });
    }
  }

  // ---- the message window ----

  scrollToBottom = (force: boolean): void => {
    if (!force && !this.stick) return;
    const go = () => {
      const el = this.list;
      if (el) el.scrollTop = el.scrollHeight;
    };
    go();
    requestAnimationFrame(() => {
      go();
      requestAnimationFrame(go);
    });
    this.scrollTimers.forEach(clearTimeout);
    this.scrollTimers = [setTimeout(go, 80), setTimeout(go, 320)];
  };

  // The list was scrolled: the rendered window follows, and near the top the
  // next older page is asked for.
  onScroll(el: HTMLDivElement): void {
    const L = this.snapshot;
    this.stick = el.scrollHeight - el.scrollTop - el.clientHeight < 120;
    const count = L.messages.length;
    this.set({ win: this.stick ? bottomWindow(count, el.clientHeight) : viewWindow(count, el.scrollTop, el.clientHeight) });
    if (el.scrollTop < 80 && L.hasMore && !L.loadingOlder && L.activeId && count > 0) {
      this.set({ loadingOlder: true });
      this.scrollMode = "prepend";
      if (!requestOlderChatHistory(L.activeId, L.messages[0].id)) {
        this.set({ loadingOlder: false });
        this.scrollMode = "replace";
      }
    }
  }

  jumpTo(id: string | null | undefined): void {
    if (!id || !this.list) return;
    // Ids come from the server: compared as data, never put into a selector.
    const bubble = [...this.list.querySelectorAll<HTMLElement>("[data-message-id]")].find((b) => b.dataset.messageId === id);
    if (!bubble) return;
    bubble.scrollIntoView({ behavior: "smooth", block: "center" });
    this.set({ flashId: id });
    if (this.flashTimer) clearTimeout(this.flashTimer);
    this.flashTimer = setTimeout(() => this.set((s) => ({ flashId: s.flashId === id ? null : s.flashId })), 1200);
  }

  // ---- the composer ----

  refit = (): void => {
    const el = this.input;
    if (!el) return;
    el.style.height = "0px";
    const h = Math.min(120, Math.max(36, el.scrollHeight));
    el.style.height = `${h}px`;
    el.classList.toggle("chat-composer__input--multiline", h > 40);
  };

  cancelEdit(): void {
    this.set({ editing: null, editDraft: "" });
  }

  send(): void {
    const { editing, editDraft, draft, activeId, peerName, replyTo } = this.snapshot;
    if (editing) {
      const t = editDraft.trim();
      if (!t || t === (editing.body ?? "")) this.cancelEdit();
      else if (editChatMessage(editing.id, t)) this.cancelEdit();
      return;
    }
    const t = draft.trim();
    if (!t) return;
    const target = activeId ? { conversation_id: activeId } : { peer: peerName || this.initialPeer.trim() };
    const sent = sendChatMessage({ ...target, body: t, ...(replyTo ? { reply_to: replyTo.id } : {}) });
    if (!sent) return;
    this.set({ draft: "", replyTo: null, mention: null });
    this.stick = true;
    requestAnimationFrame(this.refit);
  }

  startEdit(m: ChatMessage): void {
    this.set({ replyTo: null, editing: m, editDraft: m.body ?? "", mention: null });
    requestAnimationFrame(() => {
      const el = this.input;
      if (!el) return;
      this.refit();
      el.focus();
      // Only the untouched text is selected: typing that came first stays.
      if (el.value === (m.body ?? "")) el.select();
    });
  }
}
