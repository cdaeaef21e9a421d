// The open thread's messages: the rendered window over a long history, paging
// to older messages at the top, following the newest one, quotes that jump to
// their message, the invite and share blocks, and the context menu of one
// message.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { playClick } from "../../components/sounds";
import { deleteChatMessage } from "../features/chat";
import { acceptWorldInvite, inviteFriendToWorld, revokeWorldInvite } from "../features/invites";
import { importShared } from "../share/shareApi";
import { PlayerHead } from "../PlayerHead";
import {
  bodyParts,
  bottomWindow,
  formatTime,
  groupAvatar,
  messageTime,
  ROW_PX,
  same,
  shownBody,
  textRuns,
  viewWindow,
  WINDOW_ABOVE,
  type ChatMessage,
  type Member,
} from "./chatLogic";
import type { ChatState, ChatStore } from "./chatStore";

export function GroupAvatar({ members, me }: { members: Member[]; me: string }) {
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

// The shown part of a body (see shownBody), its text in runs the engine lays
// out right, and "Show more" for the rest.
function Body({ text, me }: { text: string; me: string }) {
  const [expanded, setExpanded] = useState(false);
  const shown = shownBody(text, expanded);
  return (
    <>
      {bodyParts(shown.text, me).map((p, i) =>
        "text" in p ? (
          textRuns(p.text).map((run, r) => <span key={`${i}.${r}`}>{run}</span>)
        ) : (
          <span key={i} className={`chat-mention${p.self ? " chat-mention--self" : ""}`}>
            @{p.mention}
          </span>
        ),
      )}
      {shown.cut && (
        <>
          {"… "}
          <button
            type="button"
            className="chat-bubble__more"
            onClick={() => {
              playClick();
              setExpanded(true);
            }}
          >
            Show more
          </button>
        </>
      )}
    </>
  );
}

interface BubbleProps {
  store: ChatStore;
  m: ChatMessage;
  own: boolean;
  me: string;
  peerName: string;
  quoted: ChatMessage | undefined;
  flash: boolean;
  editing: boolean;
  // How many messages came after this one: the entrance is staggered by it
  // when the row appears, and rows that appear older do not animate.
  fromNewest: number;
  onContextMenu: (message: ChatMessage, x: number, y: number) => void;
}

function special(m: ChatMessage, own: boolean, peerName: string) {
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
}

// One message. A new message re-renders only its own row: the others keep
// their elements, styles and layout.
const Bubble = memo(
  function Bubble({ store, m, own, me, peerName, quoted, flash, editing, fromNewest, onContextMenu }: BubbleProps) {
    const [entrance] = useState(() => (fromNewest < 15 ? { animationDelay: `${fromNewest * 28}ms` } : null));
    const edited = m.deleted_for_all ? null : messageTime(m.edited_at);
    const created = messageTime(m.created_at);
    const cls = ["chat-bubble", own && "chat-bubble--own", flash && "chat-bubble--flash", editing && "chat-bubble--editing", !entrance && "chat-bubble--settled"]
      .filter(Boolean)
      .join(" ");
    return (
      <article
        className={cls}
        data-message-id={m.id}
        style={entrance ?? undefined}
        onContextMenu={(e) => {
          e.preventDefault();
          onContextMenu(m, e.clientX, e.clientY);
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
                store.jumpTo(m.reply_to);
              }}
            >
              {quoted ? (
                <>
                  <strong>{quoted.sender || "Message"}</strong> {quoted.deleted_for_all ? "Message deleted" : shownBody(quoted.body ?? "", false).text}
                </>
              ) : (
                "Original message"
              )}
            </button>
          )}
          <div className="chat-bubble__body">
            {m.deleted_for_all ? "Message deleted" : editing ? <span className="chat-bubble__editing-hint">Editing in composer…</span> : <Body text={m.body ?? ""} me={me} />}
          </div>
          {!m.deleted_for_all && special(m, own, peerName)}
          {created && <time className="chat-bubble__time">{formatTime(created)}</time>}
        </div>
      </article>
    );
  },
  // The stagger counts only when the row appears.
  ({ fromNewest: _a, ...a }, { fromNewest: _b, ...b }) => (Object.keys(a) as (keyof typeof a)[]).every((k) => a[k] === b[k]),
);

interface Props {
  store: ChatStore;
  state: ChatState;
  me: string;
  onContextMenu: (message: ChatMessage, x: number, y: number) => void;
}

export function ChatMessages({ store, state, me, onContextMenu }: Props) {
  const { messages, peerName, loadingOlder, win, flashId, editing, listVersion } = state;
  const hasPartner = peerName.trim() !== "";

  useLayoutEffect(() => {
    const el = store.list;
    const count = messages.length;
    const saved = store.restore;
    if (el && saved) {
      store.restore = null;
      el.scrollTop = saved.top + (el.scrollHeight - saved.height);
      store.set({ win: viewWindow(count, el.scrollTop, el.clientHeight) });
      return;
    }
    store.set({ win: store.stick ? bottomWindow(count, el?.clientHeight ?? 0) : { first: 0, end: count } });
    if (store.stick) store.scrollToBottom(true);
  }, [messages, store]);

  useEffect(() => {
    const el = store.list;
    if (!el) return;
    const onScroll = () => store.onScroll(el);
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, [store]);

  const setList = useCallback(
    (el: HTMLDivElement | null) => {
      store.list = el;
    },
    [store],
  );

  const byId = useMemo(() => new Map(messages.map((m) => [m.id, m])), [messages]);
  // One function for every row, so a row that did not change is not rendered
  // again.
  const menu = useRef(onContextMenu);
  useLayoutEffect(() => {
    menu.current = onContextMenu;
  });
  const openMenu = useCallback((m: ChatMessage, x: number, y: number) => menu.current(m, x, y), []);
  const windowed = messages.length > WINDOW_ABOVE;
  const first = windowed ? win.first : 0;
  const end = windowed ? Math.min(win.end, messages.length) : messages.length;

  return (
    <div className="chat-thread__messages" ref={setList}>
      {!hasPartner && <p className="chat-thread__placeholder">Pick a friend on the left to start chatting.</p>}
      {hasPartner && messages.length === 0 && <p className="chat-thread__placeholder">Say hi to {peerName}.</p>}
      {loadingOlder && <p className="chat-thread__loading">Loading older messages…</p>}
      {windowed && <div style={{ height: first * ROW_PX }} aria-hidden />}
      {messages.slice(first, end).map((m, i) => (
        <Bubble
          key={`${listVersion}:${m.id}`}
          store={store}
          m={m}
          own={same(m.sender, me)}
          me={me}
          peerName={peerName}
          quoted={m.reply_to ? byId.get(m.reply_to) : undefined}
          flash={flashId === m.id}
          editing={editing?.id === m.id}
          fromNewest={messages.length - 1 - first - i}
          onContextMenu={openMenu}
        />
      ))}
      {windowed && <div style={{ height: (messages.length - end) * ROW_PX }} aria-hidden />}
    </div>
  );
}

interface MenuProps {
  store: ChatStore;
  message: ChatMessage;
  x: number;
  y: number;
  closing: boolean;
  me: string;
  close: () => void;
  onEdit: (m: ChatMessage) => void;
}

export function ChatContextMenu({ store, message, x, y, closing, me, close, onEdit }: MenuProps) {
  const item = (fn: () => void) => () => {
    fn();
    close();
  };
  return (
    <div className={`chat-context ${closing ? "chat-menu--out" : "chat-menu--in"}`} role="menu" style={{ left: x, top: y }}>
      <button type="button" role="menuitem" onClick={item(() => store.set({ replyTo: message, editing: null, editDraft: "" }))}>
        Reply
      </button>
      {same(message.sender, me) && !message.deleted_for_all && (
        <button type="button" role="menuitem" onClick={() => onEdit(message)}>
          Edit
        </button>
      )}
      <button type="button" role="menuitem" onClick={item(() => deleteChatMessage(message.id, "self"))}>
        Delete for me
      </button>
      {same(message.sender, me) && (
        <button type="button" role="menuitem" className="chat-thread__more-danger" onClick={item(() => deleteChatMessage(message.id, "all"))}>
          Delete for everyone
        </button>
      )}
      <button type="button" role="menuitem" onClick={item(() => store.set({ forwarding: { message, target: "" } }))}>
        Forward
      </button>
    </div>
  );
}
