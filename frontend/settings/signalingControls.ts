// What the developer settings need of the signaling connection and the ICE
// servers. The social services hand in their own functions; until they are
// mounted, the stored overrides are read and written directly, and a
// reconnect only stores the URL for the next connection.
import { LOCAL_KEYS, localStore, readDeveloperMode, readText, writeText, writeTrimmedOrRemove } from "../lib/storage";
import { WINDOW_EVENTS, dispatchWindowEvent } from "../lib/windowEvents";

export interface SignalingControls {
  defaultSignalingUrl: string;
  isDeveloperMode(): boolean;
  setDeveloperMode(on: boolean): void;
  getSignalingServerUrl(): string;
  setSignalingServerUrl(url: string): void;
  reconnectSignaling(url: string): void | Promise<void>;
  getTurnUrl(): string | null;
  getTurnUsername(): string | null;
  getTurnCredential(): string | null;
  setTurnOverride(url: string, username: string, credential: string): void;
}

function configuredSignalingUrl(): string {
  const e = (globalThis as { __QUORVANE_ENDPOINTS__?: { signaling_url?: string } }).__QUORVANE_ENDPOINTS__;
  return typeof e?.signaling_url === "string" ? e.signaling_url : "";
}

export function storedSignalingControls(): SignalingControls {
  const store = localStore();
  const defaultSignalingUrl = configuredSignalingUrl();
  return {
    defaultSignalingUrl,
    isDeveloperMode: () => readDeveloperMode(store),
    setDeveloperMode: (on) => {
      writeText(store, LOCAL_KEYS.developerMode, on ? "1" : "0");
      dispatchWindowEvent(WINDOW_EVENTS.developerMode, on);
    },
    getSignalingServerUrl: () => readText(store, LOCAL_KEYS.serverUrl) ?? defaultSignalingUrl,
    setSignalingServerUrl: (url) => writeTrimmedOrRemove(store, LOCAL_KEYS.serverUrl, url),
    reconnectSignaling: (url) => writeTrimmedOrRemove(store, LOCAL_KEYS.serverUrl, url),
    getTurnUrl: () => readText(store, LOCAL_KEYS.turnUrl),
    getTurnUsername: () => readText(store, LOCAL_KEYS.turnUsername),
    getTurnCredential: () => readText(store, LOCAL_KEYS.turnCredential),
    setTurnOverride: (url, username, credential) => {
      writeTrimmedOrRemove(store, LOCAL_KEYS.turnUrl, url);
      writeTrimmedOrRemove(store, LOCAL_KEYS.turnUsername, username);
      writeTrimmedOrRemove(store, LOCAL_KEYS.turnCredential, credential);
    },
  };
}
