// The rows of the installed mods view: quick rows straight from the pack, and
// detailed rows that add catalogue titles, versions and requirements.
import type { ModCatalog, CatalogProject } from "./catalog";
import { effectiveMods, isLocalSlug, type Modpack } from "./modpacks";

export interface ModRowData {
  slug: string;
  title: string;
  iconUrl: string | null;
  versionLabel: string;
  unavailable: boolean;
  enabled: boolean;
  isLocal: boolean;
  isExplicit: boolean;
  dependencyFor: string[];
  requires: string[];
  versionId: string | null;
  detailsLoading: boolean;
}

export function quickRows(pack: Modpack | null): ModRowData[] {
  return effectiveMods(pack).map((m) => ({
    slug: m.slug,
    title: m.title || m.slug,
    iconUrl: m.icon_url ?? null,
    versionLabel: isLocalSlug(m.slug) ? "Local file" : "—",
    unavailable: false,
    enabled: m.enabled !== false,
    isLocal: isLocalSlug(m.slug),
    isExplicit: true,
    dependencyFor: [],
    requires: [],
    versionId: m.version_id ?? null,
    detailsLoading: false,
  }));
}

export const rowEquals = (a: ModRowData, b: ModRowData): boolean =>
  (Object.keys(a) as (keyof ModRowData)[]).every((k) =>
    Array.isArray(a[k]) ? (a[k] as string[]).join("\u0001") === (b[k] as string[]).join("\u0001") : a[k] === b[k],
  );

export interface DetailInputs {
  pack: Modpack;
  mcVersion: string | null;
  unavailable: ReadonlySet<string>;
  dependencyOf: ReadonlyMap<string, string[]>;
  excluded: ReadonlySet<string>;
}

export async function detailedRows(cat: ModCatalog, d: DetailInputs): Promise<ModRowData[]> {
  const explicit = effectiveMods(d.pack).filter((m) => !d.excluded.has(m.slug));
  const keys = [...new Set([...explicit.map((m) => m.slug), ...d.dependencyOf.keys()])];
  if (keys.length === 0) return [];
  const remote = keys.filter((k) => !isLocalSlug(k));
  const projects = new Map<string, CatalogProject>();
  const know = (list: CatalogProject[]) => list.forEach((p) => (projects.set(p.id, p), projects.set(p.slug, p)));
  know(await cat.getProjects(remote).catch(() => []));
  const overrides = d.pack.dependency_overrides ?? {};
  const info = new Map<string, { number: string; requires: string[] }>();
  await Promise.all(
    remote.map(async (k) => {
      if (!d.mcVersion) return info.set(k, { number: "", requires: [] });
      try {
        const pin = explicit.find((m) => m.slug === k)?.version_id ?? overrides[k] ?? null;
        const v = await cat.resolveProjectVersion(k, d.mcVersion, pin);
        info.set(k, { number: v?.version_number ?? "", requires: v ? await cat.requiredDependencyIds(v) : [] });
      } catch {
        info.set(k, { number: "", requires: [] });
      }
    }),
  );
  const unknown = [...new Set([...info.values()].flatMap((i) => i.requires))].filter((id) => !projects.has(id));
  if (unknown.length > 0) know(await cat.getProjects(unknown).catch(() => []));
  const norm = (k: string) => projects.get(k)?.slug ?? k;
  const titleOfKey = (k: string) => projects.get(k)?.title ?? explicit.find((m) => m.slug === k)?.title ?? k;
  const requiresOf = (...ks: string[]) => {
    for (const k of ks) {
      const i = info.get(k);
      if (i) return i.requires.map(titleOfKey);
    }
    return [];
  };
  const needers = (...ks: string[]) => {
    for (const k of ks) {
      const l = d.dependencyOf.get(k);
      if (l) return l.map(titleOfKey);
    }
    return [];
  };
  const rows: ModRowData[] = explicit.map((m) => {
    const local = isLocalSlug(m.slug);
    const p = projects.get(m.slug);
    return {
      slug: m.slug,
      title: p?.title ?? (m.title || m.slug),
      iconUrl: p?.icon_url ?? m.icon_url ?? null,
      versionLabel: local ? "Local file" : info.get(m.slug)?.number || "—",
      unavailable: d.unavailable.has(m.slug),
      enabled: m.enabled !== false,
      isLocal: local,
      isExplicit: true,
      dependencyFor: local ? [] : needers(m.slug, ...(p ? [p.id] : [])),
      requires: local ? [] : requiresOf(m.slug),
      versionId: m.version_id ?? null,
      detailsLoading: false,
    };
  });
  const explicitSlugs = new Set(rows.map((r) => r.slug));
  const seen = new Set<string>();
  for (const key of d.dependencyOf.keys()) {
    const slug = norm(key);
    if (explicitSlugs.has(slug) || seen.has(slug)) continue;
    seen.add(slug);
    const p = projects.get(key);
    rows.push({
      slug,
      title: p?.title ?? slug,
      iconUrl: p?.icon_url ?? null,
      versionLabel: info.get(key)?.number || info.get(slug)?.number || "—",
      unavailable: d.unavailable.has(key) || d.unavailable.has(slug),
      enabled: true,
      isLocal: false,
      isExplicit: false,
      dependencyFor: needers(key),
      requires: requiresOf(key, slug),
      versionId: overrides[key] ?? overrides[slug] ?? null,
      detailsLoading: false,
    });
  }
  return rows;
}

// Detailed rows count only when they cover exactly the pack's shown mods.
export function coversPack(rows: ModRowData[], pack: Modpack, excluded: ReadonlySet<string>): boolean {
  const want = effectiveMods(pack).filter((m) => !excluded.has(m.slug)).map((m) => m.slug);
  const have = rows.filter((r) => r.isExplicit).map((r) => r.slug);
  return want.length === have.length && want.every((s) => have.includes(s));
}

export function rowLabel(r: ModRowData): { text: string; className: string; title?: string } {
  if (!r.isExplicit && r.dependencyFor.length > 0) {
    const full = `Dependency for ${r.dependencyFor.join(", ")}`;
    return { text: limitLabel("Dependency for ", r.dependencyFor, 28), className: "mod-row__version mod-row__version--dependency", title: full };
  }
  if (r.isExplicit && r.dependencyFor.length > 0) {
    const full = `Required by ${r.dependencyFor.join(", ")}`;
    return { text: limitLabel("Required by ", r.dependencyFor, 22), className: "mod-row__version mod-row__version--dependency", title: full };
  }
  const cls = `mod-row__version${r.enabled ? "" : " mod-row__version--disabled"}`;
  return { text: r.unavailable ? "Not available" : r.enabled ? r.versionLabel : "Disabled", className: cls };
}

export function limitLabel(lead: string, titles: string[], limit: number): string {
  const joined = titles.join(", ");
  return joined.length <= limit ? `${lead}${joined}` : `${lead}${titles.length} mod${titles.length === 1 ? "" : "s"}`;
}
