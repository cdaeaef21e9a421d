import { createContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { useProvided } from "../lib/providedContext";
import { invoke } from "../bridge/core";
import { listen } from "../bridge/event";
import { registerSettingsFlusher } from "./gameDirectories";
import {
  SettingsStore,
  type InstancesConfig,
  type RamInfo,
  type Settings,
  type SettingsDeps,
} from "./settingsStore";

export interface SettingsContextValue {
  systemInfo: RamInfo | null;
  settings: Settings | null;
  gameInstances: InstancesConfig | null;
  ramGb: number;
  saveError: string | null;
  setRamGb: (gb: number) => void;
  patchSettings: (patch: Partial<Settings>) => void;
  commitSettings: (patch: Partial<Settings>) => Promise<void>;
  refreshGameInstances: () => Promise<void>;
  reloadFromActiveInstance: () => Promise<void>;
}

const SettingsContext = createContext<SettingsContextValue | null>(null);

// `onHidePresence` hands the hide-presence switch to whoever publishes the own
// presence (Discord and the friends); the settings know no one above them.
function defaultDeps(onHidePresence?: (hidden: boolean) => void): SettingsDeps {
  return {
    invoke: (cmd, args) => invoke(cmd, args),
    listen: (event, handler) => listen(event, () => handler()),
    onHidePresence: onHidePresence ?? (() => {}),
  };
}

export function SettingsProvider({
  children,
  deps,
  onHidePresence,
}: {
  children: ReactNode;
  deps?: SettingsDeps;
  onHidePresence?: (hidden: boolean) => void;
}) {
  const [store] = useState(() => new SettingsStore(deps ?? defaultDeps(onHidePresence)));
  useEffect(() => {
    store.start();
    const unregister = registerSettingsFlusher(() => store.flush());
    return () => {
      unregister();
      store.dispose();
    };
  }, [store]);
  const snap = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);

  const value = useMemo<SettingsContextValue>(
    () => ({
      systemInfo: snap.systemInfo,
      settings: snap.settings,
      gameInstances: snap.gameInstances,
      ramGb: snap.settings?.ram_gb ?? 2,
      saveError: snap.saveError,
      setRamGb: store.setRamGb,
      patchSettings: store.patchSettings,
      commitSettings: store.commitSettings,
      refreshGameInstances: () => store.refreshGameInstances(),
      reloadFromActiveInstance: () => store.load(),
    }),
    [snap.systemInfo, snap.settings, snap.gameInstances, snap.saveError, store],
  );
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsContextValue {
  return useProvided(SettingsContext, "useSettings", "SettingsProvider");
}
