// The social chat: conversations on the left, the open thread with its
// composer in the middle, a context menu for single messages and the group
// sheets. It only sends through the chat and friends services and learns of
// every answer from their window events. Loaded on demand.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { playClick } from "../../components/sounds";
import { onWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import {
  clearUnread,
  deleteChatMessage,
  editChatMessage,
  forwardChatMessage,
  leaveGroup,
  requestChatHistory,
  requestConversations,
  requestOlderChatHistory,
  sendChatMessage,
  setActiveConversation,
  unreadSnapshot,
} from "../features/chat";
import { friendsCache, requestFriendsList, sendFriendAction } from "../features/friends";
import { acceptWorldInvite, inviteFriendToWorld, revokeWorldInvite } from "../features/invites";
import { getSignalingIdentity } from "../socket/socket";
import { useConnectionText } from "../socket/useConnectionText";
import { importShared } from "../share/shareApi";
import { PlayerHead } from "../PlayerHead";
import { GroupSheets, type SheetKind } from "./GroupSheets";
import { useClosingMenu } from "../../components/useClosingMenu";
import {
  bodyParts,
  bottomWindow,
  conversationEntries,
  detectMention,
  formatTime,
  friendStatus,
  groupAvatar,
  incomingPreview,
  insertMention,
  memberCountText,
  membersOf,
  mentionCandidates,
  messageTime,
  ROW_PX,
  same,
  unreadBadge,
  unreadLabel,
  upsertMessage,
  viewWindow,
  WINDOW_ABOVE,
  type ChatFriend,
  type ChatMessage,
  type Conversation,
  type ConversationEntry,
  type Member,
  type Mention,
  type Window,
} from "./chatLogic";
import "./chat.css";

const PAGE = 40;
const MORE_CLOSE_MS = 160;
const CONTEXT_CLOSE_MS = 140;

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const readFriends = (): ChatFriend[] => friendsCache().friends.filter((f) => f && typeof f.name === "string" && f.name.trim());
const idOf = (v: unknown): string => (typeof v === "string" || typeof v === "number" ? String(v) : "");

function asMessage(v: unknown): ChatMessage | null {
  if (!isObj(v)) return null;
  const id = idOf(v.id ?? v.message_id);
  return id ? ({ ...v, id } as ChatMessage) : null;
}

function GroupAvatar({ members, me }: { members: Member[]; me: string }) {
  const { heads, more } = groupAvatar(members, me);
  return (
    <span className="chat-group-avatar" aria-hidden>
      {heads.map((h, i) => (
        <span key={h.toLowerCase()} className="chat-group-avatar__head" style={{ zIndex: 3 - i }}>
          <PlayerHead name={h} size={18} />
        </span>
      ))}
      {more > 0 && <span className="chat-group-avatar__more">+{more}</span>}
    </span>
  );
}

function Body({ text, me }: { text: string; me: string }) {
  return (
    <>
      {bodyParts(text, me).map((p, i) =>
        "text" in p ? (
          <span key={i}>{p.text}</span>
        ) : (
          <span key={i} className={`chat-mention${p.self ? " chat-mention--self" : ""}`}>
            @{p.mention}
          </span>
        ),
      )}
    </>
  );
}

export interface ChatPanelProps {
  initialPeer: string;
  onClose: () => void;
}

export default function ChatPanel({ initialPeer, onClose }: ChatPanelProps) {
  const me = getSignalingIdentity();
  const [conversations, setConversations] = useState<Conversation[]>([]);
  const [friends, setFriends] = useState<ChatFriend[]>(readFriends);
  const connectionText = useConnectionText();
  const [activeId, setActiveId] = useState<string | null>(null);
  const [peerName, setPeerName] = useState(initialPeer.trim());
  const [groupView, setGroupView] = useState(false);
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [listVersion, setListVersion] = useState(0);
  const [draft, setDraft] = useState("");
  const [replyTo, setReplyTo] = useState<ChatMessage | null>(null);
  const [editing, setEditing] = useState<ChatMessage | null>(null);
  const [editDraft, setEditDraft] = useState("");
  const context = useClosingMenu<{ message: ChatMessage; x: number; y: number }>(CONTEXT_CLOSE_MS);
  const more = useClosingMenu<true>(MORE_CLOSE_MS);
  const [addOpen, setAddOpen] = useState(false);
  const [addName, setAddName] = useState("");
  const [forwarding, setForwarding] = useState<{ message: ChatMessage; target: string } | null>(null);
  const [unreadMap, setUnreadMap] = useState<Record<string, number>>(unreadSnapshot);
  const [previews, setPreviews] = useState<Record<string, string>>({});
  const [flashId, setFlashId] = useState<string | null>(null);
  const [win, setWin] = useState<Window>({ first: 0, end: PAGE });
  const [mention, setMention] = useState<Mention | null>(null);
  const [mentionIndex, setMentionIndex] = useState(0);
  const [sheet, setSheet] = useState<SheetKind | null>(null);

  const scrollMode = useRef<"replace" | "prepend">("replace");
  const stick = useRef(true);
  const restore = useRef<{ height: number; top: number } | null>(null);
  const list = useRef<HTMLDivElement | null>(null);
  const input = useRef<HTMLTextAreaElement | null>(null);
  // Whom the last forward went to: its conversation opens on the
  // acknowledgement and the title must name that player, not the old partner.
  const forwardedTo = useRef<string | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const refreshTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const scrollTimers = useRef<ReturnType<typeof setTimeout>[]>([]);

  // The latest values for the event handlers.
  const live = useRef({ activeId, peerName, me, conversations, messages, hasMore, loadingOlder, initialPeer });
  live.current = { activeId, peerName, me, conversations, messages, hasMore, loadingOlder, initialPeer };

  const activeConversation = useMemo(() => conversations.find((c) => c.id === activeId) ?? null, [conversations, activeId]);
  const isGroup = groupView || activeConversation?.kind === "group";
  const entries = useMemo(() => conversationEntries(conversations, friends, previews, me, unreadMap), [conversations, friends, previews, me, unreadMap]);
  const partnerFriend = useMemo(() => friends.find((f) => same(f.name, peerName)) ?? null, [friends, peerName]);

  const forceFriendsRefreshSoon = () => {
    if (refreshTimer.current) clearTimeout(refreshTimer.current);
    refreshTimer.current = setTimeout(() => requestFriendsList(true), 400);
  };

  // ---- opening and closing ----

  useEffect(() => {
    requestFriendsList(true);
    requestConversations(true);
    return () => {
      setActiveConversation(null);
      if (flashTimer.current) clearTimeout(flashTimer.current);
      if (refreshTimer.current) clearTimeout(refreshTimer.current);
      scrollTimers.current.forEach(clearTimeout);
    };
  }, []);

  useEffect(() => {
    const peer = initialPeer.trim();
    if (!peer) return;
    setPeerName(peer);
    const dm = live.current.conversations.find((c) => c.kind !== "group" && membersOf(c).some((m) => same(m.username, peer)));
    if (dm) setActiveId(dm.id);
  }, [initialPeer]);

  useEffect(() => {
    setActiveConversation(activeId);
    scrollMode.current = "replace";
    if (activeId) requestChatHistory(activeId, true);
  }, [activeId]);

  const openEntry = (e: ConversationEntry) => {
    playClick();
    setPeerName(e.name);
    setActiveId(e.conversationId);
    setGroupView(e.kind === "group");
    setMessages([]);
    setReplyTo(null);
    setEditing(null);
    setEditDraft("");
    context.close(true);
    more.close(true);
    setSheet(null);
    setAddOpen(false);
    setForwarding(null);
    setHasMore(false);
    setLoadingOlder(false);
    scrollMode.current = "replace";
    stick.current = true;
    setListVersion((v) => v + 1);
    if (e.conversationId) {
      clearUnread(e.conversationId);
      if (e.conversationId === live.current.activeId) requestChatHistory(e.conversationId, true);
    }
  };

  const closeConversation = () => {
    setActiveId(null);
    setPeerName("");
    setGroupView(false);
    setMessages([]);
    setSheet(null);
  };

  // ---- events ----

  useEffect(() => {
    const offs = [
      onWindowEvent(WINDOW_EVENTS.friendsCacheUpdated, () => setFriends(readFriends())),
      onWindowEvent(WINDOW_EVENTS.chatUnread, () => setUnreadMap(unreadSnapshot())),
      onWindowEvent(WINDOW_EVENTS.conversationsUpdated, (detail) => {
        if (!isObj(detail)) return;
        if (Array.isArray(detail.conversations)) {
          const next = detail.conversations.filter((c): c is Conversation => isObj(c) && idOf(c.id) !== "") as Conversation[];
          const L = live.current;
          setConversations(next);
          setPreviews((p) => {
            const out = { ...p };
            for (const c of next) {
              const m = c.last_message;
              const text = m ? incomingPreview(m, L.me, c.kind === "group") : null;
              if (text) out[c.id] = text;
            }
            return out;
          });
          if (L.peerName && !L.activeId) {
            const dm = next.find((c) => c.kind !== "group" && membersOf(c).some((m) => same(m.username, L.peerName)));
            if (dm) setActiveId(dm.id);
          } else if (L.activeId) {
            const open = next.find((c) => c.id === L.activeId);
            if (open?.kind === "group" && (open.title ?? "").trim()) {
              setPeerName(open.title!.trim());
              setGroupView(true);
            }
          }
        } else if (detail.kind === "dm" || detail.kind === "group") requestConversations();
      }),
      onWindowEvent(WINDOW_EVENTS.chatMessage, (detail) => {
        if (!isObj(detail)) return;
        const L = live.current;
        if (detail.history && Array.isArray(detail.messages)) {
          const cid = idOf(detail.conversation_id);
          if (!cid || (L.activeId && cid !== L.activeId)) return;
          if (!L.activeId) setActiveId(cid);
          const page = detail.messages.map(asMessage).filter((m): m is ChatMessage => m !== null);
          if (scrollMode.current === "prepend") {
            const el = list.current;
            if (el) restore.current = { height: el.scrollHeight, top: el.scrollTop };
            setMessages((prev) => {
              const have = new Set(prev.map((m) => m.id));
              return [...page.filter((m) => !have.has(m.id)), ...prev];
            });
            setHasMore(page.length >= PAGE);
            setLoadingOlder(false);
            scrollMode.current = "replace";
          } else {
            stick.current = true;
            setMessages(page);
            setHasMore(page.length >= PAGE);
            setListVersion((v) => v + 1);
          }
          clearUnread(cid);
          return;
        }
        const m = asMessage(detail);
        const cid = idOf(detail.conversation_id);
        if (!m || !cid) return;
        const inList = L.conversations.find((c) => c.id === cid);
        const text = incomingPreview(m, L.me, inList?.kind === "group");
        if (text) setPreviews((p) => ({ ...p, [cid]: text }));
        const belongs = cid === L.activeId || (!!L.peerName && (same(m.sender, L.peerName) || same(m.sender, L.me)));
        if (belongs) {
          if (!L.activeId) setActiveId(cid);
          setMessages((prev) => upsertMessage(prev, m));
          clearUnread(cid);
        }
        if (inList) setConversations((cs) => cs.map((c) => (c.id === cid ? { ...c, last_message: m } : c)));
        else if (!same(m.sender, L.me)) requestConversations();
      }),
      onWindowEvent(WINDOW_EVENTS.chatUpdated, (detail) => {
        if (!isObj(detail)) return;
        const id = idOf(detail.id ?? detail.message_id);
        if (!id) return;
        setMessages((prev) => prev.map((m) => (m.id === id ? { ...m, ...detail, id } : m)));
      }),
      onWindowEvent(WINDOW_EVENTS.chatAck, (detail) => {
        if (!isObj(detail) || detail.ok !== true) return;
        const action = typeof detail.action === "string" ? detail.action.trim() : "";
        const cid = idOf(detail.conversation_id);
        const L = live.current;
        if (action === "chat-send") {
          if (cid) {
            if (!L.activeId) setActiveId(cid);
            requestConversations();
          }
          return;
        }
        if (!["group-create", "group-invite", "group-kick", "group-leave", "group-set-perms", "group-set-role", "chat-forward"].includes(action)) return;
        if ((action === "group-create" || action === "chat-forward") && cid) {
          setActiveId(cid);
          setGroupView(action === "group-create");
          if (action === "group-create") requestChatHistory(cid, true);
          else if (forwardedTo.current) {
            setPeerName(forwardedTo.current);
            forwardedTo.current = null;
          }
        }
        if (action === "group-leave" && cid && cid === L.activeId) closeConversation();
        requestConversations();
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  // ---- scrolling and the rendered window ----

  const scrollToBottom = useCallback((force: boolean) => {
    if (!force && !stick.current) return;
    const go = () => {
      const el = list.current;
      if (el) el.scrollTop = el.scrollHeight;
    };
    go();
    requestAnimationFrame(() => {
      go();
      requestAnimationFrame(go);
    });
    scrollTimers.current.forEach(clearTimeout);
    scrollTimers.current = [setTimeout(go, 80), setTimeout(go, 320)];
  }, []);

  useLayoutEffect(() => {
    const el = list.current;
    const count = messages.length;
    const saved = restore.current;
    if (el && saved) {
      restore.current = null;
      el.scrollTop = saved.top + (el.scrollHeight - saved.height);
      setWin(viewWindow(count, el.scrollTop, el.clientHeight));
      return;
    }
    setWin(stick.current ? bottomWindow(count, el?.clientHeight ?? 0) : { first: 0, end: count });
    if (stick.current) scrollToBottom(true);
  }, [messages, scrollToBottom]);

  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const onScroll = () => {
      const L = live.current;
      stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < 120;
      const count = L.messages.length;
      setWin(stick.current ? bottomWindow(count, el.clientHeight) : viewWindow(count, el.scrollTop, el.clientHeight));
      if (el.scrollTop < 80 && L.hasMore && !L.loadingOlder && L.activeId && count > 0) {
        setLoadingOlder(true);
        scrollMode.current = "prepend";
        if (!requestOlderChatHistory(L.activeId, L.messages[0].id)) {
          setLoadingOlder(false);
          scrollMode.current = "replace";
        }
      }
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, []);

  const jumpTo = (id: string | null | undefined) => {
    if (!id || !list.current) return;
    // Ids come from the server: compared as data, never put into a selector.
    const bubble = [...list.current.querySelectorAll<HTMLElement>("[data-message-id]")].find((b) => b.dataset.messageId === id);
    if (!bubble) return;
    bubble.scrollIntoView({ behavior: "smooth", block: "center" });
    setFlashId(id);
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlashId((f) => (f === id ? null : f)), 1200);
  };

  // ---- composer ----

  const text = editing ? editDraft : draft;
  const refit = useCallback(() => {
    const el = input.current;
    if (!el) return;
    el.style.height = "0px";
    const h = Math.min(120, Math.max(36, el.scrollHeight));
    el.style.height = `${h}px`;
    el.classList.toggle("chat-composer__input--multiline", h > 40);
  }, []);
  useLayoutEffect(refit, [draft, editDraft, editing, refit]);

  const candidates = useMemo(() => {
    if (!mention || editing) return [];
    const names = isGroup ? membersOf(activeConversation).map((m) => m.username).filter((n) => !same(n, me)) : [...friends.map((f) => f.name), peerName];
    return mentionCandidates(mention.query, names);
  }, [mention, editing, isGroup, activeConversation, friends, peerName, me]);

  const detect = (value: string, caret: number) => {
    if (editing) return;
    setMention(detectMention(value, caret));
    setMentionIndex(0);
  };

  const insert = (name: string) => {
    const el = input.current;
    if (!mention || !el) return;
    const r = insertMention(draft, mention, el.selectionStart ?? draft.length, name);
    setDraft(r.text);
    setMention(null);
    requestAnimationFrame(() => {
      el.focus();
      // Text typed meanwhile keeps its own caret.
      if (el.value === r.text) el.setSelectionRange(r.caret, r.caret);
      refit();
    });
  };

  const send = () => {
    if (editing) {
      const t = editDraft.trim();
      if (!t || t === (editing.body ?? "")) {
        setEditing(null);
        setEditDraft("");
      } else if (editChatMessage(editing.id, t)) {
        setEditing(null);
        setEditDraft("");
      }
      return;
    }
    const t = draft.trim();
    if (!t) return;
    const target = activeId ? { conversation_id: activeId } : { peer: peerName || initialPeer.trim() };
    const sent = sendChatMessage({ ...target, body: t, ...(replyTo ? { reply_to: replyTo.id } : {}) });
    if (!sent) return;
    setDraft("");
    setReplyTo(null);
    setMention(null);
    stick.current = true;
    requestAnimationFrame(refit);
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (candidates.length && mention) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const n = candidates.length;
        setMentionIndex((i) => (e.key === "ArrowDown" ? (i + 1) % n : (i - 1 + n) % n));
        return;
      }
      if (e.key === "Tab" || (e.key === "Enter" && !e.shiftKey)) {
        e.preventDefault();
        insert(candidates[mentionIndex] ?? candidates[0]);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setMention(null);
        return;
      }
    }
    if (e.key === "Escape" && editing) {
      setEditing(null);
      setEditDraft("");
      return;
    }
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      send();
    }
  };

  const startEdit = (m: ChatMessage) => {
    setReplyTo(null);
    setEditing(m);
    setEditDraft(m.body ?? "");
    setMention(null);
    context.close(true);
    requestAnimationFrame(() => {
      const el = input.current;
      if (!el) return;
      refit();
      el.focus();
      // Only the untouched text is selected: typing that came first stays.
      if (el.value === (m.body ?? "")) el.select();
    });
  };

  const contextItem = (fn: () => void) => () => {
    fn();
    context.close();
  };

  const forward = () => {
    const target = forwarding?.target.trim();
    if (!forwarding || !target) return;
    if (forwardChatMessage(forwarding.message.id, { peer: target })) {
      forwardedTo.current = target;
      setForwarding(null);
    }
  };

  const addFriend = () => {
    const n = addName.trim();
    if (!n) return;
    playClick();
    sendFriendAction("send-request", n);
    setAddName("");
    setAddOpen(false);
    forceFriendsRefreshSoon();
  };

  const openSheet = (kind: SheetKind) => {
    playClick();
    more.close(true);
    if (kind === "create") {
      context.close(true);
      setAddOpen(false);
    }
    setSheet(kind);
  };

  // ---- rendering ----

  const byId = useMemo(() => new Map(messages.map((m) => [m.id, m])), [messages]);
  const windowed = messages.length > WINDOW_ABOVE;
  const first = windowed ? win.first : 0;
  const end = windowed ? Math.min(win.end, messages.length) : messages.length;
  const hasPartner = peerName.trim() !== "";
  const members = membersOf(activeConversation);

  const subtitle: ReactNode = isGroup ? (
    members.length ? (
      <button type="button" className="chat-thread__members-btn" onClick={() => activeId && openSheet("members")}>
        {memberCountText(members.length)}
      </button>
    ) : null
  ) : (
    <small className="chat-thread__status">{friendStatus(partnerFriend)}</small>
  );

  const special = (m: ChatMessage, own: boolean) => {
    const kind = m.kind ?? "text";
    if (kind === "text") return null;
    const sender = m.sender ?? "";
    const blocks: Record<string, { title: string; action?: [string, () => void] }> = {
      world_invite: { title: "World invite", action: own ? ["Revoke", () => void revokeWorldInvite(peerName)] : ["Join", () => void acceptWorldInvite(sender)] },
      join_request: { title: "Join request", action: own ? undefined : ["Accept", () => void inviteFriendToWorld(sender)] },
      modpack_share: {
        title: "Modpack share",
        action: own ? undefined : ["Add", () => void importShared(m.special?.share).catch((e) => console.warn("[Share] import failed:", e))],
      },
    };
    const b = blocks[kind];
    if (!b) return null;
    return (
      <div className="chat-special">
        <strong>{b.title}</strong>
        <span>{m.body}</span>
        {b.action && (
          <button type="button" onClick={b.action[1]}>
            {b.action[0]}
          </button>
        )}
      </div>
    );
  };

  const bubble = (m: ChatMessage, index: number) => {
    const own = same(m.sender, me);
    const fromNewest = messages.length - 1 - index;
    const quoted = m.reply_to ? byId.get(m.reply_to) : undefined;
    const edited = m.deleted_for_all ? null : messageTime(m.edited_at);
    const created = messageTime(m.created_at);
    const cls = ["chat-bubble", own && "chat-bubble--own", flashId === m.id && "chat-bubble--flash", editing?.id === m.id && "chat-bubble--editing", fromNewest >= 15 && "chat-bubble--settled"]
      .filter(Boolean)
      .join(" ");
    return (
      <article
        key={`${listVersion}:${m.id}`}
        className={cls}
        data-message-id={m.id}
        style={fromNewest < 15 ? { animationDelay: `${fromNewest * 28}ms` } : undefined}
        onContextMenu={(e) => {
          e.preventDefault();
          context.open({ message: m, x: e.clientX, y: e.clientY });
        }}
      >
        {!own && <PlayerHead name={m.sender ?? ""} />}
        <div className="chat-bubble__content">
          {(!own || edited) && (
            <div className="chat-bubble__meta">
              {!own && <span className="chat-bubble__sender">{m.sender}</span>}
              {edited && <span className="chat-bubble__edited">edited {formatTime(edited)}</span>}
            </div>
          )}
          {m.reply_to && (
            <button
              type="button"
              className="chat-bubble__reply"
              onClick={() => {
                playClick();
                jumpTo(m.reply_to);
              }}
            >
              {quoted ? (
                <>
                  <strong>{quoted.sender || "Message"}</strong> {quoted.deleted_for_all ? "Message deleted" : quoted.body}
                </>
              ) : (
                "Original message"
              )}
            </button>
          )}
          <div className="chat-bubble__body">
            {m.deleted_for_all ? "Message deleted" : editing?.id === m.id ? <span className="chat-bubble__editing-hint">Editing in composer…</span> : <Body text={m.body ?? ""} me={me} />}
          </div>
          {!m.deleted_for_all && special(m, own)}
          {created && <time className="chat-bubble__time">{formatTime(created)}</time>}
        </div>
      </article>
    );
  };

  const emptyListText = connectionText ?? "No friends yet. Add someone below.";
  const ctx = context.value;

  return createPortal(
    <div className="chat-overlay" role="dialog" aria-modal="true" aria-label="Social Chat" onMouseDown={onClose}>
      <section className="chat-panel" onMouseDown={(e) => e.stopPropagation()}>
        <aside className="chat-conversations">
          <header className="chat-conversations__header">
            <h3>Chats</h3>
            <button type="button" className="chat-close" aria-label="Close chat" onClick={onClose}>
              ×
            </button>
          </header>
          {entries.length > 0 && connectionText && <p className="chat-conversations__empty chat-conversations__empty--warn">{connectionText}</p>}
          <div className="chat-conversations__list">
            {entries.length === 0 ? (
              <p className={`chat-conversations__empty${connectionText ? " chat-conversations__empty--warn" : ""}`}>{emptyListText}</p>
            ) : (
              entries.map((e) => {
                const active = e.kind === "friend" ? (e.conversationId ? e.conversationId === activeId : false) || (!isGroup && same(e.name, peerName)) : e.conversationId === activeId;
                const label = unreadLabel(e.unread);
                return (
                  <button
                    key={e.key}
                    type="button"
                    className={`chat-conversation${active ? " chat-conversation--active" : ""}${e.unread > 0 ? " chat-conversation--unread" : ""}`}
                    data-key={e.key}
                    onClick={() => openEntry(e)}
                  >
                    {e.kind === "group" ? <GroupAvatar members={e.members} me={me} /> : <PlayerHead name={e.name} />}
                    <span className="chat-conversation__text">
                      <span className="chat-conversation__name">
                        {e.name}
                        {e.online && <span className="chat-online-dot" aria-label="online" />}
                        {label && <span className="chat-conversation__new">{label}</span>}
                      </span>
                      <span className={`chat-conversation__preview${e.unread > 0 ? " chat-conversation__preview--new" : ""}`}>{e.preview}</span>
                    </span>
                    {e.unread > 0 && (
                      <span className="chat-unread-badge" aria-label={label}>
                        {unreadBadge(e.unread)}
                      </span>
                    )}
                  </button>
                );
              })
            )}
          </div>
          <div className="chat-conversations__add">
            {addOpen ? (
              <div className="chat-add-row">
                <input
                  autoFocus
                  value={addName}
                  maxLength={16}
                  placeholder="Username…"
                  onChange={(e) => setAddName(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") addFriend();
                    else if (e.key === "Escape") {
                      setAddOpen(false);
                      setAddName("");
                    }
                  }}
                />
                <button type="button" className="chat-add-confirm" onClick={addFriend}>
                  Add
                </button>
                <button
                  type="button"
                  className="chat-add-cancel"
                  aria-label="Cancel"
                  onClick={() => {
                    playClick();
                    setAddOpen(false);
                    setAddName("");
                  }}
                >
                  ×
                </button>
              </div>
            ) : (
              <div className="chat-add-actions">
                <button
                  type="button"
                  className="chat-add-plus"
                  aria-label="Add friend"
                  onClick={() => {
                    playClick();
                    setAddOpen(true);
                  }}
                >
                  +
                </button>
                <button type="button" className="chat-add-group" aria-label="Create group" onClick={() => openSheet("create")}>
                  New group
                </button>
              </div>
            )}
          </div>
        </aside>

        <div className="chat-thread">
          <header className="chat-thread__header">
            <div className="chat-thread__header-main">
              <span className="chat-thread__eyebrow">{isGroup ? "Group chat" : "Direct message"}</span>
              <div className="chat-thread__title-row">
                {hasPartner && (isGroup && members.length ? <GroupAvatar members={members} me={me} /> : <PlayerHead name={peerName} />)}
                <span className="chat-thread__title-text">{hasPartner ? peerName : "Select a chat"}</span>
                {hasPartner && subtitle}
              </div>
            </div>
            {hasPartner && (
              <div className="chat-thread__more">
                <button
                  type="button"
                  className="chat-thread__more-btn"
                  aria-label="More"
                  onClick={() => {
                    playClick();
                    if (more.value && !more.closing) more.close();
                    else more.open(true);
                  }}
                >
                  ⋯
                </button>
                {more.value && (
                  <div className={`chat-thread__more-menu ${more.closing ? "chat-menu--out" : "chat-menu--in"}`} role="menu">
                    {isGroup && activeId ? (
                      <>
                        <button type="button" role="menuitem" onClick={() => openSheet("members")}>
                          Members
                        </button>
                        <button
                          type="button"
                          role="menuitem"
                          className="chat-thread__more-danger"
                          onClick={() => {
                            playClick();
                            leaveGroup(activeId);
                            more.close();
                          }}
                        >
                          Leave group
                        </button>
                      </>
                    ) : (
                      (["remove-friend", "block-user"] as const).map((a) => (
                        <button
                          key={a}
                          type="button"
                          role="menuitem"
                          className="chat-thread__more-danger"
                          onClick={() => {
                            playClick();
                            sendFriendAction(a, peerName);
                            more.close();
                            forceFriendsRefreshSoon();
                          }}
                        >
                          {a === "remove-friend" ? "Unfriend" : "Block"}
                        </button>
                      ))
                    )}
                  </div>
                )}
              </div>
            )}
          </header>

          <div className="chat-thread__messages" ref={list}>
            {!hasPartner && <p className="chat-thread__placeholder">Pick a friend on the left to start chatting.</p>}
            {hasPartner && messages.length === 0 && <p className="chat-thread__placeholder">Say hi to {peerName}.</p>}
            {loadingOlder && <p className="chat-thread__loading">Loading older messages…</p>}
            {windowed && <div style={{ height: first * ROW_PX }} aria-hidden />}
            {messages.slice(first, end).map((m, i) => bubble(m, first + i))}
            {windowed && <div style={{ height: (messages.length - end) * ROW_PX }} aria-hidden />}
          </div>

          <div className="chat-composer">
            {forwarding && (
              <div className="chat-forward" role="dialog" aria-label="Forward to a player name">
                <input
                  autoFocus
                  value={forwarding.target}
                  maxLength={16}
                  placeholder="Forward to a player name"
                  onChange={(e) => setForwarding({ ...forwarding, target: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key === "Escape") setForwarding(null);
                    else if (e.key === "Enter") forward();
                  }}
                />
                <button
                  type="button"
                  className="chat-forward__send"
                  disabled={!forwarding.target.trim()}
                  onClick={forward}
                >
                  Forward
                </button>
                <button type="button" className="chat-forward__cancel" aria-label="Cancel forward" onClick={() => setForwarding(null)}>
                  ×
                </button>
              </div>
            )}
            {editing ? (
              <div className="chat-reply chat-reply--edit">
                <button type="button" className="chat-reply__jump" onClick={() => jumpTo(editing.id)}>
                  <strong>Editing message</strong> {editing.body}
                </button>
                <button
                  type="button"
                  aria-label="Cancel edit"
                  onClick={() => {
                    setEditing(null);
                    setEditDraft("");
                  }}
                >
                  ×
                </button>
              </div>
            ) : replyTo ? (
              <div className="chat-reply">
                <button type="button" className="chat-reply__jump" onClick={() => jumpTo(replyTo.id)}>
                  <strong>Replying to {replyTo.sender}</strong> {replyTo.deleted_for_all ? "Message deleted" : replyTo.body}
                </button>
                <button type="button" aria-label="Cancel reply" onClick={() => setReplyTo(null)}>
                  ×
                </button>
              </div>
            ) : null}
            <div className="chat-composer__row">
              <div className="chat-composer__input-wrap">
                {mention && candidates.length > 0 && !editing && (
                  <div className="chat-mention-menu" role="listbox">
                    {candidates.map((c, i) => (
                      <div
                        key={c.toLowerCase()}
                        role="option"
                        aria-selected={i === mentionIndex}
                        className={`chat-mention-menu__item${i === mentionIndex ? " chat-mention-menu__item--active" : ""}`}
                        onMouseDown={(e) => e.preventDefault()}
                        onClick={() => {
                          playClick();
                          insert(c);
                        }}
                      >
                        <PlayerHead name={c} size={18} />
                        <span className="chat-mention-menu__name">@{c}</span>
                      </div>
                    ))}
                  </div>
                )}
                <textarea
                  ref={input}
                  className="chat-composer__input"
                  rows={1}
                  value={text}
                  disabled={!editing && !hasPartner}
                  placeholder={editing ? "Edit your message…" : hasPartner ? `Message ${peerName}…` : "Select a friend first…"}
                  onChange={(e) => {
                    if (editing) setEditDraft(e.target.value);
                    else {
                      setDraft(e.target.value);
                      detect(e.target.value, e.target.selectionStart ?? e.target.value.length);
                    }
                  }}
                  onSelect={(e) => detect(e.currentTarget.value, e.currentTarget.selectionStart ?? 0)}
                  onKeyDown={onKey}
                />
              </div>
              <button
                type="button"
                className="chat-composer__send"
                disabled={!text.trim() || (!editing && !hasPartner && !activeId)}
                onClick={() => {
                  playClick();
                  send();
                }}
              >
                {editing ? "Save" : "Send"}
              </button>
            </div>
          </div>
        </div>

        {ctx && (
          <div className={`chat-context ${context.closing ? "chat-menu--out" : "chat-menu--in"}`} role="menu" style={{ left: ctx.x, top: ctx.y }}>
            <button type="button" role="menuitem" onClick={contextItem(() => {
              setReplyTo(ctx.message);
              setEditing(null);
              setEditDraft("");
            })}>
              Reply
            </button>
            {same(ctx.message.sender, me) && !ctx.message.deleted_for_all && (
              <button type="button" role="menuitem" onClick={() => startEdit(ctx.message)}>
                Edit
              </button>
            )}
            <button type="button" role="menuitem" onClick={contextItem(() => deleteChatMessage(ctx.message.id, "self"))}>
              Delete for me
            </button>
            {same(ctx.message.sender, me) && (
              <button type="button" role="menuitem" className="chat-thread__more-danger" onClick={contextItem(() => deleteChatMessage(ctx.message.id, "all"))}>
                Delete for everyone
              </button>
            )}
            <button type="button" role="menuitem" onClick={contextItem(() => setForwarding({ message: ctx.message, target: "" }))}>
              Forward
            </button>
          </div>
        )}

        <GroupSheets
          sheet={sheet === "members" && !(activeConversation?.kind === "group" && activeId) ? null : sheet}
          conversation={activeConversation}
          friends={friends}
          me={me}
          onClosed={() => setSheet(null)}
          onGroupCreated={(name) => {
            setPeerName(name);
            setGroupView(true);
          }}
        />
      </section>
    </div>,
    document.body,
  );
}

