// The application root. For now a minimal frame: the title bar with its drag
// region and buttons, and a view of the settings provider's state.
import { useEffect, useState } from "react";
import { getCurrentWindow, DRAG_REGION_ATTRIBUTE } from "../bridge/window";
import { listen } from "../bridge/event";
import { invoke } from "../bridge/core";
import { useSettings } from "../providers/SettingsProvider";
import { setActiveGameInstance } from "../providers/gameDirectories";
import { PRODUCT_NAME } from "../lib/product";
import { readDeveloperMode } from "../lib/storage";
import { WINDOW_EVENTS, onWindowEvent } from "../lib/windowEvents";

// Developer mode as stored, following the switch's window event.
function useDeveloperMode(): boolean {
  const [on, setOn] = useState(() => readDeveloperMode());
  useEffect(() => onWindowEvent(WINDOW_EVENTS.developerMode, (v) => setOn(v === true)), []);
  return on;
}

function TitleBar() {
  const win = getCurrentWindow();
  const drag = { [DRAG_REGION_ATTRIBUTE]: "" };
  return (
    <header className="title-bar">
      <div className="title-bar__drag" {...drag}>
        <span className="title-bar__logo" {...drag}>
          {PRODUCT_NAME}
        </span>
      </div>
      <button type="button" className="title-bar__button" aria-label="Minimieren" onClick={() => void win.minimize().catch(() => {})}>
        &#x2013;
      </button>
      <button type="button" className="title-bar__button title-bar__button--close" aria-label="Schließen" onClick={() => void win.close().catch(() => {})}>
        &#x2715;
      </button>
    </header>
  );
}

// The deep links that reached this window (start-up and second starts).
function useDeepLinks(): string[] {
  const [links, setLinks] = useState<string[]>([]);
  useEffect(() => {
    const offs: Promise<() => void>[] = [
      listen<string>("share-deeplink", (e) => setLinks((l) => [...l, e.payload])),
    ];
    invoke<string[] | null>("plugin:deep-link|get_current")
      .then((current) => current && setLinks((l) => [...current, ...l]))
      .catch(() => {});
    return () => offs.forEach((p) => p.then((off) => off()).catch(() => {}));
  }, []);
  return links;
}

export function AppRoot() {
  const { settings, systemInfo, gameInstances, ramGb, saveError, patchSettings } = useSettings();
  const links = useDeepLinks();
  const developerMode = useDeveloperMode();
  return (
    <div className="app">
      <TitleBar />
      <main className="app__body">
        <section className="panel" data-testid="settings-panel">
          <h1 className="panel__title">{PRODUCT_NAME}</h1>
          {developerMode && <p className="panel__badge">Developer mode</p>}
          <p data-testid="ram">RAM: {ramGb} GB{systemInfo ? ` / ${systemInfo.total_ram_gb} GB` : ""}</p>
          <p data-testid="active-instance">{gameInstances?.active_id ?? "…"}</p>
          <label className="panel__row">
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
                <button type="button" onClick={() => void setActiveGameInstance(i.id).catch(() => {})}>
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
          <ul data-testid="deep-links">
            {links.map((l, i) => (
              <li key={i}>{l}</li>
            ))}
          </ul>
        </section>
      </main>
    </div>
  );
}
