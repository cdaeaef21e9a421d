// The page behind every other page. Until the Play button arrives it shows
// the state of the settings and game directories and the deep links that
// reached the window.
import { useEffect, useState } from "react";
import { listen } from "../bridge/event";
import { invoke } from "../bridge/core";
import { useSettings } from "../providers/SettingsProvider";
import { setActiveGameInstance } from "../providers/gameDirectories";
import { readDeveloperMode } from "../lib/storage";
import { WINDOW_EVENTS, onWindowEvent } from "../lib/windowEvents";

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
    <section className="panel glass-panel" data-testid="settings-panel">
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

export function HomePage() {
  return (
    <div className="home-page">
      <StatusPanel />
    </div>
  );
}
