// Typed calls of the updates: the running version, the offered update per
// channel, the release notes, and the install with its restart. The stable
// channel goes through the updater plug-in (check, download, install); the
// beta channel through the app's own commands.
import { invoke } from "../../bridge/core";
import type { Channel } from "../../bridge/channel";
import type { DownloadEvent } from "./updateLogic";

export const appVersion = () => invoke<string>("plugin:app|version");
export const checkForAppUpdate = (beta: boolean) =>
  invoke<{ version: string; body?: string | null } | null>("check_for_app_update", { beta });
export const fetchUpdateManifest = (beta: boolean) =>
  invoke<{ version: string; notes?: string | null }>("fetch_update_manifest", { beta });
export const installAppUpdate = (beta: boolean) => invoke<unknown>("install_app_update", { beta });

export const updaterCheck = () => invoke<{ version: string; body?: string | null; rid?: number } | null>("plugin:updater|check");
export const updaterDownload = (onEvent: Channel<DownloadEvent>, rid: number) =>
  invoke<number>("plugin:updater|download", { onEvent, rid });
export const updaterInstall = (updateRid: number, bytesRid: number) => invoke<unknown>("plugin:updater|install", { updateRid, bytesRid });
export const restartApp = () => invoke<unknown>("plugin:process|restart");
