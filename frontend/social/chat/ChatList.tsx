// The chat's left column: every conversation and friend with its preview and
// unread count, and the row that adds a friend or starts a group.
import { playClick } from "../../components/sounds";
import { PlayerHead } from "../PlayerHead";
import { GroupAvatar } from "./ChatMessages";
import { same, unreadBadge, unreadLabel, type ConversationEntry } from "./chatLogic";
import type { ChatState, ChatStore } from "./chatStore";

interface Props {
  store: ChatStore;
  state: ChatState;
  entries: ConversationEntry[];
  isGroup: boolean;
  me: string;
  connectionText: string | null;
  onClose: () => void;
  onOpen: (e: ConversationEntry) => void;
  onCreateGroup: () => void;
}

export function ChatList({ store, state, entries, isGroup, me, connectionText, onClose, onOpen, onCreateGroup }: Props) {
  const { activeId, peerName, addOpen, addName } = state;
  const emptyListText = connectionText ?? "No friends yet. Add someone below.";
  const cancelAdd = () => store.set({ addOpen: false, addName: "" });
  return (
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
                onClick={() => onOpen(e)}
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
              onChange={(e) => store.set({ addName: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === "Enter") store.addFriend();
                else if (e.key === "Escape") cancelAdd();
              }}
            />
            <button type="button" className="chat-add-confirm" onClick={() => store.addFriend()}>
              Add
            </button>
            <button
              type="button"
              className="chat-add-cancel"
              aria-label="Cancel"
              onClick={() => {
                playClick();
                cancelAdd();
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
                store.set({ addOpen: true });
              }}
            >
              +
            </button>
            <button type="button" className="chat-add-group" aria-label="Create group" onClick={onCreateGroup}>
              New group
            </button>
          </div>
        )}
      </div>
    </aside>
  );
}
