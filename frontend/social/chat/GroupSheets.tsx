// The two sheets over the chat panel: creating a group, and the members of
// the open group with what my role lets me do to them.
import { useEffect, useRef, useState } from "react";
import { playClick } from "../../components/sounds";
import { releaseFields } from "../../components/releaseFields";
import { createGroup, inviteToGroup, kickFromGroup, leaveGroup, setGroupPermissions, setGroupRole } from "../features/chat";
import { sendFriendAction } from "../features/friends";
import { PlayerHead } from "../PlayerHead";
import { actionLabel, inviteOptions, memberActions, membersOf, myRights, same, type ChatFriend, type Conversation, type Member, type MemberAction } from "./chatLogic";

export const SHEET_CLOSE_MS = 180;
export type SheetKind = "create" | "members";

interface Props {
  sheet: SheetKind | null;
  conversation: Conversation | null;
  friends: ChatFriend[];
  me: string;
  onClosed: () => void;
  onGroupCreated: (name: string) => void;
}

function SheetHeader({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <header className="chat-sheet__header">
      <strong>{title}</strong>
      <button type="button" className="chat-sheet__close" aria-label="Close" onClick={onClose}>
        ×
      </button>
    </header>
  );
}

export function GroupSheets({ sheet, conversation, friends, me, onClosed, onGroupCreated }: Props) {
  const [closing, setClosing] = useState(false);
  const [name, setName] = useState("");
  const [picks, setPicks] = useState<string[]>([]);
  const [invite, setInvite] = useState("");
  const [dropdown, setDropdown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const nameInput = useRef<HTMLInputElement | null>(null);

  // Every opening starts clean: no closing animation, an empty create form.
  useEffect(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setClosing(false);
    if (sheet === "create") {
      setName("");
      setPicks([]);
      requestAnimationFrame(() => nameInput.current?.focus());
    }
  }, [sheet]);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
      if (blurTimer.current) clearTimeout(blurTimer.current);
    },
    [],
  );

  if (!sheet) return null;
  const close = (click: boolean) => {
    if (closing || timer.current) return;
    if (click) playClick();
    setClosing(true);
    if (sheet === "members") setDropdown(false);
    timer.current = setTimeout(() => {
      timer.current = null;
      setClosing(false);
      if (sheet === "members") setInvite("");
      onClosed();
    }, SHEET_CLOSE_MS);
  };
  const cls = `chat-sheet ${closing ? "chat-sheet--out" : "chat-sheet--in"}`;

  if (sheet === "create") {
    const create = () => {
      const title = name.trim();
      if (!title) return;
      playClick();
      if (!createGroup(title, picks)) return;
      onGroupCreated(title);
      setName("");
      setPicks([]);
      onClosed();
    };
    const toggle = (n: string) => {
      playClick();
      setPicks((p) => (p.some((x) => same(x, n)) ? p.filter((x) => !same(x, n)) : [...p, n]));
    };
    return (
      <div ref={releaseFields} className={cls} role="dialog" aria-label="Create group">
        <SheetHeader title="Create group" onClose={() => close(true)} />
        <label className="chat-sheet__field">
          <span>Name</span>
          <input
            ref={nameInput}
            value={name}
            maxLength={48}
            placeholder="Group name…"
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && create()}
          />
        </label>
        <section className="chat-sheet__section">
          <h4>Invite friends</h4>
          {friends.length ? (
            <div className="chat-sheet__picks">
              {friends.map((f) => {
                const on = picks.some((p) => same(p, f.name));
                return (
                  <button key={f.name.toLowerCase()} type="button" className={`chat-sheet__pick${on ? " chat-sheet__pick--on" : ""}`} aria-pressed={on} onClick={() => toggle(f.name)}>
                    <PlayerHead name={f.name} />
                    <span>{f.name}</span>
                  </button>
                );
              })}
            </div>
          ) : (
            <p className="chat-sheet__empty">Add friends first, then invite them here.</p>
          )}
        </section>
        <footer className="chat-sheet__footer">
          <button type="button" className="chat-sheet__ghost" onClick={() => close(false)}>
            Back
          </button>
          <button type="button" className="chat-sheet__primary" disabled={!name.trim()} onClick={create}>
            Create
          </button>
        </footer>
      </div>
    );
  }

  const members = membersOf(conversation);
  const id = conversation?.id ?? "";
  const rights = myRights(members, me);
  const options = inviteOptions(friends, members, invite);
  const sendInvite = () => {
    setDropdown(false);
    const n = invite.trim();
    if (!n) return;
    playClick();
    if (inviteToGroup(id, n)) setInvite("");
  };
  const act = (a: MemberAction, m: Member) => {
    playClick();
    const flags = { can_invite: m.can_invite === true, can_kick: m.can_kick === true, can_manage_roles: m.can_manage_roles === true };
    if (a === "role") setGroupRole(id, m.username, m.role === "admin" ? "member" : "admin");
    else if (a === "invite") setGroupPermissions(id, m.username, { ...flags, can_invite: !flags.can_invite });
    else if (a === "kick-perm") setGroupPermissions(id, m.username, { ...flags, can_kick: !flags.can_kick });
    else if (a === "kick") kickFromGroup(id, m.username);
    else {
      kickFromGroup(id, m.username);
      sendFriendAction("block-user", m.username);
    }
  };
  return (
    <div ref={releaseFields} className={cls} role="dialog" aria-label="Group members">
      <SheetHeader title={`Members · ${(conversation?.title ?? "").trim() || "Group"}`} onClose={() => close(true)} />
      {rights.invite && (
        <section className="chat-sheet__section chat-sheet__section--compact">
          <h4>Add member</h4>
          <div className="chat-invite">
            <div className="chat-invite__field">
              <input
                value={invite}
                maxLength={16}
                autoComplete="off"
                placeholder="Friend username…"
                onFocus={() => setDropdown(true)}
                onChange={(e) => {
                  setInvite(e.target.value);
                  setDropdown(true);
                }}
                onBlur={() => {
                  if (blurTimer.current) clearTimeout(blurTimer.current);
                  blurTimer.current = setTimeout(() => setDropdown(false), 120);
                }}
                onKeyDown={(e) => {
                  if (e.key === "Escape") setDropdown(false);
                  else if (e.key === "Enter") sendInvite();
                }}
              />
              {dropdown && (
                <div className="chat-invite__dropdown" role="listbox">
                  {options.length ? (
                    options.map((f) => (
                      <div
                        key={f.name.toLowerCase()}
                        className="chat-invite__option"
                        role="option"
                        aria-selected={false}
                        onMouseDown={(e) => e.preventDefault()}
                        onClick={() => {
                          playClick();
                          setInvite(f.name);
                          setDropdown(false);
                        }}
                      >
                        <PlayerHead name={f.name} />
                        <span className="chat-invite__option-name">{f.name}</span>
                        {f.online && <span className="chat-online-dot" aria-label="online" />}
                      </div>
                    ))
                  ) : (
                    <div className="chat-invite__empty">No matching friends</div>
                  )}
                </div>
              )}
            </div>
            <button type="button" className="chat-add-confirm" disabled={!invite.trim()} onClick={sendInvite}>
              Add
            </button>
          </div>
        </section>
      )}
      <section className="chat-sheet__section chat-sheet__section--members">
        <h4>{members.length} members</h4>
        <ul className="chat-sheet__members">
          {members.map((m) => (
            <li key={m.username.toLowerCase()} className="chat-sheet__member" data-username={m.username}>
              <div className="chat-sheet__member-main">
                <PlayerHead name={m.username} />
                <span className="chat-sheet__member-name">
                  {m.username}
                  {same(m.username, me) ? " (you)" : ""}
                </span>
                <span className="chat-sheet__member-role">{m.role ?? "member"}</span>
              </div>
              <div className="chat-sheet__member-actions">
                {memberActions(m, me, rights).map((a) => (
                  <button key={a} type="button" className={a === "kick" || a === "ban" ? "chat-thread__more-danger" : undefined} onClick={() => act(a, m)}>
                    {actionLabel(a, m)}
                  </button>
                ))}
              </div>
            </li>
          ))}
        </ul>
      </section>
      <footer className="chat-sheet__footer">
        <button
          type="button"
          className="chat-sheet__danger"
          onClick={() => {
            if (closing) return;
            leaveGroup(id);
            close(true);
          }}
        >
          Leave group
        </button>
        <button type="button" className="chat-sheet__primary" onClick={() => close(true)}>
          Done
        </button>
      </footer>
    </div>
  );
}
