// The mod catalogue (Modrinth API v2) as the front end reads it: search and
// categories for the browser, project and version lookups behind small
// caches, the choice of a version for a game version, the walk over required
// dependencies that turns a modpack into the files to install, and the
// conflict checks before a mod joins a pack.
//
// A lookup that fails (network, server error, unreadable reply) is kept apart
// from one that answers "nothing": only the second makes a mod unavailable.
// The dependency walk reports failed keys separately so that the preparation
// never mistakes an outage for an empty catalogue.
import { answeredStatus, errorText, reasonText } from "../lib/errorText";
import { withRequestTimeout } from "../lib/requestTimeout";
import { serviceFetch } from "../lib/serviceFetch";

export interface CatalogFile {
  filename: string;
  url: string;
  primary?: boolean;
  hashes?: { sha1?: string; [k: string]: unknown };
}

export interface CatalogDependency {
  project_id?: string | null;
  version_id?: string | null;
  dependency_type: string;
}

export interface CatalogVersion {
  id: string;
  project_id: string;
  version_number: string;
  version_type: string;
  date_published: string;
  files: CatalogFile[];
  dependencies?: CatalogDependency[];
  game_versions?: string[];
  [k: string]: unknown;
}

export interface CatalogProject {
  id: string;
  slug: string;
  title: string;
  icon_url?: string | null;
  body?: string;
  description?: string;
  downloads?: number;
  game_versions?: string[];
  client_side?: string;
  server_side?: string;
  [k: string]: unknown;
}

export interface SearchHit {
  project_id: string;
  slug: string;
  title: string;
  author?: string;
  icon_url?: string | null;
  description?: string;
  [k: string]: unknown;
}

export interface SearchResult {
  hits: SearchHit[];
  total_hits: number;
}

export interface Category {
  name: string;
  project_type: string;
  header?: string;
  icon?: string;
}

export interface ResolvedFile {
  slug: string;
  filename: string;
  url: string;
  sha1: string | null;
}

export interface ModResolution {
  files: ResolvedFile[];
  unavailable: string[];
  dependencyOf: Map<string, string[]>;
  // Keys whose lookup failed: their versions are unknown, not absent.
  failed: { key: string; error: string }[];
}

export interface ConflictEntry {
  slug: string;
  title: string;
}

export interface DependencyVersionConflict {
  projectId: string;
  projectSlug: string;
  projectTitle: string;
  existingRequiredBySlug: string;
  existingRequiredByTitle: string;
  existingVersionId: string;
  existingVersionNumber: string;
  newRequiredBySlug: string;
  newRequiredByTitle: string;
  newVersionId: string;
  newVersionNumber: string;
}

export interface PinnedRequirement {
  projectId: string;
  versionId: string;
  requiredBySlug: string;
}

export interface PackMod {
  slug: string;
  title: string;
  versionId: string | null;
}

export interface SearchOptions {
  query?: string;
  gameVersion?: string | null;
  categories?: string[];
  index?: string;
  limit?: number;
  offset?: number;
}

export class CatalogError extends Error {
  constructor(
    message: string,
    readonly status: number | null,
    // The short cause for the player: the status the catalogue answered, or
    // why it was not reached.
    readonly reason: string = message,
  ) {
    super(message);
    this.name = "CatalogError";
  }
}

// Why a lookup failed, in a few words fit for a screen.
export const failureReason = (e: unknown): string => (e instanceof CatalogError ? e.reason : reasonText(e));

// The catalogue answered that the thing does not exist.
export const isNotFound = (e: unknown): boolean => e instanceof CatalogError && e.status === 404;

const DEPENDENCY_ALIASES: Record<string, string[]> = {
  yet_another_config_lib_v3: ["yacl"],
  yet_another_config_lib_v2: ["yacl"],
  yet_another_config_lib: ["yacl"],
  fabric_api: ["fabric-api"],
  fabric: ["fabric-api"],
  cloth_config: ["cloth-config"],
  modmenu: ["modmenu"],
};

const INCOMPATIBLE_PAIRS: [string, string][] = [
  ["sodium", "vulkanmod"],
  ["iris", "vulkanmod"],
  ["sodium", "optifine"],
  ["iris", "optifine"],
];

export function isKnownIncompatiblePair(a: string, b: string): boolean {
  const x = a.toLowerCase();
  const y = b.toLowerCase();
  if (x === y) return false;
  return INCOMPATIBLE_PAIRS.some(([p, q]) => (p === x && q === y) || (p === y && q === x));
}

// A map in insertion order that forgets its oldest keys past the limit.
class BoundedMap<V> {
  readonly map = new Map<string, V>();
  constructor(private limit: number) {}
  get(k: string): V | undefined {
    return this.map.get(k);
  }
  set(k: string, v: V): void {
    this.map.set(k, v);
    this.trim(this.limit);
  }
  trim(limit: number): void {
    for (const k of this.map.keys()) {
      if (this.map.size <= limit) break;
      this.map.delete(k);
    }
  }
}

export const primaryFile = (v: CatalogVersion | null | undefined): CatalogFile | null =>
  v?.files?.find((f) => f.primary) ?? v?.files?.[0] ?? null;

const byDateDesc = (a: CatalogVersion, b: CatalogVersion): number =>
  (Date.parse(b.date_published) || 0) - (Date.parse(a.date_published) || 0);

const unique = <T,>(xs: Iterable<T>): T[] => [...new Set(xs)];

export const normalizeKey = (s: string): string => s.toLowerCase().replace(/[^a-z0-9]/g, "");
const TRAILING_V = /_v\d+$/;

export interface CatalogDeps {
  fetch: (url: string, init: { signal: AbortSignal }) => Promise<{ ok: boolean; status: number; json(): Promise<unknown> }>;
  apiBase: () => string;
  siteBase: () => string;
}

function endpoint(key: string, fallback: string): string {
  const g = globalThis as unknown as { __QUORVANE_ENDPOINTS__?: Record<string, unknown> };
  const v = g.__QUORVANE_ENDPOINTS__?.[key];
  return (typeof v === "string" && v !== "" ? v : fallback).replace(/\/+$/, "");
}

export const browserCatalogDeps = (): CatalogDeps => ({
  fetch: (url, init) => serviceFetch(url, init),
  apiBase: () => endpoint("modrinth_api_base", "https://api.modrinth.com"),
  siteBase: () => endpoint("modrinth_site_base", "https://modrinth.com"),
});

export class ModCatalog {
  private projects = new BoundedMap<CatalogProject>(48);
  private versionLists = new BoundedMap<CatalogVersion[]>(32);
  private versions = new BoundedMap<CatalogVersion>(64);
  private categories: Promise<Category[]> | null = null;

  constructor(private deps: CatalogDeps) {}

  private api(path: string): string {
    return `${this.deps.apiBase()}/v2${path}`;
  }

  // A request that fails, times out or answers with an unreadable body is a
  // failed lookup without a status; a reply with an error status keeps it.
  async fetchCatalogJson<T>(url: string): Promise<T> {
    let reply: { ok: true; body: unknown } | { ok: false; status: number };
    try {
      reply = await withRequestTimeout(async (signal) => {
        const res = await this.deps.fetch(url, { signal });
        return res.ok ? { ok: true as const, body: await res.json() } : { ok: false as const, status: res.status };
      });
    } catch (e) {
      throw new CatalogError(`Modrinth-Anfrage fehlgeschlagen (${errorText(e)}): ${url}`, null, reasonText(e));
    }
    if (!reply.ok) throw new CatalogError(`Modrinth-Anfrage fehlgeschlagen (${reply.status}): ${url}`, reply.status, answeredStatus(reply.status));
    return reply.body as T;
  }

  getModCategories(): Promise<Category[]> {
    this.categories ??= this.fetchCatalogJson<Category[]>(this.api("/tag/category")).then((list) =>
      (Array.isArray(list) ? list : []).filter((c) => c?.project_type === "mod"),
    );
    return this.categories;
  }

  searchMods(o: SearchOptions): Promise<SearchResult> {
    const facets: string[][] = [["project_type:mod"], ["categories:fabric"]];
    if (o.gameVersion) facets.push([`versions:${o.gameVersion}`]);
    if (o.categories && o.categories.length > 0) facets.push(o.categories.map((c) => `categories:${c}`));
    const p = new URLSearchParams();
    if (o.query) p.set("query", o.query);
    p.set("facets", JSON.stringify(facets));
    p.set("index", o.index ?? "relevance");
    p.set("limit", String(o.limit ?? 30));
    p.set("offset", String(o.offset ?? 0));
    return this.fetchCatalogJson<SearchResult>(this.api(`/search?${p}`));
  }

  private remember(p: CatalogProject): CatalogProject {
    const copy = { ...p, body: "" };
    this.projects.set(copy.id, copy);
    this.projects.set(copy.slug, copy);
    return copy;
  }

  async getProject(key: string): Promise<CatalogProject> {
    const hit = this.projects.get(key);
    if (hit) return hit;
    return this.remember(await this.fetchCatalogJson<CatalogProject>(this.api(`/project/${encodeURIComponent(key)}`)));
  }

  async getProjects(keys: readonly string[]): Promise<CatalogProject[]> {
    const wanted = unique(keys.filter((k) => k));
    const found = new Map<string, CatalogProject>();
    for (const k of wanted) {
      const p = this.projects.get(k);
      if (p) found.set(k, p);
    }
    const missing = wanted.filter((k) => !found.has(k));
    if (missing.length > 0) {
      try {
        const list = await this.fetchCatalogJson<CatalogProject[]>(
          this.api(`/projects?${new URLSearchParams({ ids: JSON.stringify(missing) })}`),
        );
        for (const raw of Array.isArray(list) ? list : []) {
          const p = this.remember(raw);
          for (const k of missing) if (k === p.id || k === p.slug) found.set(k, p);
        }
      } catch {
        // each one on its own below
      }
      for (const k of missing) {
        if (found.has(k)) continue;
        try {
          found.set(k, await this.getProject(k));
        } catch {
          // left out
        }
      }
    }
    return wanted.flatMap((k) => (found.has(k) ? [found.get(k)!] : []));
  }

  async getProjectVersions(project: string, gameVersion?: string | null, loaders: string[] = ["fabric"]): Promise<CatalogVersion[]> {
    const key = `${project}::${gameVersion ?? ""}::${loaders.join(",")}`;
    const hit = this.versionLists.get(key);
    if (hit) return hit;
    const p = new URLSearchParams({ loaders: JSON.stringify(loaders) });
    if (gameVersion) p.set("game_versions", JSON.stringify([gameVersion]));
    const list = await this.fetchCatalogJson<CatalogVersion[]>(this.api(`/project/${encodeURIComponent(project)}/version?${p}`));
    const kept = (Array.isArray(list) ? list : []).slice(0, 40);
    this.versionLists.set(key, kept);
    return kept;
  }

  async pickProjectVersion(project: string, gameVersion?: string | null, loaders: string[] = ["fabric"]): Promise<CatalogVersion | null> {
    const sorted = [...(await this.getProjectVersions(project, gameVersion, loaders))].sort(byDateDesc);
    return sorted.find((v) => v.version_type === "release") ?? sorted[0] ?? null;
  }

  async getVersion(id: string): Promise<CatalogVersion> {
    const hit = this.versions.get(id);
    if (hit) return hit;
    const v = await this.fetchCatalogJson<CatalogVersion>(this.api(`/version/${encodeURIComponent(id)}`));
    this.versions.set(id, v);
    return v;
  }

  async resolveProjectVersion(
    project: string,
    gameVersion: string | null | undefined,
    pin: string | null | undefined,
    loaders: string[] = ["fabric"],
  ): Promise<CatalogVersion | null> {
    if (pin) {
      try {
        return await this.getVersion(pin);
      } catch {
        // a pin that no longer exists follows the newest release
      }
    }
    return this.pickProjectVersion(project, gameVersion, loaders);
  }

  // With `strict`, a failed lookup of a version-only dependency rejects
  // instead of contributing nothing (a missing version still contributes
  // nothing).
  async requiredDependencyIds(version: CatalogVersion, strict = false): Promise<string[]> {
    const ids: string[] = [];
    for (const d of version.dependencies ?? []) {
      if (d.dependency_type !== "required") continue;
      if (d.project_id) ids.push(d.project_id);
      else if (d.version_id) {
        try {
          ids.push((await this.getVersion(d.version_id)).project_id);
        } catch (e) {
          if (strict && !isNotFound(e)) throw e;
        }
      }
    }
    return unique(ids.filter((x) => x));
  }

  async requiredDependencyProjects(slug: string, gameVersion: string | null, pin: string | null): Promise<CatalogProject[]> {
    try {
      const v = await this.resolveProjectVersion(slug, gameVersion, pin);
      if (!v) return [];
      return await this.getProjects(await this.requiredDependencyIds(v));
    } catch {
      return [];
    }
  }

  async resolveModFiles(
    roots: readonly { slug: string; versionId: string | null }[],
    gameVersion: string | null,
    overrides: Record<string, string>,
  ): Promise<ModResolution> {
    const rootSlugs = new Set(roots.map((r) => r.slug));
    const rootPins = new Map<string, string>();
    for (const r of roots) if (r.versionId && !rootPins.has(r.slug)) rootPins.set(r.slug, r.versionId);
    const out: ModResolution = { files: [], unavailable: [], dependencyOf: new Map(), failed: [] };
    const visited = new Set<string>();
    const names = new Set<string>();
    // The project of each file (by index) and the pack's own key of each
    // project the pack lists: a file is known by the pack's key for its
    // project, however the walk reached it first (a dependency comes by its
    // project id, the pack may list the same project by slug).
    const fileProjects: string[] = [];
    const rootKeyOf = new Map<string, string>();
    const note = (key: string, root: string) => {
      if (rootSlugs.has(key)) return;
      const list = out.dependencyOf.get(key) ?? [];
      if (!list.includes(root)) list.push(root);
      out.dependencyOf.set(key, list);
    };
    const visit = async (key: string, root: string): Promise<void> => {
      note(key, root);
      if (visited.has(key)) return;
      visited.add(key);
      const pin = (rootSlugs.has(key) ? rootPins.get(key) : undefined) ?? overrides[key] ?? null;
      let version: CatalogVersion | null;
      let deps: string[];
      try {
        version = await this.resolveProjectVersion(key, gameVersion, pin, ["fabric"]);
        deps = version ? await this.requiredDependencyIds(version, true) : [];
      } catch (e) {
        if (!isNotFound(e)) {
          out.failed.push({ key, error: failureReason(e) });
          return;
        }
        version = null;
        deps = [];
      }
      const file = primaryFile(version);
      if (!version || !file) {
        out.unavailable.push(key);
        return;
      }
      if (rootSlugs.has(key) && version.project_id && !rootKeyOf.has(version.project_id)) rootKeyOf.set(version.project_id, key);
      if (!names.has(file.filename)) {
        names.add(file.filename);
        out.files.push({ slug: key, filename: file.filename, url: file.url, sha1: file.hashes?.sha1 ?? null });
        fileProjects.push(version.project_id);
      }
      for (const id of deps) await visit(id, root);
    };
    for (const r of roots) await visit(r.slug, r.slug);
    out.files.forEach((f, i) => (f.slug = rootKeyOf.get(fileProjects[i]) ?? f.slug));
    return out;
  }

  async findModConflicts(slug: string, gameVersion: string | null, others: readonly string[]): Promise<ConflictEntry[]> {
    const rest = unique(others.filter((o) => o.toLowerCase() !== slug.toLowerCase()));
    if (rest.length === 0) return [];
    const quiet = <T,>(p: Promise<T>): Promise<T | null> => p.catch(() => null);
    const [version, project, fetched] = await Promise.all([
      quiet(this.pickProjectVersion(slug, gameVersion)),
      quiet(this.getProject(slug)),
      quiet(this.getProjects(rest)).then((l) => l ?? []),
    ]);
    const name = project?.slug ?? slug;
    const candidateKeys = new Set([slug.toLowerCase(), name.toLowerCase(), ...(project ? [project.id.toLowerCase()] : [])]);
    const found = new Map<string, ConflictEntry>();
    const add = (s: string, t: string) => void (found.has(s) || found.set(s, { slug: s, title: t }));
    const byKey = new Map<string, CatalogProject>();
    for (const p of fetched) {
      byKey.set(p.slug.toLowerCase(), p);
      byKey.set(p.id.toLowerCase(), p);
    }
    for (const p of fetched) if (isKnownIncompatiblePair(name, p.slug)) add(p.slug, p.title);
    for (const o of rest) if (!byKey.has(o.toLowerCase()) && isKnownIncompatiblePair(name, o)) add(o, o);
    for (const d of version?.dependencies ?? []) {
      if (d.dependency_type !== "incompatible" || !d.project_id) continue;
      const p = fetched.find((x) => x.id === d.project_id);
      if (p) add(p.slug, p.title);
    }
    const otherVersions = await Promise.all(
      rest.map(async (o) => {
        const p = byKey.get(o.toLowerCase());
        if (!p) return null;
        return { p, v: await quiet(this.pickProjectVersion(o, gameVersion)) };
      }),
    );
    for (const ov of otherVersions) {
      if (!ov?.v) continue;
      const hits = (ov.v.dependencies ?? []).some(
        (d) => d.dependency_type === "incompatible" && d.project_id && candidateKeys.has(d.project_id.toLowerCase()),
      );
      if (hits) add(ov.p.slug, ov.p.title);
    }
    return [...found.values()];
  }

  async filterCompatiblePerformanceMods(pack: readonly string[], perf: readonly string[], gameVersion: string | null): Promise<string[]> {
    if (pack.length === 0 || perf.length === 0) return [...perf];
    const keep = await Promise.all(
      perf.map(async (s) => {
        try {
          return (await this.findModConflicts(s, gameVersion, pack)).length === 0;
        } catch {
          return true;
        }
      }),
    );
    return perf.filter((_, i) => keep[i]);
  }

  async requiredPinnedDependencies(slug: string, gameVersion: string | null, pin: string | null): Promise<PinnedRequirement[]> {
    let v: CatalogVersion | null = null;
    try {
      v = await this.resolveProjectVersion(slug, gameVersion, pin);
    } catch {
      return [];
    }
    return (v?.dependencies ?? [])
      .filter((d) => d.dependency_type === "required" && d.project_id && d.version_id)
      .map((d) => ({ projectId: d.project_id!, versionId: d.version_id!, requiredBySlug: slug }));
  }

  private async buildConflict(
    projectId: string,
    existing: PinnedRequirement,
    existingTitle: string,
    fresh: PinnedRequirement,
    freshTitle: string,
  ): Promise<DependencyVersionConflict> {
    const quiet = <T,>(p: Promise<T>): Promise<T | null> => p.catch(() => null);
    const [project, a, b] = await Promise.all([
      quiet(this.getProject(projectId)),
      quiet(this.getVersion(existing.versionId)),
      quiet(this.getVersion(fresh.versionId)),
    ]);
    return {
      projectId,
      projectSlug: project?.slug ?? projectId,
      projectTitle: project?.title ?? projectId,
      existingRequiredBySlug: existing.requiredBySlug,
      existingRequiredByTitle: existingTitle || existing.requiredBySlug,
      existingVersionId: existing.versionId,
      existingVersionNumber: a?.version_number ?? existing.versionId,
      newRequiredBySlug: fresh.requiredBySlug,
      newRequiredByTitle: freshTitle || fresh.requiredBySlug,
      newVersionId: fresh.versionId,
      newVersionNumber: b?.version_number ?? fresh.versionId,
    };
  }

  async findDependencyVersionConflicts(
    slug: string,
    title: string,
    gameVersion: string | null,
    packMods: readonly PackMod[],
    overrides: Record<string, string>,
  ): Promise<DependencyVersionConflict[]> {
    const others = packMods.filter((m) => m.slug.toLowerCase() !== slug.toLowerCase());
    const [mine, theirs] = await Promise.all([
      this.requiredPinnedDependencies(slug, gameVersion, null),
      Promise.all(others.map((m) => this.requiredPinnedDependencies(m.slug, gameVersion, m.versionId))),
    ]);
    if (mine.length === 0) return [];
    const existing = new Map<string, PinnedRequirement>();
    for (const list of theirs) for (const r of list) if (!existing.has(r.projectId)) existing.set(r.projectId, r);
    const titleOf = (s: string) => others.find((m) => m.slug === s)?.title ?? s;
    const seen = new Set<string>();
    const out: DependencyVersionConflict[] = [];
    for (const r of mine) {
      if (seen.has(r.projectId)) continue;
      seen.add(r.projectId);
      const e = existing.get(r.projectId);
      if (!e || e.versionId === r.versionId || overrides[r.projectId] === r.versionId) continue;
      out.push(await this.buildConflict(r.projectId, e, titleOf(e.requiredBySlug), r, title));
    }
    return out;
  }

  async findProjectVersionConflict(
    projectId: string,
    gameVersion: string | null,
    packMods: readonly PackMod[],
    overrides: Record<string, string>,
  ): Promise<DependencyVersionConflict | null> {
    if (projectId in overrides) return null;
    const lists = await Promise.all(packMods.map((m) => this.requiredPinnedDependencies(m.slug, gameVersion, m.versionId)));
    const reqs = lists.flat().filter((r) => r.projectId === projectId);
    const first = reqs[0];
    const other = reqs.find((r) => r.versionId !== first?.versionId);
    if (!first || !other) return null;
    const titleOf = (s: string) => packMods.find((m) => m.slug === s)?.title ?? s;
    return this.buildConflict(projectId, first, titleOf(first.requiredBySlug), other, titleOf(other.requiredBySlug));
  }

  async findDependencyProject(
    depId: string,
    opts: { requiringModId?: string; gameVersion?: string | null } = {},
  ): Promise<CatalogProject | null> {
    const tryGet = async (k: string) => (k ? this.getProject(k).catch(() => null) : null);
    const lower = depId.toLowerCase();
    for (const s of DEPENDENCY_ALIASES[lower] ?? []) {
      const p = await tryGet(s);
      if (p) return p;
    }
    const stem = depId.replace(TRAILING_V, "");
    for (const k of [depId, depId.replace(/_/g, "-"), depId.replace(/_v(\d+)$/, "-v$1"), stem.replace(/_/g, "-")]) {
      const p = await tryGet(k);
      if (p) return p;
    }
    const n = normalizeKey(depId);
    const b = n.replace(/v\d+$/, "");
    const terms = unique(
      [
        depId.replace(/_/g, " ").trim(),
        stem !== depId ? stem.replace(/_/g, " ").trim() : "",
        depId.replace(/_/g, "").length > 3 ? depId.replace(/_/g, "") : "",
        lower.includes("yet_another_config_lib") ? "yacl" : "",
        lower.includes("fabric_api") ? "fabric api" : "",
      ].filter((t) => t),
    );
    const score = (h: SearchHit): number => {
      const s = normalizeKey(h.slug ?? "");
      const t = normalizeKey(h.title ?? "");
      if (s === n || t === n) return 100;
      if (s.includes(n) || n.includes(s)) return 80;
      if (t.includes(b) || b.includes(t)) return 60;
      if (lower.includes("yet_another_config_lib") && h.slug === "yacl") return 95;
      return 0;
    };
    for (const term of terms) {
      let hits: SearchHit[] = [];
      try {
        hits = (await this.searchMods({ query: term, limit: 10 })).hits ?? [];
      } catch {
        continue;
      }
      if (hits.length === 0) continue;
      let best = hits[0];
      let bestScore = -1;
      for (const h of hits) {
        const sc = score(h);
        if (sc > bestScore) [best, bestScore] = [h, sc];
      }
      if (bestScore < 60) best = hits[0];
      const p = await tryGet(best.slug);
      if (p) return p;
    }
    if (opts.requiringModId && opts.gameVersion) {
      let v: CatalogVersion | null = null;
      for (const k of [opts.requiringModId.replace(/_/g, "-"), opts.requiringModId]) {
        v = await this.resolveProjectVersion(k, opts.gameVersion, null).catch(() => null);
        if (v) break;
      }
      if (!v) return null;
      const ids = unique((v.dependencies ?? []).flatMap((d) => (d.project_id ? [d.project_id] : [])));
      const projects = await this.getProjects(ids).catch(() => []);
      const strip = (s: string) => s.replace(/v\d+$/, "");
      const match = projects.find((p) => {
        const s = normalizeKey(p.slug);
        const t = normalizeKey(p.title);
        if (s === n || t === n) return true;
        return [s, t].some((x) => x && (strip(x).includes(b) || b.includes(strip(x))));
      });
      if (match) return match;
      if (lower.includes("yet_another_config_lib")) return projects.find((p) => p.slug === "yacl") ?? null;
    }
    return null;
  }

  modProjectPageUrl(slug: string): string {
    return `${this.deps.siteBase()}/mod/${encodeURIComponent(slug)}`;
  }

  trimCatalogCaches(): void {
    this.projects.trim(8);
    this.versionLists.trim(4);
    this.versions.trim(8);
  }
}

// The one catalogue of the running front end.
let shared: ModCatalog | null = null;
export const catalog = (): ModCatalog => (shared ??= new ModCatalog(browserCatalogDeps()));
export const setCatalogForTests = (c: ModCatalog | null): void => void (shared = c);
