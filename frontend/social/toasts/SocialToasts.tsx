// The launcher's own social notices (while the in-game mod is not connected;
// modpack shares always), each leaving after its type's lifetime, with the
// actions that fit it.
import { useEffect, useRef, useState } from "react";
import { playClick } from "../../components/sounds";
import { useVersion } from "../../launch/versions/VersionProvider";
import { useModpacks } from "../../mods/ModpackProvider";
import { useToast } from "../../components/toast/ToastProvider";
import { errorText } from "../../lib/errorText";
import { onWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import { sendFriendAction } from "../features/friends";
import { rejectWorldInvite } from "../features/invites";
import { PlayerHead } from "../PlayerHead";
import { importShared } from "../share/shareApi";
import { settleImport } from "../share/deepLinkImport";
import {
  addShareNotice,
  addSocialNotice,
  isShareNotice,
  noticeBody,
  noticeButtons,
  noticeHint,
  noticeName,
  noticeTitle,
  remainingMs,
  type Notice,
  type ShareNotice,
  type SocialNotice,
} from "./socialNotices";
import "./social-toasts.css";

export function SocialToasts({ onOpenModsTab }: { onOpenModsTab: () => void }) {
  const [notices, setNotices] = useState<Notice[]>([]);
  const modpacks = useModpacks();
  const version = useVersion();
  const toast = useToast();
  const latest = useRef({ modpacks, version, toast, onOpenModsTab });
  latest.current = { modpacks, version, toast, onOpenModsTab };

  useEffect(() => {
    const offs = [
      onWindowEvent(WINDOW_EVENTS.launcherSocial, (d) => setNotices((l) => addSocialNotice(l, d, Date.now()))),
      onWindowEvent(WINDOW_EVENTS.modpackShareReceived, (d) => setNotices((l) => addShareNotice(l, d, Date.now()))),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  // Every change sets all timers again; each notice still leaves at its own
  // arrival plus lifetime.
  useEffect(() => {
    const now = Date.now();
    const timers = notices.map((n) => setTimeout(() => setNotices((l) => l.filter((x) => x.id !== n.id)), remainingMs(n, now)));
    return () => timers.forEach(clearTimeout);
  }, [notices]);

  const remove = (id: string) => setNotices((l) => l.filter((n) => n.id !== id));
  const setSaving = (id: string, saving: boolean) => setNotices((l) => l.map((n) => (n.id === id && isShareNotice(n) ? { ...n, saving } : n)));

  const save = async (n: ShareNotice) => {
    setSaving(n.id, true);
    const L = latest.current;
    try {
      await L.version.waitUntilReady();
      const result = await importShared(n.payload);
      const before = latest.current.version.selectedVersion?.id ?? null;
      const { modpacks: m, version: v, toast: t, onOpenModsTab: open } = latest.current;
      await settleImport(
        {
          refresh: m.refresh,
          setActiveModpack: m.setActiveModpack,
          openModsTab: open,
          showToast: t.showToast,
          showDuplicateToast: t.showDuplicateToast,
          showActionToast: (msg, action) => t.showActionToast(msg, action),
          selectVersion: v.selectVersion,
          setTimeout: (fn, ms) => setTimeout(fn, ms),
        },
        result,
        before,
      );
      remove(n.id);
    } catch (e) {
      console.warn("WS share import failed:", e);
      latest.current.toast.showToast(`Could not save modpack: ${e instanceof Error ? e.message : errorText(e)}`, 5000);
      setSaving(n.id, false);
    }
  };

  if (notices.length === 0) return null;
  return (
    <div className="social-toast-stack" aria-live="polite">
      {notices.map((n) => {
        if (isShareNotice(n)) {
          return (
            <div key={n.id} className="social-toast social-toast--enter" data-type={n.type}>
              <div className="social-toast__row">
                <PlayerHead name={n.from} />
                <div className="social-toast__text">
                  <div className="social-toast__title">Modpack share</div>
                  <div className="social-toast__body">{n.message}</div>
                </div>
              </div>
              <div className="social-toast__actions">
                <button
                  type="button"
                  className="social-toast__btn social-toast__btn--accent"
                  disabled={n.saving}
                  onClick={() => {
                    playClick();
                    void save(n);
                  }}
                >
                  {n.saving ? "Saving…" : "Save"}
                </button>
                <button
                  type="button"
                  className="social-toast__btn"
                  disabled={n.saving}
                  onClick={() => {
                    playClick();
                    remove(n.id);
                  }}
                >
                  Dismiss
                </button>
              </div>
            </div>
          );
        }
        const s = n as SocialNotice;
        const name = noticeName(s);
        const hint = noticeHint(s);
        const buttons = noticeButtons(s.type);
        const click = (fn?: () => void) => () => {
          playClick();
          fn?.();
          remove(s.id);
        };
        return (
          <div key={s.id} className="social-toast social-toast--enter" data-type={s.type}>
            <div className="social-toast__row">
              {name !== "Someone" && <PlayerHead name={name} />}
              <div className="social-toast__text">
                <div className="social-toast__title">{noticeTitle(s.type)}</div>
                <div className="social-toast__body">{noticeBody(s)}</div>
                {hint && <div className="social-toast__hint">{hint}</div>}
              </div>
            </div>
            {buttons !== "none" && (
              <div className="social-toast__actions">
                {buttons === "request" && (
                  <>
                    <button type="button" className="social-toast__btn social-toast__btn--accent" onClick={click(() => sendFriendAction("accept-request", name))}>
                      Accept
                    </button>
                    <button type="button" className="social-toast__btn social-toast__btn--danger" onClick={click()}>
                      Deny
                    </button>
                  </>
                )}
                {buttons === "dismiss" && (
                  <button
                    type="button"
                    className="social-toast__btn"
                    onClick={click(() => {
                      if (s.type === "world-invite" || s.type === "join-request-accepted") void rejectWorldInvite(name);
                    })}
                  >
                    Dismiss
                  </button>
                )}
                {buttons === "ok" && (
                  <button type="button" className="social-toast__btn" onClick={click()}>
                    OK
                  </button>
                )}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
