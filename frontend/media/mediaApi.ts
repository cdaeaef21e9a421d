// Typed calls of the background media: the default videos and their
// downloads, the user's background library, playable sources for videos and
// pictures, and the accent colours read from them.
import { invoke } from "../bridge/core";
import type { DefaultVideo } from "./defaultVideos";

export interface DefaultVideoSrcReply {
  src?: string;
  is_local?: boolean;
  is_complete?: boolean;
  proxy_pending?: boolean;
  poster?: string | null;
  is_hls?: boolean;
}

export const listDefaultVideos = () => invoke<DefaultVideo[]>("list_default_videos");
// Moves the video's download to the front of the queue.
export const prioritizeDefaultVideoDownload = (filename: string) => invoke<unknown>("prioritize_default_video_download", { filename });
export const listDefaultVideoDownloadStates = () =>
  invoke<{ filename?: string; status?: string }[]>("list_default_video_download_states");
export const resolveDefaultVideoSrc = (filename: string, prepareProxy: boolean) =>
  invoke<DefaultVideoSrcReply>("resolve_default_video_src", { filename, prepareProxy });

// The library of the user's own backgrounds; entries carry more than the path.
export const listBackgrounds = <T extends { path: string } = { path: string }>() => invoke<T[]>("list_backgrounds");
export const resolvePlaybackVideoSrc = (path: string, prepareProxy: boolean) =>
  invoke<{ src?: string }>("resolve_playback_video_src", { path, prepareProxy });
export const resolvePlaybackImageSrc = (path: string, kind: "thumb" | "display") =>
  invoke<{ src?: string }>("resolve_playback_image_src", { path, kind });

export const extractBackgroundAccent = (path: string) => invoke<string | null>("extract_background_accent", { path });
export const extractDefaultVideoAccent = (filename: string) =>
  invoke<string | null>("extract_default_video_accent", { filename });
