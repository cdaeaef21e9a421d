// What the launch road needs of the modpacks: readiness before a start, the
// install state for the estimate, and the modpack repairs of the crash
// screen. The modpack controller provides it; without one the game starts
// without mods and the mod repairs find no active modpack.
import { createContext, useContext } from "react";
import type { EtaMod } from "./launchEta";

export interface LaunchMod extends EtaMod {
  title?: string;
  icon_url?: string | null;
}

export interface LaunchModpack {
  id: string;
  performance_enabled?: boolean;
  mods: LaunchMod[];
}

export interface DependencyProject {
  slug: string;
  id: string;
  title: string;
  icon_url?: string | null;
}

export interface LaunchMods {
  installing: boolean;
  latestInstall: { message: string | null; progress: number | null };
  activeModpack: LaunchModpack | null;
  effectiveMods: readonly LaunchMod[];
  applyLaunchBlacklist(versionId: string): Promise<void>;
  waitForLaunchReady(versionId: string): Promise<{ modsFolder: string | null }>;
  refresh(): Promise<void>;
  toggleModEnabled(modpackId: string, slug: string, enabled: boolean): Promise<void>;
  addMod(
    modpackId: string,
    mod: { slug: string; title: string; icon_url: string | null; enabled: boolean; local_file: null },
  ): Promise<void>;
  findDependency(dependencyId: string, opts: { requiringModId: string; gameVersion?: string }): Promise<DependencyProject | null>;
}

export const NO_MODS: LaunchMods = Object.freeze({
  installing: false,
  latestInstall: { message: null, progress: null },
  activeModpack: null,
  effectiveMods: [],
  applyLaunchBlacklist: async () => {},
  waitForLaunchReady: async () => ({ modsFolder: null }),
  refresh: async () => {},
  toggleModEnabled: async () => {},
  addMod: async () => {},
  findDependency: async () => null,
});

export const LaunchModsContext = createContext<LaunchMods>(NO_MODS);

export const useLaunchMods = (): LaunchMods => useContext(LaunchModsContext);
