// The social entry of the title bar: a pill with the unread dot and the
// request badge, and a drop-down with the friend-request input and the four
// lists. A friend's "Chat" opens the chat panel (loaded on demand).
import { Suspense, lazy, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useAccount } from "../../accounts/AccountProvider";
import { playClick } from "../../components/sounds";
import { onWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import { requestConversations, unreadTotal } from "../features/chat";
import { friendsCache, requestFriendsList, sendFriendAction, type FriendRecord } from "../features/friends";
import { useConnectionText } from "../socket/useConnectionText";
import { useClosingMenu } from "../../components/useClosingMenu";
import { useDismiss } from "../../components/useDismiss";
import { releaseFields } from "../../components/releaseFields";
import { PlayerHead } from "../PlayerHead";
import { friendStatus } from "../chat/chatLogic";
import { moreMenuPosition, requestBadge, requestNames, unreadDotLabel } from "./friendsMenuLogic";
import "./friends.css";

const MENU_CLOSE_MS = 160;
const ChatPanel = lazy(() => import("../chat/ChatPanel"));

interface Lists {
  friends: FriendRecord[];
  incoming: string[];
  outgoing: string[];
  blocked: string[];
}

function readLists(): Lists {
  const c = friendsCache();
  return {
    friends: c.friends.filter((f) => f && typeof f.name === "string" && f.name.trim()),
    incoming: requestNames(c.incoming),
    outgoing: requestNames(c.outgoing),
    blocked: requestNames(c.blocked),
  };
}

function refreshSoon() {
  setTimeout(() => requestFriendsList(true), 400);
}

// Whether the action went out: it goes only while the signaling service is
// connected.
function act(action: string, name: string): boolean {
  playClick();
  const sent = sendFriendAction(action, name);
  refreshSoon();
  return sent;
}

function FriendMore({ name }: { name: string }) {
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const wrap = useRef<HTMLDivElement | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const menu = useRef<HTMLDivElement | null>(null);
  const open = pos !== null;

  const place = () => {
    const r = button.current?.getBoundingClientRect();
    if (r) setPos(moreMenuPosition(r, { width: window.innerWidth, height: window.innerHeight }));
  };
  useLayoutEffect(() => {
    if (!open) return;
    const onMove = () => place();
    window.addEventListener("resize", onMove);
    window.addEventListener("scroll", onMove, true);
    return () => {
      window.removeEventListener("resize", onMove);
      window.removeEventListener("scroll", onMove, true);
    };
  }, [open]);
  useDismiss(open, (t) => !!wrap.current?.contains(t) || !!menu.current?.contains(t), () => setPos(null));

  return (
    <div ref={wrap} className={`friends-more${open ? " friends-more--open" : ""}`}>
      <button
        ref={button}
        type="button"
        className={`friends-row__btn friends-row__btn--more${open ? " friends-row__btn--more-open" : ""}`}
        aria-label={`More actions for ${name}`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={(e) => {
          e.stopPropagation();
          playClick();
          if (open) setPos(null);
          else place();
        }}
      >
        ⋯
      </button>
      {pos &&
        createPortal(
          <div ref={menu} className="friends-more__menu" role="menu" style={{ position: "fixed", left: pos.left, top: pos.top }}>
            <button
              type="button"
              role="menuitem"
              className="friends-more__item"
              onClick={() => {
                setPos(null);
                act("remove-friend", name);
              }}
            >
              Remove friend
            </button>
            <button
              type="button"
              role="menuitem"
              className="friends-more__item friends-more__item--danger"
              onClick={() => {
                setPos(null);
                act("block-user", name);
              }}
            >
              Block ({name})
            </button>
          </div>,
          document.body,
        )}
    </div>
  );
}

function Row({ name, status, statusClass, children }: { name: string; status: string; statusClass?: string; children?: React.ReactNode }) {
  return (
    <div className="friends-row" data-name={name}>
      <PlayerHead name={name} />
      <div className="friends-row__meta">
        <span className="friends-row__name">{name}</span>
        <span className={`friends-row__status${statusClass ? ` ${statusClass}` : ""}`}>{status}</span>
      </div>
      <div className="friends-row__actions">{children}</div>
    </div>
  );
}

function Menu() {
  const menu = useClosingMenu<true>(MENU_CLOSE_MS);
  const open = menu.value !== null;
  const closing = menu.closing;
  const [lists, setLists] = useState<Lists>(readLists);
  const connection = useConnectionText();
  const [input, setInput] = useState("");
  const [chatPartner, setChatPartner] = useState<string | null>(null);
  const [unread, setUnread] = useState(() => unreadTotal());
  const root = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const offs = [
      onWindowEvent(WINDOW_EVENTS.friendsCacheUpdated, () => setLists(readLists())),
      onWindowEvent(WINDOW_EVENTS.chatUnread, () => setUnread(unreadTotal())),
    ];
    requestConversations();
    return () => offs.forEach((off) => off());
  }, []);

  const close = () => menu.close();
  useDismiss(open, (t) => !!root.current?.contains(t) || !!t.closest?.(".friends-more__menu"), close);

  const toggle = () => {
    playClick();
    if (open && !closing) close();
    else {
      requestFriendsList(true);
      menu.open(true);
    }
  };
  const add = () => {
    const n = input.trim();
    if (!n) return;
    // A request that could not go keeps the name in the field for another
    // try; the menu says meanwhile that the service cannot be reached.
    if (act("send-request", n)) setInput("");
  };
  const badge = requestBadge(lists.incoming.length);

  return (
    <div className="friends-switcher" ref={root}>
      <button
        type="button"
        className={`friends-button glass-pill friends-button--enter${open ? " friends-button--open" : ""}`}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label="Friends"
        title="Friends"
        onClick={toggle}
      >
        <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden>
          <path d="M2 3.5h8a1 1 0 0 1 1 1v4a1 1 0 0 1-1 1H6l-2.5 2v-2H2a1 1 0 0 1-1-1v-4a1 1 0 0 1 1-1z" strokeLinejoin="round" />
          <path d="M11 6h3a1 1 0 0 1 1 1v4a1 1 0 0 1-1 1h-1v2l-2.5-2H8a1 1 0 0 1-1-1v-.5" strokeLinejoin="round" />
        </svg>
        {unread > 0 && <span className="friends-button__dot friends-button__dot--gold" aria-label={unreadDotLabel(unread)} />}
        {badge && <span className="friends-button__badge">{badge}</span>}
      </button>
      <div className={`friends-menu${open ? " friends-menu--open" : ""}`} role="menu" aria-hidden={!open}>
        {open && (
          <div ref={releaseFields} className={`friends-menu__panel${closing ? " friends-menu__panel--closing" : ""}`}>
            <h3 className="friends-menu__title">Friends</h3>
            <div className="friends-menu__add">
              <input
                className="friends-menu__input"
                value={input}
                maxLength={16}
                placeholder="Add friend…"
                onChange={(e) => setInput(e.target.value)}
                onKeyDown={(e) => e.key === "Enter" && add()}
              />
              <button type="button" className="friends-menu__add-btn" onClick={add}>
                Add
              </button>
            </div>
            <div className="friends-menu__list">
              {connection && lists.friends.length > 0 && (
                <p className="friends-menu__warn" role="status">
                  {connection}
                </p>
              )}
              {lists.incoming.length > 0 && (
                <>
                  <h4 className="friends-menu__section">Incoming</h4>
                  {lists.incoming.map((n) => (
                    <Row key={`in:${n.toLowerCase()}`} name={n} status="Friend request" statusClass="friends-row__status--invite">
                      <button type="button" className="friends-row__btn friends-row__btn--accent" onClick={() => act("accept-request", n)}>
                        Accept
                      </button>
                      <button type="button" className="friends-row__btn friends-row__btn--danger" onClick={() => act("block-user", n)}>
                        Block
                      </button>
                    </Row>
                  ))}
                </>
              )}
              <h4 className="friends-menu__section">Friends</h4>
              {lists.friends.length === 0 ? (
                <p className={`friends-menu__empty${connection ? " friends-menu__empty--warn" : ""}`}>{connection ?? "No friends yet"}</p>
              ) : (
                lists.friends.map((f) => (
                  <Row
                    key={`f:${f.name.toLowerCase()}`}
                    name={f.name}
                    status={friendStatus(f)}
                    statusClass={f.has_invite ? "friends-row__status--invite" : f.online ? "friends-row__status--online" : undefined}
                  >
                    <button
                      type="button"
                      className="friends-row__btn friends-row__btn--accent"
                      onClick={() => {
                        playClick();
                        setChatPartner(f.name);
                      }}
                    >
                      Chat
                    </button>
                    <FriendMore name={f.name} />
                  </Row>
                ))
              )}
              {lists.outgoing.length > 0 && (
                <>
                  <h4 className="friends-menu__section">Outgoing</h4>
                  {lists.outgoing.map((n) => (
                    <Row key={`out:${n.toLowerCase()}`} name={n} status="Waiting…" />
                  ))}
                </>
              )}
              {lists.blocked.length > 0 && (
                <>
                  <h4 className="friends-menu__section">Blocked</h4>
                  {lists.blocked.map((n) => (
                    <Row key={`b:${n.toLowerCase()}`} name={n} status="Blocked">
                      <button type="button" className="friends-row__btn friends-row__btn--accent" onClick={() => act("unblock-user", n)}>
                        Unblock
                      </button>
                    </Row>
                  ))}
                </>
              )}
            </div>
          </div>
        )}
      </div>
      {chatPartner !== null && (
        <Suspense fallback={null}>
          <ChatPanel initialPeer={chatPartner} onClose={() => setChatPartner(null)} />
        </Suspense>
      )}
    </div>
  );
}

export function FriendsMenu() {
  const { isLoggedIn } = useAccount();
  return isLoggedIn ? <Menu /> : null;
}
