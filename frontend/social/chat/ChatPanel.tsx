// The social chat: conversations on the left, the open thread with its
// composer in the middle, a context menu for single messages and the group
// sheets. It only sends through the chat and friends services and learns of
// every answer from their window events (see chatStore.ts). Loaded on demand.
import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { playClick } from "../../components/sounds";
import { leaveGroup, setActiveConversation } from "../features/chat";
import { requestFriendsList, sendFriendAction } from "../features/friends";
import { getSignalingIdentity } from "../socket/socket";
import { useConnectionText } from "../socket/useConnectionText";
import { PlayerHead } from "../PlayerHead";
import { GroupSheets, type SheetKind } from "./GroupSheets";
import { useClosingMenu } from "../../components/useClosingMenu";
import { releaseFields } from "../../components/releaseFields";
import { conversationEntries, friendStatus, memberCountText, membersOf, same, type ChatMessage, type ConversationEntry } from "./chatLogic";
import { ChatStore } from "./chatStore";
import { ChatList } from "./ChatList";
import { ChatContextMenu, ChatMessages, GroupAvatar } from "./ChatMessages";
import { ChatComposer } from "./ChatComposer";
import "./chat.css";

const MORE_CLOSE_MS = 160;
const CONTEXT_CLOSE_MS = 140;

export interface ChatPanelProps {
  initialPeer: string;
  onClose: () => void;
}

export default function ChatPanel({ initialPeer, onClose }: ChatPanelProps) {
  const me = getSignalingIdentity();
  const [store] = useState(() => new ChatStore(initialPeer));
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const { conversations, friends, activeId, peerName, groupView, previews, unreadMap, sheet } = state;
  const connectionText = useConnectionText();
  const context = useClosingMenu<{ message: ChatMessage; x: number; y: number }>(CONTEXT_CLOSE_MS);
  const more = useClosingMenu<true>(MORE_CLOSE_MS);

  // The latest values for the event handlers.
  store.me = me;
  store.initialPeer = initialPeer;

  const activeConversation = useMemo(() => conversations.find((c) => c.id === activeId) ?? null, [conversations, activeId]);
  const isGroup = groupView || activeConversation?.kind === "group";
  const entries = useMemo(() => conversationEntries(conversations, friends, previews, me, unreadMap), [conversations, friends, previews, me, unreadMap]);
  const partnerFriend = useMemo(() => friends.find((f) => same(f.name, peerName)) ?? null, [friends, peerName]);

  // ---- opening and closing ----

  useEffect(() => {
    store.start();
    requestFriendsList(true);
    store.loadConversations();
    return () => {
      setActiveConversation(null);
      store.dispose();
    };
  }, [store]);

  useEffect(() => store.showPeer(initialPeer), [initialPeer, store]);

  useEffect(() => {
    setActiveConversation(activeId);
    store.scrollMode = "replace";
    if (activeId) store.loadHistory(activeId);
  }, [activeId, store]);

  const openEntry = (e: ConversationEntry) => {
    playClick();
    context.close(true);
    more.close(true);
    store.openEntry(e);
  };

  const openSheet = (kind: SheetKind) => {
    playClick();
    more.close(true);
    if (kind === "create") {
      context.close(true);
      store.set({ addOpen: false });
    }
    store.set({ sheet: kind });
  };

  const startEdit = (m: ChatMessage) => {
    context.close(true);
    store.startEdit(m);
  };

  // ---- rendering ----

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

  const ctx = context.value;

  return createPortal(
    <div ref={releaseFields} className="chat-overlay" role="dialog" aria-modal="true" aria-label="Social Chat" onMouseDown={onClose}>
      <section className="chat-panel" onMouseDown={(e) => e.stopPropagation()}>
        <ChatList
          store={store}
          state={state}
          entries={entries}
          isGroup={isGroup}
          me={me}
          connectionText={connectionText}
          onClose={onClose}
          onOpen={openEntry}
          onCreateGroup={() => openSheet("create")}
        />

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
                            store.forceFriendsRefreshSoon();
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

          <ChatMessages store={store} state={state} me={me} onContextMenu={(message, x, y) => context.open({ message, x, y })} />

          <ChatComposer store={store} state={state} me={me} isGroup={isGroup} activeConversation={activeConversation} />
        </div>

        {ctx && <ChatContextMenu store={store} message={ctx.message} x={ctx.x} y={ctx.y} closing={context.closing} me={me} close={() => context.close()} onEdit={startEdit} />}

        <GroupSheets
          sheet={sheet === "members" && !(activeConversation?.kind === "group" && activeId) ? null : sheet}
          conversation={activeConversation}
          friends={friends}
          me={me}
          onClosed={() => store.set({ sheet: null })}
          onGroupCreated={(name) => store.set({ peerName: name, groupView: true })}
        />
      </section>
    </div>,
    document.body,
  );
}
