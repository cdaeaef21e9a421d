// The one WebSocket to the signaling server: which server it dials, the
// login with the session-service proof, reconnection with back-off, the
// periodic status check and the frame format. It knows no feature: inbound
// frames, the roster and the world session are reached through the hooks
// that the router sets (see SocketHooks).
import { deps, isObject, redactFrameText, type SocketLike } from "../core/deps";
import { S, isSocketOpen, socketStateText, type SignalingFrame } from "../core/state";
import { LOCAL_KEYS, readText, removeKey, writeText } from "../../lib/storage";
import { dispatchWindowEvent, WINDOW_EVENTS, type SignalingConnectionState } from "../../lib/windowEvents";
import { worldInviteLog } from "../core/diag";
import { errorText } from "../../lib/errorText";

export const DEFAULT_AUTH_FAILED = "Signaling authentication failed — please sign in again";
const STATUS_CHECK_MS = 20000;

// What the socket asks of the features, in the order it always has: the
// router sets these when it loads; until then they do nothing.
export interface SocketHooks {
  // Starts the social services once (registrations, stored state).
  init(): Promise<void>;
  // Handles one inbound frame.
  frame(text: string): Promise<void>;
  // Attaches the presence roster to the connection.
  attach(): void;
  // The roster no longer follows the server.
  unsynced(reason: string): void;
  // Everything that follows the login frame.
  loggedIn(): Promise<void>;
  // The connection dropped: the world session ends (keeping a pending
  // invite when asked) and friends read as offline but the one kept.
  closed(keepInvite: boolean, keepName: string): void;
  // The network is shut down for good.
  shutdown(reason: string): void;
  // The invite state for the log lines.
  snapshot(): string;
}

const NO_HOOKS: SocketHooks = {
  init: () => Promise.resolve(),
  frame: () => Promise.resolve(),
  attach: () => {},
  unsynced: () => {},
  loggedIn: () => Promise.resolve(),
  closed: () => {},
  shutdown: () => {},
  snapshot: () => "",
};

let hooks: SocketHooks = NO_HOOKS;

export function setSocketHooks(h: SocketHooks): void {
  hooks = h;
}

// ---- settings of the connection ----

function persist(key: typeof LOCAL_KEYS.serverUrl | typeof LOCAL_KEYS.developerMode, value: string): void {
  const store = deps().local();
  const v = value.trim();
  if (!v) {
    removeKey(store, key);
    return;
  }
  if (!writeText(store, key, v)) console.warn(`Failed to persist ${key}:`, "storage unavailable");
}

const BUILT_IN_SIGNALING_URL = "wss://signal.quorvane.example";

// The deployment's server as it stands at this start; the stored URL only
// ever holds an address the player typed over it.
export function defaultSignalingUrl(): string {
  return (deps().endpoints().signaling_url ?? "").trim() || BUILT_IN_SIGNALING_URL;
}

const sameUrl = (a: string, b: string): boolean => {
  try {
    return new URL(a.trim()).href === new URL(b.trim()).href;
  } catch {
    return a.trim() === b.trim();
  }
};

// Older builds copied the default address into the stored URL once per
// profile (flagged by "signalingUrlProdV1"), so the profile kept dialling it
// after the default moved. Once per profile, such a copy is dropped: a stored
// URL equal to a default the copy could have taken, or one stored while
// developer mode, the only way to type an address, was never switched.
// Anything else was typed by the player and stays.
function healSignalingUrl(): void {
  const store = deps().local();
  if (!store || readText(store, LOCAL_KEYS.signalingUrlHealed) === "1") return;
  const stored = (readText(store, LOCAL_KEYS.serverUrl) ?? "").trim();
  if (stored && readText(store, LOCAL_KEYS.signalingUrlProdV1) === "1") {
    const neverTyped = readText(store, LOCAL_KEYS.developerMode) === null;
    const aDefault = [BUILT_IN_SIGNALING_URL, defaultSignalingUrl()].some((d) => sameUrl(stored, d));
    if (neverTyped || aDefault) {
      console.log(`[Signaling] Dropping the stored signaling server URL "${stored}" an older build copied from the default`);
      removeKey(store, LOCAL_KEYS.serverUrl);
    }
  }
  if (!writeText(store, LOCAL_KEYS.signalingUrlHealed, "1")) console.warn("Failed to persist signaling URL heal:", "storage unavailable");
}

// Why a text cannot be dialled as the signaling server, or null when it can
// (an empty text can too: it means the default server). The page's WebSocket
// throws at once for anything but a parseable ws:/wss: URL without a
// fragment, so nothing else is stored or dialled.
export function signalingUrlError(text: string): string | null {
  const t = (text ?? "").trim();
  if (!t) return null;
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return "Not a valid URL — use ws://host:port or wss://host";
  }
  if (url.protocol !== "ws:" && url.protocol !== "wss:") return "The signaling server URL must start with ws:// or wss://";
  if (!url.hostname) return "The signaling server URL needs a host";
  if (url.hash || t.includes("#")) return "The signaling server URL cannot contain a # fragment";
  return null;
}

// The address the player typed, or "" when the default applies. A value that
// cannot be dialled (left by an older build, which stored every keystroke) is
// removed, so the connection and the settings field fall back to the default.
export function getSignalingServerOverride(): string {
  healSignalingUrl();
  const store = deps().local();
  const stored = (readText(store, LOCAL_KEYS.serverUrl) ?? "").trim();
  const error = signalingUrlError(stored);
  if (error) {
    console.warn(`[Signaling] Ignoring stored signaling server URL "${stored}": ${error} — using the default`);
    removeKey(store, LOCAL_KEYS.serverUrl);
    return "";
  }
  return stored;
}

// The URL to dial: the player's address, or the default as it stands now.
export function getSignalingServerUrl(): string {
  return getSignalingServerOverride() || defaultSignalingUrl();
}

// Stores the player's address for the next connection; an empty text removes
// it (the default applies). A URL that cannot be dialled is not stored
// (answers false).
export function setSignalingServerUrl(url: string): boolean {
  healSignalingUrl();
  const error = signalingUrlError(url ?? "");
  if (error) {
    console.warn(`[Signaling] Not storing signaling server URL "${(url ?? "").trim()}": ${error}`);
    return false;
  }
  persist(LOCAL_KEYS.serverUrl, url ?? "");
  return true;
}
export const isDeveloperMode = (): boolean => readText(deps().local(), LOCAL_KEYS.developerMode) === "1";
export function setDeveloperMode(on: boolean): void {
  persist(LOCAL_KEYS.developerMode, on ? "1" : "0");
  dispatchWindowEvent(WINDOW_EVENTS.developerMode, on, deps().window ?? undefined);
}

// ---- connection state ----

export function getConnectionState(): SignalingConnectionState {
  if (!deps().online()) return "offline";
  return isSocketOpen() ? "connected" : "disconnected";
}

export function connectionProblemText(state: SignalingConnectionState = getConnectionState()): string | null {
  if (state === "offline") return "No internet connection. Check your network and try again.";
  if (state === "disconnected") return "Backend is currently unavailable";
  return null;
}

export const isSignalingOpen = isSocketOpen;
export const getSignalingIdentity = (): string => S.identity;

export function publishConnectionState(): void {
  const state = getConnectionState();
  if (state === S.lastConnectionState) return;
  S.lastConnectionState = state;
  dispatchWindowEvent(WINDOW_EVENTS.signalingConnection, state, deps().window ?? undefined);
}

// ---- sending ----

export function sendSignal(frame: SignalingFrame): boolean {
  const text = JSON.stringify({ sender: frame.sender, receiver: frame.receiver, msg_type: frame.msg_type, payload: frame.payload });
  if (!isSocketOpen()) {
    console.warn("Signaling WebSocket not open — message not sent:", redactFrameText(text));
    return false;
  }
  S.socket!.send(text);
  console.log("Signaling message sent:", redactFrameText(text));
  return true;
}

export function sendToPeer(receiver: string, msgType: string, payload: string): boolean {
  if (!S.identity) throw new Error("Not signed in — cannot use friends signaling without a Minecraft account");
  return sendSignal({ sender: S.identity, receiver, msg_type: msgType, payload });
}

export function sendServerCommand(msgType: string, object: unknown): boolean {
  if (!S.identity) {
    console.warn("[Chat] Cannot send chat command before sign-in");
    return false;
  }
  return sendSignal({ sender: S.identity, receiver: "server", msg_type: msgType, payload: JSON.stringify(object) });
}

export function sendStatusCheck(): boolean {
  if (!S.identity) {
    console.log("[Diagnose] Cannot status-check — no identity yet");
    return false;
  }
  if (!isSocketOpen()) {
    console.log("[Diagnose] Cannot status-check — WebSocket not open");
    return false;
  }
  return sendSignal({ sender: S.identity, receiver: "server", msg_type: "status-check", payload: "" });
}

// ---- socket lifecycle ----

function stopStatusCheck(): void {
  if (S.statusInterval !== null) deps().timers.clearInterval(S.statusInterval);
  S.statusInterval = null;
}

function startStatusCheck(socket: NonNullable<typeof S.socket>): void {
  stopStatusCheck();
  const t = deps().timers;
  const handle = t.setInterval(() => {
    if (S.socket !== socket || !isSocketOpen()) {
      t.clearInterval(handle);
      if (S.statusInterval === handle) S.statusInterval = null;
      return;
    }
    sendStatusCheck();
  }, STATUS_CHECK_MS);
  S.statusInterval = handle;
}

function cancelReconnect(): void {
  if (S.reconnectTimer !== null) deps().timers.clearTimeout(S.reconnectTimer);
  S.reconnectTimer = null;
}

// Closes a socket this module no longer wants: its handlers go first, so
// nothing it reports later reaches the module.
function closeQuietly(socket: NonNullable<typeof S.socket>): void {
  socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
  S.intentionalClose = true;
  try {
    socket.close();
  } catch {
    // already closed
  } finally {
    S.intentionalClose = false;
  }
}

// Connects (see the module's header) and answers the socket, or null when
// the page refused to open one: that counts as a failed connection, logged
// with the reason and retried with the usual back-off, never as an exception
// (a throw here would reach the effect that connects and unmount the page).
export function connectSignaling(force = false): SocketLike | null {
  void hooks.init();
  hooks.attach();
  const existing = S.socket;
  if (!force && existing && (existing.readyState === 0 || existing.readyState === 1)) return existing;
  if (existing) {
    S.socket = null;
    stopStatusCheck();
    hooks.unsynced("replacing signaling socket");
    closeQuietly(existing);
    publishConnectionState();
  }
  const url = getSignalingServerUrl();
  let socket: SocketLike;
  try {
    socket = deps().createSocket(url);
  } catch (e) {
    worldInviteLog("ERROR", "signaling", `WebSocket could not be opened → ${url}: ${errorText(e)}`);
    publishConnectionState();
    scheduleReconnect();
    return null;
  }
  S.socket = socket;
  publishConnectionState();
  socket.onopen = () => {
    worldInviteLog("INFO", "signaling", `WS connected → ${url}`);
    // The back-off starts over only once a login goes through (see
    // loginSignaling): a socket that opens but whose login fails every time
    // keeps backing off.
    S.networkDisabled = false;
    startStatusCheck(socket);
    publishConnectionState();
    void loginSignaling();
  };
  socket.onmessage = (ev) => {
    const text = typeof ev.data === "string" ? ev.data : String(ev.data);
    try {
      const f = JSON.parse(text);
      if (isObject(f) && f.msg_type !== "status-check-reply") {
        const len = typeof f.payload === "string" ? f.payload.length : 0;
        worldInviteLog("DEBUG", "signaling", `← ${f.msg_type} from=${f.sender || "?"} to=${f.receiver || "?"} payloadBytes=${len}`);
      }
    } catch {
      worldInviteLog("DEBUG", "signaling", `← non-JSON bytes=${text.length}`);
    }
    hooks.frame(text).catch((e) =>
      worldInviteLog("ERROR", "signaling", `message handling failed: ${errorText(e)}`),
    );
  };
  socket.onerror = () => {
    worldInviteLog("ERROR", "signaling", "WebSocket error event", hooks.snapshot());
    publishConnectionState();
  };
  socket.onclose = () => {
    stopStatusCheck();
    const intentional = S.intentionalClose;
    worldInviteLog("WARN", "signaling", `WebSocket closed intentional=${intentional}`, hooks.snapshot());
    if (S.socket === socket) S.socket = null;
    hooks.unsynced("websocket closed");
    publishConnectionState();
    if (intentional) return;
    S.signalingDrops += 1;
    const keepInvite = S.pendingOffer !== null && S.role !== "host";
    const keepName = keepInvite ? S.peer || S.pendingOffer?.sender || "" : "";
    worldInviteLog("INFO", "signaling", `onclose keepInvite=${keepInvite} keepName=${keepName || "(none)"}`);
    hooks.closed(keepInvite, keepName);
    scheduleReconnect();
  };
  return socket;
}

// Throws at once, before anything changes, when the URL cannot be dialled.
export function reconnectSignaling(url?: string): SocketLike | null {
  if (url !== undefined) {
    const error = signalingUrlError(url);
    if (error) throw new Error(error);
    setSignalingServerUrl(url);
  }
  S.networkDisabled = false;
  S.reconnectAttempts = 0;
  cancelReconnect();
  const old = S.socket;
  if (old) {
    S.socket = null;
    stopStatusCheck();
    closeQuietly(old);
  }
  return connectSignaling(true);
}

export function abortSignalingSocket(reason: string, reconnect = true): void {
  console.error("[Signaling Auth] Aborting WebSocket:", reason, { wantReconnect: reconnect });
  hooks.unsynced(`socket abort: ${reason}`);
  stopStatusCheck();
  const old = S.socket;
  if (old) {
    S.socket = null;
    closeQuietly(old);
  }
  publishConnectionState();
  if (reconnect) scheduleReconnect();
}

export function reconnectDelay(attempts: number): number {
  return Math.min(30000, 1000 * 2 ** Math.min(attempts, 5));
}

export function scheduleReconnect(): void {
  if (S.networkDisabled) {
    worldInviteLog("DEBUG", "signaling", "reconnect skipped — disabled (auth shutdown)");
    return;
  }
  if (!S.identity) {
    worldInviteLog("DEBUG", "signaling", "reconnect skipped — no identity yet");
    return;
  }
  if (S.reconnectTimer !== null) return;
  const wait = reconnectDelay(S.reconnectAttempts);
  S.reconnectAttempts += 1;
  const n = S.reconnectAttempts;
  worldInviteLog("INFO", "signaling", `Scheduling reconnect #${n} in ${wait}ms`);
  S.reconnectTimer = deps().timers.setTimeout(() => {
    S.reconnectTimer = null;
    if (S.networkDisabled || !S.identity) return;
    if (S.socket && (S.socket.readyState === 0 || S.socket.readyState === 1)) return;
    worldInviteLog("INFO", "signaling", `Reconnect attempt #${n}`);
    connectSignaling(true);
  }, wait);
}

export function shutdownSignaling(reason: string): void {
  console.error("[Signaling] Shutting down network:", reason);
  S.networkDisabled = true;
  stopStatusCheck();
  cancelReconnect();
  abortSignalingSocket(reason, false);
  hooks.shutdown(reason);
  dispatchWindowEvent(WINDOW_EVENTS.signalingAuthFailed, { reason, payload: reason }, deps().window ?? undefined);
}

export function setSignalingIdentity(name: string | null | undefined): void {
  const next = (name ?? "").trim();
  // After a rejected login the same name signing in again must reconnect.
  if (next === S.identity && !(next && S.networkDisabled)) return;
  S.identity = next;
  console.log("Signaling identity set to:", next || "(none)");
  if (!next) {
    // Signed out: nothing more goes out under the old name.
    cancelReconnect();
    const old = S.socket;
    if (old) {
      S.socket = null;
      stopStatusCheck();
      hooks.unsynced("signed out");
      closeQuietly(old);
      publishConnectionState();
    }
    return;
  }
  S.networkDisabled = false;
  const s = S.socket;
  if (!s || s.readyState >= 2) connectSignaling(true);
  else if (s.readyState === 1) void loginSignaling();
}

export async function loginSignaling(): Promise<void> {
  if (!S.identity) {
    console.log("Signaling: waiting for Minecraft account before login");
    return;
  }
  if (!isSocketOpen()) {
    console.warn("[Signaling Auth] WebSocket not open — login skipped");
    return;
  }
  const socket = S.socket;
  let proof: { username?: string; server_id?: string };
  try {
    proof = await deps().invoke<{ username?: string; server_id?: string }>("prepare_signaling_login");
  } catch (e) {
    console.error("[Signaling Auth] Mojang join failed:", e);
    worldInviteLog("WARN", "signaling", `Mojang join failed — will retry WS: ${errorText(e)}`);
    abortSignalingSocket(errorText(e));
    return;
  }
  // The socket this login was for has gone meanwhile.
  if (S.socket !== socket || !isSocketOpen()) return;
  const username = typeof proof?.username === "string" ? proof.username.trim() : "";
  if (username) S.identity = username;
  const serverId = typeof proof?.server_id === "string" ? proof.server_id : "";
  if (!serverId) {
    console.error("[Signaling Auth] Empty server_id from prepare_signaling_login");
    abortSignalingSocket("empty server_id");
    return;
  }
  console.log("[Signaling Auth] Mojang join OK — sending WS login with serverId");
  if (sendSignal({ sender: S.identity, receiver: "server", msg_type: "login", payload: JSON.stringify({ username: S.identity, serverId }) })) S.reconnectAttempts = 0;
  await hooks.loggedIn();
}

// ---- back online ----

// The window came back online or into view: a dropped socket reconnects, an
// open one is checked.
export function nudge(): void {
  publishConnectionState();
  if (!S.identity || S.networkDisabled) return;
  const s = S.socket;
  if (!s || s.readyState >= 2) {
    worldInviteLog("INFO", "signaling", "nudge reconnect (online/visibility)");
    connectSignaling(true);
  } else if (s.readyState === 1) sendStatusCheck();
}

export { socketStateText };
