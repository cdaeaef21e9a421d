// The maker's mod blacklist: pairs of mods that break each other at given
// versions, each naming which of the two to move to which version. Before a
// launch the pairs that match the active pack's installed versions become
// version pins in the pack.
import type { ModCatalog } from "./catalog";
import { effectiveMods, isEnabled, isLocalEntry, type Modpack } from "./modpacks";

export interface IncompatiblePair {
  mod_a: string;
  version_a: string;
  mod_b: string;
  version_b: string;
  action: string;
  target_version: string;
}

export interface ModBlacklist {
  minecraft_version: string;
  incompatible_pairs?: IncompatiblePair[] | null;
}

export interface BlacklistPin {
  slug: string;
  versionId: string;
}

export interface BlacklistLog {
  log(...args: unknown[]): void;
  warn(...args: unknown[]): void;
}

const SEPARATORS = "+-_.";

export function versionMatches(installed: string | null | undefined, listed: string | null | undefined): boolean {
  const a = (installed ?? "").trim();
  const b = (listed ?? "").trim();
  if (!a || !b) return false;
  if (a === b || a.startsWith(`${b}+`) || a.startsWith(`${b}-`)) return true;
  for (let i = a.indexOf(b); i >= 0; i = a.indexOf(b, i + 1)) {
    const before = i === 0 || SEPARATORS.includes(a[i - 1]);
    const end = i + b.length;
    const after = end === a.length || SEPARATORS.includes(a[end]);
    if (before && after) return true;
  }
  return false;
}

const PICKS_A = new Set(["FORCE_DOWNGRADE_A", "FORCE_UPGRADE_A"]);
const PICKS_B = new Set(["FORCE_DOWNGRADE_B", "FORCE_UPGRADE_B"]);

const isText = (v: unknown): v is string => typeof v === "string";

export async function resolveBlacklistPins(
  blacklist: ModBlacklist,
  gameVersion: string,
  pack: Modpack,
  catalog: ModCatalog,
  log: BlacklistLog = console,
): Promise<BlacklistPin[]> {
  if (blacklist.minecraft_version !== gameVersion) {
    log.log(`[Blacklist] MC version mismatch — blacklist=${blacklist.minecraft_version}, selected=${gameVersion}`);
    return [];
  }
  const pairs = Array.isArray(blacklist.incompatible_pairs) ? blacklist.incompatible_pairs : [];
  if (pairs.length === 0) {
    log.log("[Blacklist] incompatible_pairs empty");
    return [];
  }
  const mods = effectiveMods(pack);
  const entryOf = (slug: string) => mods.find((m) => m.slug === slug && !isLocalEntry(m) && isEnabled(m)) ?? null;
  const handled = new Set<string>();
  const pins: BlacklistPin[] = [];
  for (const [index, raw] of pairs.entries()) {
    const pair = raw as Partial<Record<keyof IncompatiblePair, unknown>> | null;
    // One broken pair must not cost the document's other pins.
    if (!pair || typeof pair !== "object" || ![pair.mod_a, pair.mod_b, pair.version_a, pair.version_b].every(isText)) {
      log.warn(`[Blacklist] pair#${index} malformed — skipped:`, raw);
      continue;
    }
    const p = pair as IncompatiblePair;
    const label = `pair#${index} ${p.mod_a}@${p.version_a} + ${p.mod_b}@${p.version_b}`;
    const a = entryOf(p.mod_a);
    const b = entryOf(p.mod_b);
    if (!a || !b) {
      log.log(`[Blacklist] ${label} — skip (missing in pack: ${a ? "" : p.mod_a} ${b ? "" : p.mod_b})`);
      continue;
    }
    const number = (slug: string, pin: string | null | undefined) =>
      catalog
        .resolveProjectVersion(slug, gameVersion, pin ?? null)
        .then((v) => v?.version_number ?? null)
        .catch(() => null);
    const [va, vb] = await Promise.all([number(a.slug, a.version_id), number(b.slug, b.version_id)]);
    if (!va || !vb) {
      log.log(`[Blacklist] ${label} — skip (could not resolve installed versions: ${va ?? "?"} / ${vb ?? "?"})`);
      continue;
    }
    if (!versionMatches(va, p.version_a) || !versionMatches(vb, p.version_b)) {
      log.log(`[Blacklist] ${label} — skip (installed ${p.mod_a}=${va}, ${p.mod_b}=${vb})`);
      continue;
    }
    const action = (isText(p.action) ? p.action : "").trim().toUpperCase();
    const target = (isText(p.target_version) ? p.target_version : "").trim();
    if (!target) {
      log.log(`[Blacklist] ${label} — skip (no target_version for ${action})`);
      continue;
    }
    const chosen = PICKS_A.has(action) ? a : PICKS_B.has(action) ? b : null;
    if (!chosen) {
      log.log(`[Blacklist] ${label} — skip (unknown action ${action})`);
      continue;
    }
    if (handled.has(chosen.slug)) continue;
    const find = async (gv: string | null) =>
      (await catalog.getProjectVersions(chosen.slug, gv, ["fabric"]).catch(() => [])).find((v) =>
        versionMatches(v.version_number, target),
      ) ?? null;
    const version = (await find(gameVersion)) ?? (await find(null));
    if (!version) {
      log.log(`[Blacklist] ${label} — skip (Modrinth version ${target} for ${chosen.slug} not found)`);
      continue;
    }
    handled.add(chosen.slug);
    if (chosen.version_id === version.id) {
      log.log(`[Blacklist] ${label} — already pinned ${chosen.slug} → ${version.id}`);
      continue;
    }
    log.log(`[Blacklist] ${label} — will pin ${chosen.slug} → ${target} (${version.id}) via ${action}`);
    pins.push({ slug: chosen.slug, versionId: version.id });
  }
  return pins;
}
