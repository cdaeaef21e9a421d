// Typed calls of the settings page: the background library and the default
// videos' previews, the undo history of automatic crash fixes, and the Java
// runtime with the JVM arguments of a version. The background list and the
// download order are media's (media/mediaApi.ts); the updates have their own
// (update/updateApi.ts), as the update notifier loads apart from this page.
import { invoke } from "../bridge/core";
import type { Settings } from "../providers/settingsStore";
import type { SavedBackground } from "./background/backgroundLogic";
import type { JavaInfo } from "./settingsLogic";

export interface DefaultVideoPreview {
  filename: string;
  label: string;
  poster: string | null;
  is_complete: boolean;
  downloading: boolean;
}

export interface UndoEntry {
  id: string;
  summary: string;
  has_destructive_ops: boolean;
}

export interface JvmPreview {
  required_java: number;
  default_jvm_args: string[];
}

export const listDefaultVideoPreviews = () => invoke<DefaultVideoPreview[]>("list_default_video_previews");
// The poster's path once it is on disk, null while there is none.
export const ensureDefaultVideoPoster = (filename: string) => invoke<string | null>("ensure_default_video_poster", { filename });
export const importBackgroundFromPath = (sourcePath: string) =>
  invoke<SavedBackground & { accent_color: string | null }>("import_background_from_path", { sourcePath });
export const deleteBackground = (path: string) => invoke<unknown>("delete_background", { path });

export const getCrashFixUndoInfo = () => invoke<{ entries?: UndoEntry[] }>("get_crash_fix_undo_info");
export const undoCrashFix = (undoId: string) => invoke<unknown>("undo_crash_fix", { undoId });
export const clearCrashFixUndoHistory = () => invoke<unknown>("clear_crash_fix_undo_history");

// `settingsOverride` is the record to judge by (the page's, not yet saved).
export const getJavaRuntimeInfo = (versionId: string, settingsOverride: Settings | null) =>
  invoke<JavaInfo>("get_java_runtime_info", { versionId, settingsOverride });
export const getVersionJvmArgsPreview = (versionId: string) => invoke<JvmPreview>("get_version_jvm_args_preview", { versionId });
