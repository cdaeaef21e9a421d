// The composer under the thread: the forward row, the reply or edit bar, the
// text field with @-mentions, and Send (or Save while editing).
import { useCallback, useLayoutEffect, useMemo, type KeyboardEvent } from "react";
import { playClick } from "../../components/sounds";
import { PlayerHead } from "../PlayerHead";
import { detectMention, insertMention, membersOf, mentionCandidates, same, type Conversation } from "./chatLogic";
import type { ChatState, ChatStore } from "./chatStore";

interface Props {
  store: ChatStore;
  state: ChatState;
  me: string;
  isGroup: boolean;
  activeConversation: Conversation | null;
}

export function ChatComposer({ store, state, me, isGroup, activeConversation }: Props) {
  const { forwarding, editing, editDraft, draft, replyTo, mention, mentionIndex, friends, peerName, activeId } = state;
  const hasPartner = peerName.trim() !== "";
  const text = editing ? editDraft : draft;

  const setInput = useCallback(
    (el: HTMLTextAreaElement | null) => {
      store.input = el;
    },
    [store],
  );
  useLayoutEffect(store.refit, [draft, editDraft, editing, store]);

  const candidates = useMemo(() => {
    if (!mention || editing) return [];
    const names = isGroup ? membersOf(activeConversation).map((m) => m.username).filter((n) => !same(n, me)) : [...friends.map((f) => f.name), peerName];
    return mentionCandidates(mention.query, names);
  }, [mention, editing, isGroup, activeConversation, friends, peerName, me]);

  const detect = (value: string, caret: number) => {
    if (editing) return;
    store.set({ mention: detectMention(value, caret), mentionIndex: 0 });
  };

  const insert = (name: string) => {
    const el = store.input;
    if (!mention || !el) return;
    const r = insertMention(draft, mention, el.selectionStart ?? draft.length, name);
    store.set({ draft: r.text, mention: null });
    requestAnimationFrame(() => {
      el.focus();
      // Text typed meanwhile keeps its own caret.
      if (el.value === r.text) el.setSelectionRange(r.caret, r.caret);
      store.refit();
    });
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (candidates.length && mention) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const n = candidates.length;
        store.set((s) => ({ mentionIndex: e.key === "ArrowDown" ? (s.mentionIndex + 1) % n : (s.mentionIndex - 1 + n) % n }));
        return;
      }
      if (e.key === "Tab" || (e.key === "Enter" && !e.shiftKey)) {
        e.preventDefault();
        insert(candidates[mentionIndex] ?? candidates[0]);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        store.set({ mention: null });
        return;
      }
    }
    if (e.key === "Escape" && editing) {
      store.cancelEdit();
      return;
    }
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      store.send();
    }
  };

  return (
    <div className="chat-composer">
      {forwarding && (
        <div className="chat-forward" role="dialog" aria-label="Forward to a player name">
          <input
            autoFocus
            value={forwarding.target}
            maxLength={16}
            placeholder="Forward to a player name"
            onChange={(e) => store.set({ forwarding: { ...forwarding, target: e.target.value } })}
            onKeyDown={(e) => {
              if (e.key === "Escape") store.set({ forwarding: null });
              else if (e.key === "Enter") store.forward();
            }}
          />
          <button type="button" className="chat-forward__send" disabled={!forwarding.target.trim()} onClick={() => store.forward()}>
            Forward
          </button>
          <button type="button" className="chat-forward__cancel" aria-label="Cancel forward" onClick={() => store.set({ forwarding: null })}>
            ×
          </button>
        </div>
      )}
      {editing ? (
        <div className="chat-reply chat-reply--edit">
          <button type="button" className="chat-reply__jump" onClick={() => store.jumpTo(editing.id)}>
            <strong>Editing message</strong> {editing.body}
          </button>
          <button type="button" aria-label="Cancel edit" onClick={() => store.cancelEdit()}>
            ×
          </button>
        </div>
      ) : replyTo ? (
        <div className="chat-reply">
          <button type="button" className="chat-reply__jump" onClick={() => store.jumpTo(replyTo.id)}>
            <strong>Replying to {replyTo.sender}</strong> {replyTo.deleted_for_all ? "Message deleted" : replyTo.body}
          </button>
          <button type="button" aria-label="Cancel reply" onClick={() => store.set({ replyTo: null })}>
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
            ref={setInput}
            className="chat-composer__input"
            rows={1}
            value={text}
            disabled={!editing && !hasPartner}
            placeholder={editing ? "Edit your message…" : hasPartner ? `Message ${peerName}…` : "Select a friend first…"}
            onChange={(e) => {
              if (editing) store.set({ editDraft: e.target.value });
              else {
                store.set({ draft: e.target.value });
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
            store.send();
          }}
        >
          {editing ? "Save" : "Send"}
        </button>
      </div>
    </div>
  );
}
