// The page behind every other page: the Play button with the version
// selector under it, and the crash screen over everything when a start
// fails or the game crashes.
import { Suspense, lazy, useCallback, useEffect, useRef, useState } from "react";
import { useAccount } from "../accounts/AccountProvider";
import { useVideo } from "../media/VideoProvider";
import { flushPendingSettings } from "../providers/gameDirectories";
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
