import { createContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useProvided } from "../../lib/providedContext";
import { listen } from "../../bridge/event";
import { localStore } from "../../lib/storage";
import { useSettings } from "../../providers/SettingsProvider";
import type { Settings } from "../../providers/settingsStore";
import { getSettings } from "../../providers/settingsApi";
import { loadVersionCatalog } from "./catalog";
import { loadVersionManifest, type ManifestVersion } from "./manifest";
import { VersionController, type VersionDeps } from "./versionController";

export interface VersionContextValue {
  versions: readonly ManifestVersion[];
  latestRelease: string;
  selectedVersion: ManifestVersion | null;
  displayVersionId: string;
  isLoading: boolean;
  waitUntilReady: () => Promise<ManifestVersion>;
  isPickerOpen: boolean;
  openPicker: () => void;
  closePicker: () => void;
  selectVersion: (id: string) => void;
  followSettings: () => Promise<void>;
  // Why the version list is empty after a failed load, and the retry.
  loadError: { short: string; text: string } | null;
  isRetrying: boolean;
  retryLoad: () => Promise<void>;
}

const VersionContext = createContext<VersionContextValue | null>(null);

export function VersionProvider({ children, deps }: { children: ReactNode; deps?: Partial<VersionDeps> }) {
  const { settings, patchSettings } = useSettings();
  // Patches wait for the provider's first load: before it the provider only
  // shows a change and the loaded record would replace it.
  const settingsLoaded = settings !== null;
  const queued = useRef<Partial<Settings>[]>([]);
  const live = useRef({ settingsLoaded, patchSettings });
  live.current = { settingsLoaded, patchSettings };
  useEffect(() => {
    if (!settingsLoaded) return;
    for (const p of queued.current.splice(0)) patchSettings(p);
  }, [settingsLoaded, patchSettings]);

  const [controller] = useState(
    () =>
      new VersionController({
        loadManifest: () => loadVersionManifest(),
        loadCatalog: () => loadVersionCatalog(),
        getSettings: () => getSettings(),
        patchSettings: (p) => {
          if (live.current.settingsLoaded) live.current.patchSettings(p);
          else queued.current.push(p);
        },
        listen: (event, handler) => listen(event, () => handler()),
        storage: localStore(),
        log: console,
        onNetworkHint: (handler) => {
          window.addEventListener("focus", handler);
          window.addEventListener("online", handler);
          return () => {
            window.removeEventListener("focus", handler);
            window.removeEventListener("online", handler);
          };
        },
        ...deps,
      }),
  );
  useEffect(() => {
    controller.start();
    return () => controller.dispose();
  }, [controller]);
  // A stored choice that changes under a loaded record (a reload after a
  // repair or another writer) moves the selection along. The first loaded
  // value is not a change: the controller's own load decides from it, and a
  // choice made before the load is still on its way into the record.
  const storedChoice = settings?.selected_version;
  const lastStored = useRef<{ loaded: boolean; value: string | undefined }>({ loaded: false, value: undefined });
  useEffect(() => {
    if (!settingsLoaded) return;
    const prev = lastStored.current;
    lastStored.current = { loaded: true, value: storedChoice };
    if (prev.loaded && prev.value !== storedChoice) controller.adoptStoredChoice(storedChoice);
  }, [settingsLoaded, storedChoice, controller]);

  const s = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  const value = useMemo<VersionContextValue>(() => {
    const selectedVersion = s.versions.find((v) => v.id === s.selectedId) ?? null;
    return {
      versions: s.versions,
      latestRelease: s.latestRelease,
      selectedVersion,
      displayVersionId: s.selectedId ?? s.latestRelease,
      isLoading: s.isLoading,
      waitUntilReady: controller.waitUntilReady,
      isPickerOpen: s.isPickerOpen,
      openPicker: controller.openPicker,
      closePicker: controller.closePicker,
      selectVersion: controller.selectVersion,
      followSettings: controller.followSettings,
      loadError: s.loadError,
      isRetrying: s.isRetrying,
      retryLoad: controller.retry,
    };
  }, [s, controller]);
  return <VersionContext.Provider value={value}>{children}</VersionContext.Provider>;
}

export function useVersion(): VersionContextValue {
  return useProvided(VersionContext, "useVersion", "VersionProvider");
}
