// The mods page header's share button: a link from the share service copied
// to the clipboard, or the pack sent straight to a friend.
import { useEffect, useRef, useState } from "react";
import { playClick, playWoosh } from "../../components/sounds";
import { useVersion } from "../../launch/versions/VersionProvider";
import { useModpacks } from "../../mods/ModpackProvider";
import { useToast } from "../../components/toast/ToastProvider";
import { isLocalEntry } from "../../mods/modpacks";
import { onWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import { friendsCache, requestFriendsList } from "../features/friends";
import { shareModpackWithFriend } from "../features/notify";
import { useConnectionText } from "../socket/useConnectionText";
import { useClosingMenu } from "../../components/useClosingMenu";
import { useDismiss } from "../../components/useDismiss";
import { PlayerHead } from "../PlayerHead";
import { buildSharePayload, createShareLink, modpackFingerprint, shareLinkFailure } from "./shareService";
import { reasonText } from "../../lib/errorText";
import "./share.css";

type MenuState = "closed" | "menu" | "friends";

const friendNames = () => friendsCache().friends.map((f) => f?.name).filter((n): n is string => typeof n === "string" && n.trim() !== "");

export function ShareButton() {
  const { activeModpack, mcVersion } = useModpacks();
  const { selectedVersion } = useVersion();
  const { showToast } = useToast();
  const drop = useClosingMenu<Exclude<MenuState, "closed">>(150);
  const menu: MenuState = drop.value ?? "closed";
  const closing = drop.closing;
  const setMenu = (next: MenuState | ((m: MenuState) => MenuState)) => {
    const target = typeof next === "function" ? next(menu) : next;
    if (target === "closed") drop.close();
    else drop.open(target);
  };
  const [link, setLink] = useState<{ url: string; fingerprint: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [sendingTo, setSendingTo] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [friends, setFriends] = useState<string[]>(friendNames);
  const connection = useConnectionText();
  const wrap = useRef<HTMLDivElement | null>(null);

  const fingerprint = modpackFingerprint(mcVersion, activeModpack);
  useEffect(() => {
    if (link && link.fingerprint !== fingerprint) setLink(null);
  }, [link, fingerprint]);

  useEffect(() => onWindowEvent(WINDOW_EVENTS.friendsCacheUpdated, () => setFriends(friendNames())), []);

  useDismiss(menu !== "closed", (t) => !!wrap.current?.contains(t), () => setMenu("closed"));

  const mods = activeModpack?.mods ?? [];
  const hasLocal = mods.some(isLocalEntry);
  const possible = !!activeModpack && !!mcVersion && selectedVersion?.type === "release";
  const label = !possible
    ? "Share unavailable for snapshots"
    : busy
      ? "Creating share link…"
      : hasLocal
        ? "Share modpack (local mods excluded)"
        : "Share modpack";

  // Only local mods: nothing could be shared.
  const refuseLocalOnly = (): boolean => {
    if (mods.length > 0 && mods.every(isLocalEntry)) {
      setError("Local mods can't be shared");
      showToast("Local mods can't be shared", 4000);
      return true;
    }
    return false;
  };

  const copyLink = async () => {
    if (busy || !activeModpack || !mcVersion || refuseLocalOnly()) return;
    if (link && link.fingerprint === fingerprint) {
      playClick();
      try {
        await navigator.clipboard.writeText(link.url);
        showToast("Share link copied");
        setMenu("closed");
      } catch {
        showToast("Could not copy link", 4000);
      }
      return;
    }
    playWoosh();
    setBusy(true);
    setError(null);
    try {
      const url = await createShareLink(buildSharePayload(mcVersion, activeModpack));
      await navigator.clipboard.writeText(url);
      setLink({ url, fingerprint });
      playClick();
      showToast("Share link copied");
      setMenu("closed");
    } catch (e) {
      setError(reasonText(e));
      showToast(shareLinkFailure(e), 5000);
    } finally {
      setBusy(false);
    }
  };

  const shareWith = (name: string) => {
    if (sendingTo || !activeModpack || !mcVersion || refuseLocalOnly()) return;
    playClick();
    setSendingTo(name);
    try {
      if (shareModpackWithFriend(name, buildSharePayload(mcVersion, activeModpack) as unknown as Record<string, unknown>)) {
        showToast(`Shared with ${name}`);
        setMenu("closed");
      } else showToast("Could not share — not connected to friends server", 5000);
    } finally {
      setSendingTo(null);
    }
  };

  return (
    <div className="mods-header__share-wrap" ref={wrap}>
      <button
        type="button"
        className={`mods-header__share glass-pill${menu !== "closed" ? " mods-header__share--open" : ""}${busy ? " mods-header__share--loading" : ""}`}
        disabled={!possible || busy}
        aria-haspopup="menu"
        aria-expanded={menu !== "closed"}
        aria-label={label}
        title={error ?? label}
        onClick={() => {
          playClick();
          setMenu((m) => (m === "closed" ? "menu" : "closed"));
        }}
      >
        <span className="mods-header__share-icon" aria-hidden>
          <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
            <circle cx="18" cy="5" r="2.5" />
            <circle cx="6" cy="12" r="2.5" />
            <circle cx="18" cy="19" r="2.5" />
            <path d="M8.2 10.8l7.6-4.4M8.2 13.2l7.6 4.4" />
          </svg>
        </span>
      </button>
      {menu === "menu" && (
        <div className={`mods-share-menu${closing ? " mods-share-menu--out" : ""}`} role="menu">
          <button
            type="button"
            role="menuitem"
            className="mods-share-menu__item"
            onClick={() => {
              playClick();
              setMenu("friends");
              requestFriendsList(true);
            }}
          >
            Share with friend
          </button>
          <button type="button" role="menuitem" className="mods-share-menu__item" disabled={busy} onClick={() => void copyLink()}>
            {busy ? "Creating link…" : "Copy link"}
          </button>
        </div>
      )}
      {menu === "friends" && (
        <div className={`mods-share-menu mods-share-friends${closing ? " mods-share-menu--out" : ""}`} role="menu">
          <div className="mods-share-friends__head">
            <button
              type="button"
              className="mods-share-friends__back"
              aria-label="Back"
              onClick={() => {
                playClick();
                setMenu("menu");
              }}
            >
              ←
            </button>
            <span className="mods-share-friends__title">Share with friend</span>
          </div>
          {friends.length ? (
            <div className="mods-share-friends__list">
              {friends.map((n) => (
                <div key={n.toLowerCase()} className="mods-share-friends__row">
                  <PlayerHead name={n} />
                  <span className="mods-share-friends__name">{n}</span>
                  <button type="button" className="mods-share-friends__share-btn" disabled={sendingTo === n} onClick={() => shareWith(n)}>
                    {sendingTo === n ? "…" : "SHARE"}
                  </button>
                </div>
              ))}
            </div>
          ) : (
            <p className={`mods-share-friends__empty${connection ? " mods-share-friends__empty--warn" : ""}`}>{connection ?? "No friends yet"}</p>
          )}
        </div>
      )}
    </div>
  );
}
