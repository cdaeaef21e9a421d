// The maker's version catalogue (titles, kinds and artwork per version key),
// read through the native side and kept for six hours, and the rule that
// gives every manifest version its entry.
import { invoke } from "../../bridge/core";
import { LOCAL_KEYS, isFresh, localStore, readJson, writeJson } from "../../lib/storage";
import { withRetries, type ManifestVersion } from "./manifest";

export interface CatalogEntry {
  title: string;
  type: string;
  image_url: string;
}

export type VersionCatalog = Record<string, CatalogEntry>;

export const CATALOG_MAX_AGE_MS = 21_600_000;

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

const trimmed = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

export function normaliseCatalog(raw: unknown): VersionCatalog {
  const out: VersionCatalog = {};
  if (!isPlainObject(raw)) return out;
  for (const [key, value] of Object.entries(raw)) {
    if (key.trim() === "" || !isPlainObject(value)) continue;
    const entry = { title: trimmed(value.title), type: trimmed(value.type), image_url: trimmed(value.image_url) };
    if (entry.title === "" && entry.type === "" && entry.image_url === "") continue;
    out[key] = entry;
  }
  return out;
}

export interface CatalogDeps {
  invoke<T>(cmd: string): Promise<T>;
  storage: Storage | null;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
}

let memory: VersionCatalog | null = null;
let inFlight: Promise<VersionCatalog> | null = null;

export function resetCatalogMemoryForTests(): void {
  memory = null;
  inFlight = null;
}

export function browserCatalogDeps(): CatalogDeps {
  return {
    invoke: (cmd) => invoke(cmd),
    storage: localStore(),
    now: () => Date.now(),
    sleep: (ms) => new Promise((r) => globalThis.setTimeout(r, ms)),
  };
}

export async function loadVersionCatalog(given?: CatalogDeps): Promise<VersionCatalog> {
  if (memory) return memory;
  if (inFlight) return inFlight;
  const deps = given ?? browserCatalogDeps();
  const stored = readJson<{ catalog?: unknown; ts?: unknown }>(deps.storage, LOCAL_KEYS.versionCatalog);
  if (stored && isFresh(stored.ts, CATALOG_MAX_AGE_MS, deps.now())) {
    const catalog = normaliseCatalog(stored.catalog);
    if (Object.keys(catalog).length > 0) {
      memory = catalog;
      return catalog;
    }
  }
  inFlight = (async () => {
    try {
      const catalog = await withRetries(
        async () => normaliseCatalog(await deps.invoke<unknown>("fetch_minecraft_version_catalog")),
        deps,
      ).catch(() => {
        throw new Error("Version catalog konnte nicht geladen werden.");
      });
      memory = catalog;
      writeJson(deps.storage, LOCAL_KEYS.versionCatalog, { catalog, ts: deps.now() });
      return catalog;
    } finally {
      inFlight = null;
    }
  })();
  return inFlight;
}

const timeOf = (v: ManifestVersion): number => {
  const t = Date.parse(v.releaseTime);
  return Number.isFinite(t) ? t : NaN;
};

// Direct matches (exact id ignoring case, else the longest key the id starts
// with followed by "." or "-"), then inheritance from the next newer matched
// non-April-fools version, then an unmatched upcoming release for versions
// newer than every matched one.
export function mapCatalogEntries(versions: readonly ManifestVersion[], catalog: VersionCatalog): Map<string, CatalogEntry> {
  const out = new Map<string, CatalogEntry>();
  const keys = Object.keys(catalog);
  if (keys.length === 0 || versions.length === 0) return out;
  const byLength = [...keys].sort((a, b) => b.length - a.length);
  const used = new Set<string>();
  const direct = new Set<string>();
  for (const v of versions) {
    const id = v.id.toLowerCase();
    let key = keys.find((k) => k.toLowerCase() === id);
    if (key === undefined) {
      key = byLength.find((k) => {
        const lk = k.toLowerCase();
        return id.startsWith(lk) && (id[lk.length] === "." || id[lk.length] === "-");
      });
    }
    if (key !== undefined) {
      out.set(v.id, catalog[key]);
      used.add(key);
      direct.add(v.id);
    }
  }

  const newestFirst = [...versions].sort((a, b) => {
    const ta = timeOf(a);
    const tb = timeOf(b);
    if (Number.isNaN(ta) && Number.isNaN(tb)) return 0;
    if (Number.isNaN(ta)) return 1;
    if (Number.isNaN(tb)) return -1;
    return tb - ta;
  });
  let source: CatalogEntry | null = null;
  for (const v of newestFirst) {
    const entry = out.get(v.id);
    if (direct.has(v.id) && entry) {
      if (entry.type !== "april_fools") source = entry;
    } else if (!entry && source) {
      out.set(v.id, source);
    }
  }

  const upcoming = keys.find((k) => catalog[k].type === "release" && !used.has(k));
  if (upcoming !== undefined) {
    let newest = -Infinity;
    for (const v of versions) {
      const t = timeOf(v);
      if (out.has(v.id) && !Number.isNaN(t) && t > newest) newest = t;
    }
    for (const v of versions) {
      const t = timeOf(v);
      if (!out.has(v.id) && !Number.isNaN(t) && t > newest) out.set(v.id, catalog[upcoming]);
    }
  }
  return out;
}
