// Modpack records as the native store sends them, and the front end's own
// rules over them: the performance bundle, the effective mod list, the
// readiness key and the fingerprint of what a pack installs.

export type ModpackBase = "sodium" | "vulcan" | "custom";

export interface ModEntry {
  slug: string;
  title: string;
  icon_url?: string | null;
  enabled?: boolean;
  local_file?: string | null;
  version_id?: string | null;
}

export interface Modpack {
  id: string;
  name: string;
  base: ModpackBase | string;
  performance_enabled: boolean;
  mods: ModEntry[];
  dependency_overrides?: Record<string, string>;
}

export interface ModsStore {
  modpacks: Modpack[];
  active_modpack_id?: string | null;
}

export const KEVOUI_SLUG = "kevoui";

export const PERFORMANCE_BUNDLE: readonly ModEntry[] = Object.freeze(
  (
    [
      ["lithium", "Lithium"],
      ["ferrite-core", "FerriteCore"],
      ["modernfix", "ModernFix"],
      ["entityculling", "EntityCulling"],
      ["krypton", "Krypton"],
      ["immediatelyfast", "ImmediatelyFast"],
      ["c2me-fabric", "C2ME"],
    ] as const
  ).map(([slug, title]) => Object.freeze({ slug, title, icon_url: null, enabled: true, local_file: null })),
);

export const BASE_COLOURS: Record<string, string> = {
  sodium: "125, 216, 92",
  vulcan: "255, 92, 92",
  custom: "224, 228, 236",
};
export const baseColour = (base: string | undefined): string => BASE_COLOURS[base ?? "custom"] ?? BASE_COLOURS.custom;

export const isLocalSlug = (slug: string): boolean => slug.startsWith("local:");
export const isStagedSlug = (slug: string): boolean => slug.startsWith("local:staged:");
export const isLocalEntry = (m: ModEntry): boolean => isLocalSlug(m.slug);
export const isEnabled = (m: ModEntry): boolean => m.enabled !== false;

export function effectiveMods(pack: Modpack | null | undefined): ModEntry[] {
  if (!pack) return [];
  if (!pack.performance_enabled) return pack.mods;
  const own = new Set(pack.mods.map((m) => m.slug));
  return [...pack.mods, ...PERFORMANCE_BUNDLE.filter((m) => !own.has(m.slug))];
}

export const isBundleSlug = (pack: Modpack, slug: string): boolean =>
  pack.performance_enabled && !pack.mods.some((m) => m.slug === slug) && PERFORMANCE_BUNDLE.some((m) => m.slug === slug);

export const readinessKey = (packId: string | null | undefined, mcVersion: string | null | undefined): string =>
  `${packId ?? ""}:${mcVersion ?? "vanilla"}`;

export function packFingerprint(pack: Modpack | null | undefined): string {
  if (!pack) return "";
  const mods = pack.mods
    .map((m) => [m.slug, isEnabled(m), m.version_id ?? "", m.local_file ?? ""].join(":"))
    .join(";");
  const overrides = Object.entries(pack.dependency_overrides ?? {})
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([k, v]) => `${k}=${v}`)
    .join(";");
  return [pack.id, pack.base, pack.performance_enabled, mods, overrides].join("|");
}

export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? "" : "s"}`;
