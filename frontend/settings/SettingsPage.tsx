// The settings page: one panel in two columns. Switches and choices write one
// field of the settings each; directories, Java, the undo history and the
// launch log go through their own commands.
import { Suspense, lazy, useState, type ReactNode } from "react";
import { useSettings } from "../providers/SettingsProvider";
import type { Settings } from "../providers/settingsStore";
import { PRODUCT_NAME } from "../lib/product";
import { WINDOW_EVENTS, dispatchWindowEvent } from "../lib/windowEvents";
import { SettingsToggle } from "./SettingsToggle";
import { playClick } from "../components/sounds";
import type { SignalingControls } from "./signalingControls";
import type { KevoUiStatus } from "./settingsLogic";
import { MemorySlider } from "./panel/MemorySlider";
import { GameDirectories } from "./panel/GameDirectories";
import { JavaSettings } from "./panel/JavaSettings";
import { KevoUiSettings } from "./panel/KevoUiSettings";
import { CrashFixUndo } from "./panel/CrashFixUndo";
import { SignalingSettings } from "./panel/SignalingSettings";
import { LaunchLogWindow } from "./panel/LaunchLogWindow";
import { useLaunchLogs } from "../launch/LaunchLogProvider";
import { useVersion } from "../launch/versions/VersionProvider";
import "./settings.css";

const BackgroundSettings = lazy(() => import("./background/BackgroundSettings"));

// What the panel takes from the modpack and social services when they are
// mounted around it. The signaling section has no stand-in: it edits the TURN
// credential, which only the social services may store.
export interface SettingsPageProps {
  visible: boolean;
  kevoUiStatus?: KevoUiStatus | null;
  retryKevoUi?: () => void;
  refreshModpacks?: () => Promise<void>;
  signaling: SignalingControls;
}

function Section({ title, description, spaced, children }: { title: string; description: ReactNode; spaced: boolean; children: ReactNode }) {
  return (
    <section className={`settings-section${spaced ? " settings-section--spaced" : ""}`}>
      <h3 className="settings-section__title">{title}</h3>
      <p className="settings-section__description">{description}</p>
      {children}
    </section>
  );
}

type Flag = "minimize_on_launch" | "open_after_close" | "windows_autostart" | "receive_beta_updates" | "hide_presence" | "notify_friend_online" | "notify_friend_activity";

const LAUNCHER_SWITCHES: { label: string; description: string; field: Flag; fallback: boolean }[] = [
  { label: "Minimize after launch", description: "Hide the launcher once Minecraft starts.", field: "minimize_on_launch", fallback: false },
  { label: "Open after close", description: "Show the launcher again when Minecraft closes.", field: "open_after_close", fallback: false },
  { label: "Start at login", description: `Launch ${PRODUCT_NAME} when you log in.`, field: "windows_autostart", fallback: false },
  { label: "Receive beta updates", description: "Get early access builds from the beta channel.", field: "receive_beta_updates", fallback: false },
  { label: "Hide Presence", description: "Don't show what you're doing on Discord or to friends.", field: "hide_presence", fallback: false },
  { label: "Friend online banners", description: "Show a banner when a friend comes online (launcher and in-game).", field: "notify_friend_online", fallback: true },
  {
    label: "Friend activity banners",
    description: "Show a banner when a friend's activity changes (e.g. playing on a server).",
    field: "notify_friend_activity",
    fallback: true,
  },
];

function LauncherSwitches({ settings, patch }: { settings: Settings | null; patch: (p: Partial<Settings>) => void }) {
  return (
    <div className="settings-switches">
      {LAUNCHER_SWITCHES.map((s) => (
        <SettingsToggle
          key={s.field}
          label={s.label}
          description={s.description}
          checked={typeof settings?.[s.field] === "boolean" ? (settings[s.field] as boolean) : s.fallback}
          onChange={(v) => patch({ [s.field]: v })}
        />
      ))}
    </div>
  );
}

export default function SettingsPage({ visible, kevoUiStatus = null, retryKevoUi, refreshModpacks, signaling }: SettingsPageProps) {
  const { settings, systemInfo, ramGb, setRamGb, patchSettings, saveError } = useSettings();
  const launchLog = useLaunchLogs();
  const { displayVersionId } = useVersion();
  const [logOpen, setLogOpen] = useState(false);
  const versionId = (typeof settings?.selected_version === "string" && settings.selected_version) || displayVersionId;

  return (
    <div className="settings-panel" role="region" aria-label="Settings" aria-hidden={!visible}>
      <header className="settings-panel__header">
        <h2 className="settings-panel__title">Settings</h2>
        {saveError ? (
          <p className="settings-panel__save-error" role="alert">
            {saveError}
          </p>
        ) : null}
      </header>
      <div className="settings-panel__columns">
        <div className="settings-col">
          <Section
            title="Memory"
            spaced={false}
            description={`Maximum RAM Minecraft is allowed to use.${systemInfo ? ` Installed: ${systemInfo.total_ram_gb} GB` : ""}`}
          >
            {systemInfo ? <MemorySlider info={systemInfo} value={ramGb} onChange={setRamGb} /> : <div className="settings-skeleton" />}
          </Section>
          <Section title="Background" spaced description="Home screen backdrop — default video, classic gradient, your own file or a solid color.">
            <Suspense fallback={<div className="settings-skeleton" />}>
              <BackgroundSettings />
            </Suspense>
          </Section>
          <Section title="KevoUI" spaced description="Graphics and language for the KevoUI mod. These settings are synced to the game via kevoui-transpher.json.">
            <KevoUiSettings status={kevoUiStatus} onRetry={retryKevoUi} />
          </Section>
          <Section title="Launcher" spaced description={`Behaviour while starting and using ${PRODUCT_NAME}.`}>
            <LauncherSwitches settings={settings} patch={patchSettings} />
          </Section>
        </div>
        <div className="settings-divider" />
        <div className="settings-col">
          <Section title="Game directory" spaced={false} description="Where worlds, options and saves are stored. Default is your .minecraft folder.">
            <GameDirectories />
          </Section>
          <Section title="Java" spaced description="Runtime and JVM arguments for the selected Minecraft version.">
            <JavaSettings versionId={versionId || null} />
          </Section>
          <Section
            title="Crash Assistant fixes"
            spaced
            description="Undo automatic fixes applied by the AI crash assistant (RAM, mods, Java settings). Cache deletions require a relaunch to restore files."
          >
            <CrashFixUndo refreshModpacks={refreshModpacks} visible={visible} />
          </Section>
          <Section
            title="Friends / Signaling"
            spaced
            description={`Friends, invites and chat connect to the ${PRODUCT_NAME} signaling server. Enable developer mode only for local overrides.`}
          >
            <SignalingSettings controls={signaling} />
          </Section>
          <Section title="Debug" spaced description="Launch output for troubleshooting — opens in a separate window.">
            <div className="settings-debug">
              <button
                type="button"
                className="settings-debug-btn"
                onClick={() => {
                  playClick();
                  setLogOpen(true);
                }}
              >
                View launch logs
              </button>
              <button
                type="button"
                className="settings-debug-btn"
                onClick={() => {
                  playClick();
                  patchSettings({ last_seen_app_version: null });
                  dispatchWindowEvent(WINDOW_EVENTS.replayWhatsNew, undefined);
                }}
              >
                Replay what's new cards
              </button>
            </div>
          </Section>
        </div>
      </div>
      {logOpen ? <LaunchLogWindow log={launchLog} onClose={() => setLogOpen(false)} /> : null}
    </div>
  );
}
