// Every key the front end keeps in the web view's storage, and the only
// readers and writers of it. A missing key, an unreadable storage and a value
// that does not parse all read as absent; no caller fails because of storage.

export const LOCAL_KEYS = {
  presenceRoster: "quorvane_presence_roster_v1",
  serverUrl: "quorvane_server_url",
  signalingUrlProdV1: "quorvane_signaling_url_prod_v1",
  signalingUrlHealed: "quorvane_signaling_url_healed_v2",
  developerMode: "quorvane_developer_mode",
  turnUrl: "quorvane_turn_url",
  turnUsername: "quorvane_turn_username",
  turnCredential: "quorvane_turn_credential",
  versionManifest: "quorvane-version-manifest",
  versionCatalog: "quorvane-version-catalog",
  selectedVersion: "quorvane-selected-version",
  launchEta: "quorvane-launch-eta-v1",
  preparedMods: "quorvane-prepared-mods-v1",
} as const;

export const SESSION_KEYS = {
  pendingWorldOffer: "quorvane_pending_world_offer",
} as const;

export type LocalKey = (typeof LOCAL_KEYS)[keyof typeof LOCAL_KEYS];
export type SessionKey = (typeof SESSION_KEYS)[keyof typeof SESSION_KEYS];
export type StorageKey = LocalKey | SessionKey;

// Storage as the web view offers it; reading the property itself may throw
// when storage is disabled.
export function localStore(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function sessionStore(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

export function readText(store: Storage | null, key: StorageKey): string | null {
  if (!store) return null;
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

export function readJson<T>(store: Storage | null, key: StorageKey): T | null {
  const text = readText(store, key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

export function writeText(store: Storage | null, key: StorageKey, value: string): boolean {
  if (!store) return false;
  try {
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function writeJson(store: Storage | null, key: StorageKey, value: unknown): boolean {
  return writeText(store, key, JSON.stringify(value));
}

export function removeKey(store: Storage | null, key: StorageKey): void {
  try {
    store?.removeItem(key);
  } catch {
    // nothing to do: the key reads as absent either way
  }
}

// For the signaling and TURN keys: the value is trimmed, and an empty value
// removes the key instead of storing an empty text.
export function writeTrimmedOrRemove(store: Storage | null, key: StorageKey, value: string | null | undefined): void {
  const trimmed = (value ?? "").trim();
  if (trimmed === "") removeKey(store, key);
  else writeText(store, key, trimmed);
}

export function readDeveloperMode(store: Storage | null = localStore()): boolean {
  return readText(store, LOCAL_KEYS.developerMode) === "1";
}

// A cached value stamped with `ts` (milliseconds since the epoch) is fresh
// while younger than `maxAgeMs`.
export function isFresh(ts: unknown, maxAgeMs: number, now: number): boolean {
  return typeof ts === "number" && Number.isFinite(ts) && now - ts < maxAgeMs && now >= ts;
}
