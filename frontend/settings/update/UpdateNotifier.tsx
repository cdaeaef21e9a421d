// The lower-right corner: a pill when a newer build is offered (installing it
// behind a full-window overlay until the restart), else the "What's new"
// cards of the running build until the player has seen them.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Channel } from "../../bridge/channel";
import { useSettings } from "../../providers/SettingsProvider";
import { WINDOW_EVENTS, onWindowEvent } from "../../lib/windowEvents";
import { playClick } from "../../components/sounds";
import { useToast } from "../../components/toast/ToastProvider";
import {
  CARD_ADVANCE_MS,
  CARD_TRANSITION_MS,
  DISMISS_MS,
  SEEN_AFTER_MS,
  UpdateChecker,
  cardClass,
  installUpdate,
  lookUpWhatsNew,
  wrapIndex,
  type CardTransition,
  type Channel as UpdateChannel,
  type DownloadEvent,
  type Direction,
  type InstallProgress,
  type UpdateInfo,
  type WhatsNewCard,
} from "./updateLogic";
import {
  appVersion,
  checkForAppUpdate,
  fetchUpdateManifest,
  installAppUpdate,
  restartApp,
  updaterCheck,
  updaterDownload,
  updaterInstall,
} from "./updateApi";
import { afterPaint } from "../../lib/frameLoop";
import "./update.css";

const channelOf = (beta: boolean): UpdateChannel => (beta ? "beta" : "stable");

async function runningVersion(): Promise<string | null> {
  try {
    const v = await appVersion();
    return typeof v === "string" ? v : null;
  } catch {
    return null;
  }
}

async function askForUpdate(channel: UpdateChannel) {
  if (channel === "beta") return checkForAppUpdate(true);
  return updaterCheck();
}

// "‹" and "›": their clicks do not reach the card under them.
function CardNav({ direction, onPick }: { direction: Direction; onPick: () => void }) {
  const prev = direction === "left";
  return (
    <button
      type="button"
      className={`update-notifier__nav update-notifier__nav--${prev ? "prev" : "next"}`}
      aria-label={prev ? "Previous" : "Next"}
      onClick={(e) => {
        e.stopPropagation();
        playClick();
        onPick();
      }}
    >
      {prev ? "‹" : "›"}
    </button>
  );
}

export function UpdateNotifier() {
  const { settings, patchSettings } = useSettings();
  const { showToast } = useToast();
  const beta = settings?.receive_beta_updates === true;

  const [available, setAvailable] = useState<UpdateInfo | null>(null);
  const [cards, setCards] = useState<WhatsNewCard[]>([]);
  const [index, setIndex] = useState(0);
  const [transition, setTransition] = useState<CardTransition | null>(null);
  const [updating, setUpdating] = useState(false);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [nothingToInstall, setNothingToInstall] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [exiting, setExiting] = useState(false);
  const [viewportHeight, setViewportHeight] = useState<number | null>(null);

  const checker = useRef(new UpdateChecker(askForUpdate));
  const startupDone = useRef(false);
  const lastChannel = useRef<UpdateChannel | null>(null);
  const seen = useRef(false);
  const transitionTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const exitTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const viewport = useRef<HTMLDivElement | null>(null);
  const patchRef = useRef(patchSettings);
  patchRef.current = patchSettings;
  const indexRef = useRef(index);
  indexRef.current = index;
  const availableRef = useRef(available);
  availableRef.current = available;

  const check = useCallback(async (channel: UpdateChannel) => {
    const result = await checker.current.check(channel);
    // A newer check started meanwhile: its answer decides.
    if (result) setAvailable(result.update);
    return result?.update ?? null;
  }, []);

  const markSeen = useCallback(async () => {
    if (seen.current) return;
    seen.current = true;
    const v = await runningVersion();
    if (v === null) seen.current = false;
    else patchRef.current({ last_seen_app_version: v });
  }, []);

  // `tell` hears why the cards could not be fetched: the player asked for
  // them; at start-up no cards is no news.
  const loadCards = useCallback(async (channel: UpdateChannel, tell?: (notice: string) => void) => {
    const running = await runningVersion();
    if (running === null) return;
    const found = await lookUpWhatsNew(running, () => fetchUpdateManifest(channel === "beta"));
    if (found.kind === "cards") {
      if (exitTimer.current) clearTimeout(exitTimer.current);
      exitTimer.current = null;
      seen.current = false;
      setExiting(false);
      setTransition(null);
      setIndex(0);
      setCards(found.cards);
    } else if (found.kind === "empty") {
      setCards([]);
      setExiting(false);
      patchRef.current({ last_seen_app_version: running });
      seen.current = true;
    } else if (found.kind === "failed") tell?.(found.notice);
  }, []);

  // Start-up once the settings have arrived; afterwards only a change of the
  // channel checks again (other settings changes do not concern the updater),
  // and the answer of a check for the old channel is dropped.
  useEffect(() => {
    if (!settings) return;
    const channel = channelOf(beta);
    if (!startupDone.current) {
      startupDone.current = true;
      lastChannel.current = channel;
      const lastSeen = typeof settings.last_seen_app_version === "string" ? settings.last_seen_app_version : null;
      void (async () => {
        const running = await runningVersion();
        const update = await check(channel);
        if (!update && running !== null && running !== lastSeen) await loadCards(channel);
      })();
      return;
    }
    if (lastChannel.current === channel) return;
    lastChannel.current = channel;
    setAvailable(null);
    void check(channel);
  }, [settings, beta, check, loadCards]);

  useEffect(
    () =>
      onWindowEvent(WINDOW_EVENTS.replayWhatsNew, () => {
        seen.current = false;
        void loadCards(lastChannel.current ?? "stable", (notice) => showToast(notice, 8000));
      }),
    [loadCards, showToast],
  );

  const show = useCallback((to: number, direction: Direction) => {
    const from = indexRef.current;
    if (to === from) return;
    setTransition({ from, to, direction });
    setIndex(to);
    if (transitionTimer.current) clearTimeout(transitionTimer.current);
    transitionTimer.current = setTimeout(() => {
      transitionTimer.current = null;
      setTransition(null);
    }, CARD_TRANSITION_MS);
  }, []);

  // Auto-advance while nothing else claims the corner.
  useEffect(() => {
    if (cards.length <= 1 || hovered || exiting || available || updating) return;
    const t = setInterval(() => show(wrapIndex(indexRef.current + 1, cards.length), "right"), CARD_ADVANCE_MS);
    return () => clearInterval(t);
  }, [cards.length, hovered, exiting, available, updating, show]);

  // Cards left on screen for a while count as seen; they stay.
  useEffect(() => {
    if (cards.length === 0 || available) return;
    const t = setTimeout(() => void markSeen(), SEEN_AFTER_MS);
    return () => clearTimeout(t);
  }, [cards, available, markSeen]);

  useEffect(
    () => () => {
      if (transitionTimer.current) clearTimeout(transitionTimer.current);
      if (exitTimer.current) clearTimeout(exitTimer.current);
    },
    [],
  );

  // The tallest card sets the viewport's height so the corner does not jump.
  useLayoutEffect(() => {
    const el = viewport.current;
    if (!el || cards.length === 0) return;
    let tallest = 0;
    for (const card of Array.from(el.querySelectorAll<HTMLElement>(".update-notifier__card"))) {
      const before = card.style.height;
      card.style.height = "auto";
      tallest = Math.max(tallest, card.scrollHeight);
      card.style.height = before;
    }
    setViewportHeight(tallest > 0 ? tallest : null);
  }, [cards]);

  const dismiss = () => {
    if (exiting || cards.length === 0) return;
    playClick();
    void markSeen();
    setExiting(true);
    exitTimer.current = setTimeout(() => {
      exitTimer.current = null;
      setCards([]);
      setExiting(false);
    }, DISMISS_MS);
  };

  const install = async () => {
    const update = availableRef.current;
    if (updating || !update) return;
    playClick();
    setUpdating(true);
    setNothingToInstall(false);
    try {
      const outcome = await installUpdate(beta, update, {
        installBeta: () => installAppUpdate(true),
        check: () => updaterCheck(),
        download: (onEvent, rid) => updaterDownload(new Channel<DownloadEvent>(onEvent), rid),
        install: updaterInstall,
        restart: restartApp,
        progress: setProgress,
        drawn: () => afterPaint(),
      });
      if (outcome === "nothing") {
        // The offer is gone: the running build is current, so no restart.
        checker.current.invalidate();
        setAvailable(null);
        setUpdating(false);
        setProgress(null);
        setNothingToInstall(true);
      }
    } catch (e) {
      console.error("[Updater] Installing the update failed:", e);
      setUpdating(false);
      setProgress(null);
    }
  };

  if (nothingToInstall && !updating && !available) {
    return (
      <div className="update-notifier glass-pill" role="status" aria-live="polite">
        <div className="update-notifier__text">
          <span className="update-notifier__title">Nothing to install</span>
          <span className="update-notifier__short">This version is already up to date.</span>
        </div>
        <button
          type="button"
          className="update-notifier__button"
          onClick={() => {
            playClick();
            setNothingToInstall(false);
          }}
        >
          OK
        </button>
      </div>
    );
  }

  if (updating && available && progress) {
    const percent = progress.phase === "downloading" ? progress.percent : null;
    return (
      <div className="update-overlay" role="dialog" aria-modal="true" aria-label="Updating">
        <div className="update-overlay__card glass-panel">
          <p className="update-overlay__eyebrow">{beta ? "Beta update" : "Update"}</p>
          <h2 className="update-overlay__title">Updating to v{available.version}</h2>
          <p className="update-overlay__status">{progress.phase === "downloading" ? "Downloading update…" : "Installing update…"}</p>
          <div className="update-overlay__track">
            {percent !== null ? (
              <div className="update-overlay__fill update-overlay__fill--determinate" style={{ width: `${percent}%` }} />
            ) : (
              <div className="update-overlay__fill update-overlay__fill--indeterminate" />
            )}
          </div>
          {percent !== null ? <span className="update-overlay__percent">{percent}%</span> : null}
        </div>
      </div>
    );
  }

  if (!updating && available) {
    return (
      <div className="update-notifier glass-pill" role="status" aria-live="polite">
        <div className="update-notifier__text">
          <span className="update-notifier__title">{beta ? "New beta update available" : "New update available"}</span>
          {available.notes?.short_description ? (
            <span className="update-notifier__short">{available.notes.short_description}</span>
          ) : null}
        </div>
        <button type="button" className="update-notifier__button" onClick={() => void install()}>
          Update now
        </button>
      </div>
    );
  }

  if (updating || cards.length === 0) return null;

  const many = cards.length > 1;
  return (
    <div
      className={`update-notifier update-notifier--whats-new${exiting ? " update-notifier--whats-new-exit" : ""}`}
      role="status"
      aria-live="polite"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <div className="update-notifier__whats-new-row">
        {many ? <CardNav direction="left" onPick={() => show(wrapIndex(index - 1, cards.length), "left")} /> : null}
        <div className="update-notifier__viewport" ref={viewport} style={viewportHeight !== null ? { height: viewportHeight } : undefined}>
          {cards.map((card, i) => {
            const current = i === index;
            return (
              <button
                key={`${i}-${card.title}`}
                type="button"
                className={`update-notifier__card ${cardClass(i, index, transition)}`.trim()}
                title="Dismiss"
                tabIndex={current ? 0 : -1}
                aria-hidden={!current}
                onClick={dismiss}
              >
                <span className="update-notifier__eyebrow">What's new</span>
                <h3 className="update-notifier__card-title">{card.title}</h3>
                <p className="update-notifier__card-text">{card.description}</p>
              </button>
            );
          })}
        </div>
        {many ? <CardNav direction="right" onPick={() => show(wrapIndex(index + 1, cards.length), "right")} /> : null}
      </div>
      {many ? (
        <div className="update-notifier__dots">
          {cards.map((c, i) => (
            <span key={`${i}-${c.title}`} className={`update-notifier__dot${i === index ? " update-notifier__dot--active" : ""}`} />
          ))}
        </div>
      ) : null}
    </div>
  );
}
