// Thin functions over the launch, launch-log, version-tile and crash commands
// and events, and the recognition of a crash report inside the error of a
// failed launch.
import { invoke } from "../bridge/core";
import { listen, type UnlistenFn } from "../bridge/event";

export type CrashAction =
  | { type: "IncreaseRam" }
  | { type: "ClearNativesCache" }
  | { type: "ClearLaunchCaches" }
  | { type: "DisableMod"; slug_guess?: string }
  | { type: "AddMissingDependency"; mod_id: string; dependency_id: string }
  | { type: string; [key: string]: unknown };

export interface CrashAnalysis {
  title: string;
  detail: string;
  suggestions: string[];
  action?: CrashAction | null;
}

export interface CrashReport {
  message: string;
  logs: string[];
  analysis: CrashAnalysis;
  version_id?: string;
}

export interface LaunchProgress {
  message: string;
  progress: number;
}

export interface CrashFixCommand {
  op: string;
  [key: string]: unknown;
}

export interface CrashAnalysisReply {
  cause: string;
  fix: string;
  direct_fix: boolean;
  commands: CrashFixCommand[];
}

export interface CrashFixResult {
  applied: string[];
  warnings: string[];
  undo_id: string | null;
}

export const launchMinecraft = (accountId: string, versionId: string, modsDir?: string | null) =>
  invoke<null>("launch_minecraft", { accountId, versionId, modsDir: modsDir ?? null });
export const killMinecraft = () => invoke<null>("kill_minecraft");
export const clearLaunchCaches = (versionId?: string | null) =>
  invoke<{ cleared: string[] }>("clear_launch_caches", { versionId: versionId ?? null });
export const clearNativesCache = (versionId: string) => invoke<null>("clear_natives_cache", { versionId });
export const analyzeCrashLogs = (error: string, logs: string[]) =>
  invoke<CrashAnalysisReply>("analyze_crash_logs", { error, logs });
export const executeCrashFixCommands = (commands: CrashFixCommand[]) =>
  invoke<CrashFixResult>("execute_crash_fix_commands", { commands });
// The launch log the native side kept while the window was away, and its end.
export const getRuntimeLaunchLogs = () => invoke<string[]>("get_runtime_launch_logs");
export const clearRuntimeLaunchLogs = () => invoke<unknown>("clear_runtime_launch_logs");
// A version tile's picture, fetched by the native side.
export const fetchVersionTileImage = (url: string) => invoke<string>("fetch_version_tile_image", { url });

export const onMinecraftExit = (handler: () => void): Promise<UnlistenFn> => listen("minecraft:exit", () => handler());
export const onMinecraftCrash = (handler: (r: CrashReport) => void): Promise<UnlistenFn> =>
  listen<CrashReport>("minecraft:crash", (e) => handler(e.payload));
export const onLaunchProgress = (handler: (p: LaunchProgress) => void): Promise<UnlistenFn> =>
  listen<LaunchProgress>("launch:progress", (e) => handler(e.payload));
export const onLaunchLog = (handler: (line: string) => void): Promise<UnlistenFn> =>
  listen<string>("launch:log", (e) => handler(e.payload));
export const onModsProgress = (handler: (p: LaunchProgress) => void): Promise<UnlistenFn> =>
  listen<LaunchProgress>("mods:progress", (e) => handler(e.payload));

function isCrashReport(v: unknown): v is CrashReport {
  if (typeof v !== "object" || v === null) return false;
  const r = v as Record<string, unknown>;
  return (
    "message" in r &&
    "logs" in r &&
    "analysis" in r &&
    Array.isArray(r.logs) &&
    typeof r.analysis === "object" &&
    r.analysis !== null
  );
}

function parsed(text: string): CrashReport | null {
  try {
    const v: unknown = JSON.parse(text);
    return isCrashReport(v) ? v : null;
  } catch {
    return null;
  }
}

export function parseCrashReport(error: unknown): CrashReport | null {
  if (isCrashReport(error)) return error;
  if (typeof error === "string") return parsed(error);
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return parsed(message);
  }
  return null;
}
