// The modpack controller as the pages see it (`useModpacks`), and its share
// that the launch road reads (readiness, blacklist, install state).
import { createContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { useProvided } from "../lib/providedContext";
import { invoke } from "../bridge/core";
import { listen } from "../bridge/event";
import { useSettings } from "../providers/SettingsProvider";
import { useToast } from "../components/toast/ToastProvider";
import { useVersion } from "../launch/versions/VersionProvider";
import { LaunchModsContext, type LaunchMods } from "../launch/launchMods";
import { catalog } from "./catalog";
import { fetchKevoUiManifest, installKevoUiFromSite } from "./kevoui";
import { localStore } from "../lib/storage";
import { ModpackController, type ModpackDeps, type ModpackState } from "./modpackController";
import { effectiveMods, type ModEntry, type Modpack } from "./modpacks";

type Ops = Pick<
  ModpackController,
  | "refresh"
  | "retryKevoUi"
  | "waitForLaunchReady"
  | "setScrubbing"
  | "applyLaunchBlacklist"
  | "setActiveModpack"
  | "togglePerformance"
  | "addNewModpack"
  | "cloneModpack"
  | "removeModpack"
  | "addMod"
  | "removeMod"
  | "toggleModEnabled"
  | "setModVersion"
  | "setDependencyOverride"
  | "clearDependencyOverride"
  | "addLocalMod"
  | "checkDependencyVersionConflict"
  | "checkVersionConflictForProject"
  | "copyModsTo"
  | "copyToClipboard"
  | "pasteClipboard"
  | "importSharedModpack"
  | "stageLocalModForClipboard"
>;

export interface ModpackContextValue extends Omit<ModpackState, "store">, Ops {
  modpacks: Modpack[];
  activeModpack: Modpack | null;
}

const ModpackContext = createContext<ModpackContextValue | null>(null);

// The mounted controller, for the developer tools and the browser-level tests.
let mounted: ModpackController | null = null;
export const mountedModpackController = (): ModpackController | null => mounted;

export function ModpackProvider({ children, deps }: { children: ReactNode; deps?: Partial<ModpackDeps> }) {
  const { settings } = useSettings();
  const { showToast } = useToast();
  const { selectedVersion } = useVersion();
  const [controller] = useState(
    () =>
      new ModpackController({
        invoke: (cmd, args) => invoke(cmd, args ?? {}),
        listen: (event, handler) => {
          const p = listen(event, (e) => handler(e.payload));
          return () => void p.then((off) => off()).catch(() => {});
        },
        catalog,
        installKevoUiFromSite,
        prefetchKevoUiManifest: () => fetchKevoUiManifest(),
        showToast: (m, ms) => toastRef.show(m, ms),
        storage: localStore(),
        sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
        now: () => Date.now(),
        log: console,
        ...deps,
      }),
  );
  toastRef.show = showToast;
  useEffect(() => {
    mounted = controller;
    controller.start();
    return () => {
      if (mounted === controller) mounted = null;
      controller.dispose();
    };
  }, [controller]);
  const type = selectedVersion?.type;
  const mcVersion = selectedVersion && (type === "release" || type === "snapshot") ? selectedVersion.id : null;
  const settingsLoaded = settings !== null;
  const useKevoui = settings?.use_kevoui_when_compatible ?? false;
  const kevoUiUseModrinth = settings?.kevoui_use_modrinth ?? false;
  useEffect(() => {
    controller.setInputs({ mcVersion, settingsLoaded, useKevoui, kevoUiUseModrinth });
  }, [controller, mcVersion, settingsLoaded, useKevoui, kevoUiUseModrinth]);

  const s = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  const value = useMemo<ModpackContextValue>(() => {
    const { store, ...rest } = s;
    const c = controller;
    return {
      ...rest,
      modpacks: store?.modpacks ?? [],
      activeModpack: store?.modpacks.find((m) => m.id === store.active_modpack_id) ?? null,
      refresh: c.refresh,
      retryKevoUi: c.retryKevoUi,
      waitForLaunchReady: c.waitForLaunchReady,
      setScrubbing: c.setScrubbing,
      applyLaunchBlacklist: c.applyLaunchBlacklist,
      setActiveModpack: c.setActiveModpack,
      togglePerformance: c.togglePerformance,
      addNewModpack: c.addNewModpack,
      cloneModpack: c.cloneModpack,
      removeModpack: c.removeModpack,
      addMod: c.addMod,
      removeMod: c.removeMod,
      toggleModEnabled: c.toggleModEnabled,
      setModVersion: c.setModVersion,
      setDependencyOverride: c.setDependencyOverride,
      clearDependencyOverride: c.clearDependencyOverride,
      addLocalMod: c.addLocalMod,
      checkDependencyVersionConflict: c.checkDependencyVersionConflict,
      checkVersionConflictForProject: c.checkVersionConflictForProject,
      copyModsTo: c.copyModsTo,
      copyToClipboard: c.copyToClipboard,
      pasteClipboard: c.pasteClipboard,
      importSharedModpack: c.importSharedModpack,
      stageLocalModForClipboard: c.stageLocalModForClipboard,
    };
  }, [s, controller]);

  const launch = useMemo<LaunchMods>(
    () => ({
      installing: value.installing,
      latestInstall: { message: value.installProgress?.message ?? null, progress: value.installProgress?.progress ?? null },
      activeModpack: value.activeModpack,
      effectiveMods: effectiveMods(value.activeModpack),
      applyLaunchBlacklist: async (v) => void (await controller.applyLaunchBlacklist(v)),
      waitForLaunchReady: controller.waitForLaunchReady,
      refresh: controller.refresh,
      toggleModEnabled: controller.toggleModEnabled,
      addMod: (id, mod) => controller.addMod(id, mod as ModEntry),
      findDependency: (dep, opts) => catalog().findDependencyProject(dep, opts),
    }),
    [value, controller],
  );

  return (
    <ModpackContext.Provider value={value}>
      <LaunchModsContext.Provider value={launch}>{children}</LaunchModsContext.Provider>
    </ModpackContext.Provider>
  );
}

const toastRef: { show: (m: string, ms?: number) => void } = { show: () => {} };

export function useModpacks(): ModpackContextValue {
  return useProvided(ModpackContext, "useModpacks", "ModpackProvider");
}
