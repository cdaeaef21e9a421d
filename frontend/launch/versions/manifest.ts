// The game publisher's version manifest as the page reads it: fetched over
// HTTPS (up to three attempts, each aborted after 30 s), kept in local storage
// for an hour and in memory for the rest of the run; one load under way is
// shared by every caller. While the server cannot be reached, the stored
// copy stands in whatever its age.
import { LOCAL_KEYS, isFresh, localStore, readJson, writeJson } from "../../lib/storage";
import { REQUEST_TIMEOUT_MS, withRequestTimeout } from "../../lib/requestTimeout";
import { serviceFetch, type FetchFn } from "../../lib/serviceFetch";
import { ServiceStatusError } from "../../lib/errorText";

export interface ManifestVersion {
  id: string;
  type: string;
  releaseTime: string;
  [key: string]: unknown;
}

export interface VersionManifest {
  latest: { release: string; snapshot: string };
  versions: ManifestVersion[];
}

export const MANIFEST_PATH = "/mc/game/version_manifest_v2.json";
export const MANIFEST_MAX_AGE_MS = 3_600_000;
export const MANIFEST_ATTEMPT_TIMEOUT_MS = REQUEST_TIMEOUT_MS;
export const LOAD_ATTEMPTS = 3;
export const RETRY_STEP_MS = 400;
const DEFAULT_MANIFEST_BASE = "https://piston-meta.mojang.com";

export function isPlayableVersionType(type: unknown): boolean {
  return type === "release" || type === "snapshot";
}

// The latest release is a release even when the manifest lists it otherwise.
export function normaliseManifest(raw: unknown): VersionManifest | null {
  if (!raw || typeof raw !== "object") return null;
  const m = raw as { latest?: unknown; versions?: unknown };
  if (!Array.isArray(m.versions)) return null;
  const latestRaw = (m.latest && typeof m.latest === "object" ? m.latest : {}) as Record<string, unknown>;
  const latest = {
    release: typeof latestRaw.release === "string" ? latestRaw.release : "",
    snapshot: typeof latestRaw.snapshot === "string" ? latestRaw.snapshot : "",
  };
  const versions: ManifestVersion[] = [];
  for (const v of m.versions) {
    if (!v || typeof v !== "object" || typeof (v as ManifestVersion).id !== "string") continue;
    const entry = v as ManifestVersion;
    const type = typeof entry.type === "string" ? entry.type : "";
    const releaseTime = typeof entry.releaseTime === "string" ? entry.releaseTime : "";
    versions.push({
      ...entry,
      releaseTime,
      type: entry.id === latest.release && type !== "release" ? "release" : type,
    });
  }
  return { latest, versions };
}

export function playableVersions(manifest: VersionManifest): ManifestVersion[] {
  return manifest.versions.filter((v) => isPlayableVersionType(v.type));
}

export function manifestBase(): string {
  const g = globalThis as unknown as { __QUORVANE_ENDPOINTS__?: { version_manifest_base?: unknown } };
  const base = g.__QUORVANE_ENDPOINTS__?.version_manifest_base;
  return (typeof base === "string" && base !== "" ? base : DEFAULT_MANIFEST_BASE).replace(/\/+$/, "");
}

export interface LoaderDeps {
  fetch: FetchFn;
  storage: Storage | null;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  base: () => string;
}

export const browserLoaderDeps = (): LoaderDeps => ({
  fetch: (url, init) => serviceFetch(url, init),
  storage: localStore(),
  now: () => Date.now(),
  sleep: (ms) => new Promise((r) => globalThis.setTimeout(r, ms)),
  base: manifestBase,
});

// Up to three attempts with pauses of 400 and 800 ms; the last failure
// is the result.
export async function withRetries<T>(attempt: () => Promise<T>, deps: Pick<LoaderDeps, "sleep">): Promise<T> {
  let last: unknown;
  for (let n = 1; n <= LOAD_ATTEMPTS; n++) {
    try {
      return await attempt();
    } catch (e) {
      last = e;
      if (n < LOAD_ATTEMPTS) await deps.sleep(n * RETRY_STEP_MS);
    }
  }
  throw last;
}

let memory: VersionManifest | null = null;
let inFlight: Promise<VersionManifest> | null = null;

export function resetManifestMemoryForTests(): void {
  memory = null;
  inFlight = null;
}

function fetchOnce(deps: LoaderDeps): Promise<VersionManifest> {
  return withRequestTimeout(async (signal) => {
    const res = await deps.fetch(`${deps.base()}${MANIFEST_PATH}`, { signal, cache: "no-store" });
    if (!res.ok) throw new ServiceStatusError(`Version manifest konnte nicht geladen werden (${res.status})`, res.status);
    const manifest = normaliseManifest(await res.json());
    if (!manifest) throw new Error("Version manifest konnte nicht geladen werden.");
    return manifest;
  }, MANIFEST_ATTEMPT_TIMEOUT_MS);
}

export function loadVersionManifest(deps: LoaderDeps = browserLoaderDeps()): Promise<VersionManifest> {
  if (memory) return Promise.resolve(memory);
  if (inFlight) return inFlight;
  const stored = readJson<{ manifest?: unknown; ts?: unknown }>(deps.storage, LOCAL_KEYS.versionManifest);
  if (stored && isFresh(stored.ts, MANIFEST_MAX_AGE_MS, deps.now())) {
    const manifest = normaliseManifest(stored.manifest);
    if (manifest) {
      memory = manifest;
      return Promise.resolve(manifest);
    }
  }
  inFlight = (async () => {
    try {
      let manifest: VersionManifest;
      try {
        manifest = await withRetries(() => fetchOnce(deps), deps);
      } catch (e) {
        // The server cannot be reached (a TypeError, as fetch and the
        // time-out raise): the copy kept from the last load, however old,
        // still lists the versions this player has installed, which start
        // from their stored files. It is not taken as fresh: the next load
        // asks the server again. A status or a bad body is not this case.
        const kept = e instanceof TypeError && stored ? normaliseManifest(stored.manifest) : null;
        if (kept) return kept;
        throw e instanceof Error ? e : new Error("Version manifest konnte nicht geladen werden.");
      }
      memory = manifest;
      writeJson(deps.storage, LOCAL_KEYS.versionManifest, { manifest, ts: deps.now() });
      return manifest;
    } finally {
      inFlight = null;
    }
  })();
  return inFlight;
}
