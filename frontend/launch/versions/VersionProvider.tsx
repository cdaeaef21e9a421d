import { createContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useProvided } from "../../lib/providedContext";
import { invoke } from "../../bridge/core";
import { listen } from "../../bridge/event";
import { localStore } from "../../lib/storage";
import { useSettings } from "../../providers/SettingsProvider";
import type { Settings } from "../../providers/settingsStore";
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
        getSettings: () => invoke<Settings>("get_settings"),
        patchSettings: (p) => {
          if (live.current.settingsLoaded) live.current.patchSettings(p);
          else queued.current.push(p);
        },
        listen: (event, handler) => listen(event, () => handler()),
        storage: localStore(),
        log: console,
        ...deps,
      }),
  );
  useEffect(() => {
    controller.start();
    return () => controller.dispose();
  }, [controller]);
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
    };
  }, [s, controller]);
  return <VersionContext.Provider value={value}>{children}</VersionContext.Provider>;
}

export function useVersion(): VersionContextValue {
  return useProvided(VersionContext, "useVersion", "VersionProvider");
}
