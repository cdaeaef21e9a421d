// The version picker's rules that need no screen: grid lists, search,
// virtual rows and the dropdown's animated result list.
import type { CatalogEntry } from "./catalog";
import { isPlayableVersionType, type ManifestVersion } from "./manifest";

export const COLUMNS = 3;
export const ROW_PITCH = 114;
export const GRID_OVERSCAN = 4;
export const ITEM_HEIGHT = 44;
export const DROPDOWN_MAX = 300;
export const DROPDOWN_OVERSCAN = 6;

export type FilterId = "release" | "snapshot";
export const FILTERS: { id: FilterId; label: string }[] = [
  { id: "release", label: "Release" },
  { id: "snapshot", label: "Snapshot" },
];

// The versions of one kind in manifest order, the selected one first.
export function gridList(versions: readonly ManifestVersion[], filter: FilterId, selectedId: string | null): ManifestVersion[] {
  const list = versions.filter((v) => v.type === filter);
  const selected = selectedId ? versions.find((v) => v.id === selectedId) : undefined;
  if (!selected) return list;
  return [selected, ...list.filter((v) => v.id !== selected.id)];
}

export function normaliseQuery(q: string): string {
  return q.toLowerCase().replace(/['’]/g, "").replace(/\s+/g, " ").trim();
}

export function isAprilQuery(q: string): boolean {
  if (q === "april" || q === "fools" || q === "fool") return true;
  if (q.includes("aprilscherz") || q.includes("april fool")) return true;
  return q.includes("april") && (q.includes("fool") || q.includes("scherz") || q.includes("snapshot"));
}

export function searchVersions(
  versions: readonly ManifestVersion[],
  meta: ReadonlyMap<string, CatalogEntry>,
  raw: string,
): ManifestVersion[] {
  const q = normaliseQuery(raw);
  if (q === "") return [];
  const april = isAprilQuery(q);
  return versions.filter((v) => {
    if (!isPlayableVersionType(v.type)) return false;
    const m = meta.get(v.id);
    return v.id.toLowerCase().includes(q) || (april && m?.type === "april_fools") || (m?.title ?? "").toLowerCase().includes(q);
  });
}

export function visibleRows(count: number, scroll: number, viewport: number) {
  const rows = Math.ceil(count / COLUMNS);
  const first = Math.max(0, Math.floor(scroll / ROW_PITCH) - GRID_OVERSCAN);
  const last = Math.min(rows - 1, Math.ceil((scroll + viewport) / ROW_PITCH) + GRID_OVERSCAN);
  return {
    rows,
    first,
    last,
    padTop: first * ROW_PITCH,
    padBottom: Math.max(0, (rows - 1 - last) * ROW_PITCH),
  };
}

export const staggerOf = (index: number): number => Math.min(Math.floor(index / COLUMNS), 5);
export const entranceMs = (count: number): number => 300 + 45 * Math.min(Math.ceil(count / COLUMNS) - 1, 5);

export interface AnimatedItem {
  version: ManifestVersion;
  index: number;
  leaving: boolean;
  entering: boolean;
}

// The next animated list for new results; `dropped` are the ids that just
// began leaving, `returned` those whose leaving was cancelled.
export function nextAnimated(prev: readonly AnimatedItem[], results: readonly ManifestVersion[]) {
  const hadSettled = prev.some((i) => !i.leaving);
  const before = new Map(prev.map((i) => [i.version.id, i]));
  const ids = new Set(results.map((v) => v.id));
  const returned: string[] = [];
  const items: AnimatedItem[] = results.map((version, index) => {
    const old = before.get(version.id);
    if (old?.leaving) returned.push(version.id);
    return { version, index, leaving: false, entering: !old && hadSettled ? true : old ? old.entering && !old.leaving : false };
  });
  const dropped: string[] = [];
  for (const old of prev) {
    if (ids.has(old.version.id)) continue;
    if (!old.leaving) dropped.push(old.version.id);
    items.push({ ...old, leaving: true, entering: false });
  }
  return { items, dropped, returned, anyEntering: items.some((i) => i.entering) };
}

export function dropdownLayout(items: readonly AnimatedItem[], resultCount: number, scroll: number) {
  const highest = items.reduce((m, i) => Math.max(m, i.index), -1);
  const count = Math.max(resultCount, highest + 1, 1);
  const height = count * ITEM_HEIGHT;
  const visible = Math.min(Math.max(count * ITEM_HEIGHT, ITEM_HEIGHT), DROPDOWN_MAX);
  const from = Math.max(0, Math.floor(scroll / ITEM_HEIGHT) - DROPDOWN_OVERSCAN);
  const to = Math.min(count - 1, Math.ceil((scroll + visible) / ITEM_HEIGHT) + DROPDOWN_OVERSCAN);
  return { count, height, visible, from, to };
}

export function clampDropdownScroll(items: readonly AnimatedItem[], scroll: number): number {
  const settled = items.filter((i) => !i.leaving).length;
  return Math.min(scroll, Math.max(0, settled * ITEM_HEIGHT - DROPDOWN_MAX));
}

export function scrollbar(scrollTop: number, visible: number, content: number) {
  if (content <= visible + 2) return { visible: false, height: 0, top: 0 };
  const height = Math.max(56, (visible * visible) / content);
  const top = (scrollTop / (content - visible)) * (visible - height);
  return { visible: true, height, top };
}
