// The page behind every other page: the Play button with the version
// selector under it, and the crash screen over everything when a start
// fails or the game crashes. The state panel of the settings and game
// directories stays beside it until the settings page takes it over.
import { Suspense, lazy, useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../bridge/event";
import { invoke } from "../bridge/core";
import { useAccount } from "../accounts/AccountProvider";
import { useVideo } from "../media/VideoProvider";
import { useSettings } from "../providers/SettingsProvider";
import { flushPendingSettings, setActiveGameInstance } from "../providers/gameDirectories";
import { readDeveloperMode } from "../lib/storage";
import { WINDOW_EVENTS, onWindowEvent } from "../lib/windowEvents";
import {
  killMinecraft,
  launchMinecraft,
  onLaunchProgress,
  onMinecraftCrash,
  onMinecraftExit,
  onModsProgress,
} from "./launchApi";
import { launchEtaPrior, launchProfileKey, recordLaunchDuration } from "./launchEta";
import { useLaunchMods } from "./launchMods";
import { LaunchSequence, type CrashScreenProps, type PlayButtonHandle } from "./launchSequence";
import { PlayButton } from "./PlayButton";
import { VersionSelector } from "./VersionSelector";
import { useVersion } from "./versions/VersionProvider";
import { isPlayableVersionType } from "./versions/manifest";
import "../styles/launch.css";

const CrashScreen = lazy(() => import("./crash/CrashScreen"));

// Developer mode as stored, following the switch's window event.
function useDeveloperMode(): boolean {
  const [on, setOn] = useState(() => readDeveloperMode());
  useEffect(() => onWindowEvent(WINDOW_EVENTS.developerMode, (v) => setOn(v === true)), []);
  return on;
}

// The deep links that reached this window (start-up and second starts).
function useDeepLinks(): string[] {
  const [links, setLinks] = useState<string[]>([]);
  useEffect(() => {
    const off = listen<string>("share-deeplink", (e) => setLinks((l) => [...l, e.payload]));
    invoke<string[] | null>("plugin:deep-link|get_current")
      .then((current) => current && setLinks((l) => [...current, ...l]))
      .catch(() => {});
    return () => void off.then((f) => f()).catch(() => {});
  }, []);
  return links;
}

function StatusPanel() {
  const { settings, systemInfo, gameInstances, ramGb, saveError, patchSettings } = useSettings();
  const links = useDeepLinks();
  const developerMode = useDeveloperMode();
  return (
    <section className="panel glass-panel home-page__status" data-testid="settings-panel">
      {developerMode && <p className="panel__badge">Developer mode</p>}
      <p className="panel__row" data-testid="ram">
        RAM: {ramGb} GB{systemInfo ? ` / ${systemInfo.total_ram_gb} GB` : ""}
      </p>
      <p className="panel__row panel__row--faint" data-testid="active-instance">
        {gameInstances?.active_id ?? "…"}
      </p>
      <label className="panel__row panel__toggle">
        <input
          type="checkbox"
          data-testid="minimize-on-launch"
          checked={settings?.minimize_on_launch ?? false}
          onChange={(e) => patchSettings({ minimize_on_launch: e.target.checked })}
        />
        Minimize on launch
      </label>
      <ul className="panel__list">
        {gameInstances?.instances.map((i) => (
          <li key={i.id}>
            <button type="button" className="panel__instance" onClick={() => void setActiveGameInstance(i.id).catch(() => {})}>
              {i.name}
            </button>
          </li>
        ))}
      </ul>
      {saveError && (
        <p className="panel__error" role="alert" data-testid="save-error">
          {saveError}
        </p>
      )}
      <ul className="panel__links" data-testid="deep-links">
        {links.map((l, i) => (
          <li key={i}>{l}</li>
        ))}
      </ul>
    </section>
  );
}

// The video provider's playback boost, once the background layer offers it.
function usePlaybackBoost(): (on: boolean) => void {
  const video = useVideo() as ReturnType<typeof useVideo> & { setPlaybackBoost?: (on: boolean) => void };
  const ref = useRef(video.setPlaybackBoost);
  ref.current = video.setPlaybackBoost;
  return useCallback((on: boolean) => ref.current?.(on), []);
}

export function HomePage() {
  const account = useAccount();
  const versions = useVersion();
  const mods = useLaunchMods();
  const setPlaybackBoost = usePlaybackBoost();
  const button = useRef<PlayButtonHandle | null>(null);
  const [crash, setCrash] = useState<CrashScreenProps | null>(null);
  const [loadingUi, setLoadingUi] = useState(false);

  const live = useRef({ account, versions, mods });
  live.current = { account, versions, mods };

  const [sequence] = useState(
    () =>
      new LaunchSequence({
        activeAccountId: () => live.current.account.activeAccount?.id ?? null,
        waitUntilReady: () => live.current.versions.waitUntilReady(),
        mods: () => live.current.mods,
        button: () => button.current,
        setPlaybackBoost: (on) => setPlaybackBoost(on),
        launchMinecraft,
        killMinecraft,
        onLaunchProgress,
        onModsProgress,
        flushSettings: flushPendingSettings,
        recordLaunchDuration: (key, seconds, downloads) => recordLaunchDuration(key, seconds, downloads),
        openCrashScreen: setCrash,
        closeCrashScreen: () => setCrash(null),
        now: () => Date.now(),
      }),
  );

  useEffect(() => {
    const offs = [onMinecraftExit(() => sequence.handleExit()), onMinecraftCrash((r) => sequence.handleCrash(r))];
    return () => offs.forEach((p) => void p.then((f) => f()).catch(() => {}));
  }, [sequence]);

  const onPlayingChange = useCallback(
    (playing: boolean) => {
      setPlaybackBoost(playing);
      if (playing) void sequence.start();
    },
    [sequence, setPlaybackBoost],
  );

  const getEtaHint = useCallback(() => {
    const { versions: v, mods: m } = live.current;
    const selected = v.selectedVersion;
    const key = launchProfileKey(selected?.id, m.activeModpack, isPlayableVersionType(selected?.type), m.effectiveMods);
    return launchEtaPrior(key, { expectDownload: m.installing });
  }, []);

  return (
    <div className="home-page">
      <StatusPanel />
      <div className="home-page__play-wrap">
        <PlayButton
          ref={button}
          onPlayingChange={onPlayingChange}
          onProgressChange={(v) => v >= 0.99 && setPlaybackBoost(false)}
          onLoadingUiChange={setLoadingUi}
          onKillRequest={() => sequence.stop()}
          getEtaHint={getEtaHint}
        />
        <VersionSelector visible={!loadingUi} />
      </div>
      {crash && (
        <Suspense fallback={null}>
          <CrashScreen {...crash} onClose={() => setCrash(null)} onRetryLaunch={() => sequence.retry()} />
        </Suspense>
      )}
    </div>
  );
}
