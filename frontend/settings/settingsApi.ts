// Typed calls of the settings panel: the undo history of automatic crash
// fixes, and the Java runtime with the JVM arguments of a version. The
// backgrounds (background/backgroundApi.ts) and the updates
// (update/updateApi.ts) have their own, as each loads apart.
import { invoke } from "../bridge/core";
import type { Settings } from "../providers/settingsStore";
import type { JavaInfo } from "./settingsLogic";

export interface UndoEntry {
  id: string;
  summary: string;
  has_destructive_ops: boolean;
}

export interface JvmPreview {
  required_java: number;
  default_jvm_args: string[];
}

export const getCrashFixUndoInfo = () => invoke<{ entries?: UndoEntry[] }>("get_crash_fix_undo_info");
// What an undo gave back, in words, and the values it kept because the player
// changed them after the repair.
export interface UndoOutcome {
  summary: string;
  kept: string[];
}

export const undoCrashFix = (undoId: string) => invoke<UndoOutcome | null>("undo_crash_fix", { undoId });
export const clearCrashFixUndoHistory = () => invoke<unknown>("clear_crash_fix_undo_history");

// `settingsOverride` is the record to judge by (the page's, not yet saved).
export const getJavaRuntimeInfo = (versionId: string, settingsOverride: Settings | null) =>
  invoke<JavaInfo>("get_java_runtime_info", { versionId, settingsOverride });
export const getVersionJvmArgsPreview = (versionId: string) => invoke<JvmPreview>("get_version_jvm_args_preview", { versionId });
