// Typed calls of the background settings: the default videos' previews and
// posters, and the import and removal of the user's own backgrounds. The
// library's list and the download order are media's (media/mediaApi.ts).
import { invoke } from "../../bridge/core";
import type { SavedBackground } from "./backgroundLogic";

export interface DefaultVideoPreview {
  filename: string;
  label: string;
  poster: string | null;
  is_complete: boolean;
  downloading: boolean;
}

export const listDefaultVideoPreviews = () => invoke<DefaultVideoPreview[]>("list_default_video_previews");
// The poster's path once it is on disk, null while there is none.
export const ensureDefaultVideoPoster = (filename: string) => invoke<string | null>("ensure_default_video_poster", { filename });
export const importBackgroundFromPath = (sourcePath: string) =>
  invoke<SavedBackground & { accent_color: string | null }>("import_background_from_path", { sourcePath });
export const deleteBackground = (path: string) => invoke<unknown>("delete_background", { path });
