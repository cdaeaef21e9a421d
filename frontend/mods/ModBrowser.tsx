// The mod browser: catalogue search with categories for the selected game
// version. Only the rows on screen (and a few around them) are rendered, so a
// long list scrolls as lightly as a short one.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";
import { catalog, type Category } from "./catalog";
import { LoadFailure } from "./LoadFailure";
import { ResultPager } from "./resultPager";
import { ModIcon } from "./ModIcon";
import { limitLabel } from "./installedRows";
import { useModpacks } from "./ModpackProvider";
import { effectiveMods } from "./modpacks";

const PAGE = 30;
const DEBOUNCE_MS = 220;
const ROW_H = 64;
const GAP = 8;
const MIN_COL_W = 260;
const OVERSCAN = 3;
const PAGE_AHEAD_PX = 300;

let categoriesOnce: Promise<Category[]> | null = null;
const loadCategories = () => (categoriesOnce ??= catalog().getModCategories().catch(() => []));

// Category icons are SVG text from the catalogue: shown as a picture, never
// as live markup.
const svgDataUrl = (svg: string | undefined): string | null =>
  svg && svg.trim() ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}` : null;

function CategorySidebar({ chosen, onToggle }: { chosen: string[]; onToggle: (name: string) => void }) {
  const [cats, setCats] = useState<Category[]>([]);
  useEffect(() => {
    let live = true;
    void loadCategories().then((c) => live && setCats(c));
    return () => {
      live = false;
    };
  }, []);
  const groups = useMemo(() => {
    const m = new Map<string, Category[]>();
    for (const c of cats) {
      const h = c.header ?? "";
      m.set(h, [...(m.get(h) ?? []), c]);
    }
    return [...m];
  }, [cats]);
  return (
    <aside className="category-sidebar">
      <div className="category-sidebar__brand">
        <span className="category-sidebar__logo" role="img" aria-label="Modrinth" />
        <span>Modrinth</span>
      </div>
      <div className="category-sidebar__scroll">
        {groups.map(([header, list]) => (
          <div key={header} className="category-sidebar__group">
            <div className="category-sidebar__group-title">{header}</div>
            {list.map((c) => {
              const icon = svgDataUrl(c.icon);
              return (
                <button
                  key={c.name}
                  type="button"
                  className={`category-sidebar__item${chosen.includes(c.name) ? " category-sidebar__item--active" : ""}`}
                  onClick={() => onToggle(c.name)}
                >
                  <span className="category-sidebar__icon">{icon ? <img src={icon} alt="" draggable={false} /> : null}</span>
                  <span className="category-sidebar__label">{c.name}</span>
                </button>
              );
            })}
          </div>
        ))}
      </div>
    </aside>
  );
}

export function ModBrowser({ onSelect }: { onSelect: (slug: string) => void }) {
  const { activeModpack, mcVersion, dependencyOf } = useModpacks();
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState<string[]>([]);
  const pager = useMemo(() => new ResultPager(), []);
  const { results, total, loading, loadingMore, error, retryInMs } = useSyncExternalStore(pager.subscribe, pager.getSnapshot);
  const scroller = useRef<HTMLDivElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 600, width: 800 });

  useEffect(() => () => pager.dispose(), [pager]);
  useEffect(() => {
    pager.search((offset) => catalog().searchMods({ query, categories: chosen, gameVersion: mcVersion, limit: PAGE, offset }), DEBOUNCE_MS);
    scroller.current?.scrollTo({ top: 0 });
  }, [pager, query, chosen, mcVersion]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight, width: el.clientWidth });
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    el.addEventListener("scroll", measure, { passive: true });
    return () => {
      ro?.disconnect();
      el.removeEventListener("scroll", measure);
    };
  }, []);

  const cols = Math.max(1, Math.floor((view.width + GAP) / (MIN_COL_W + GAP)));
  const rowCount = Math.ceil(results.length / cols);
  const gridHeight = rowCount > 0 ? rowCount * (ROW_H + GAP) - GAP : 0;
  const firstRow = Math.max(0, Math.floor(view.top / (ROW_H + GAP)) - OVERSCAN);
  const lastRow = Math.min(rowCount - 1, Math.ceil((view.top + view.height) / (ROW_H + GAP)) + OVERSCAN);

  // Next page when the end of the grid comes within reach.
  useEffect(() => {
    if (gridHeight - (view.top + view.height) > PAGE_AHEAD_PX) return;
    pager.wantMore();
  }, [pager, view, gridHeight, loading, loadingMore, results.length, total, error]);

  const installed = useMemo(() => new Set(effectiveMods(activeModpack).map((m) => m.slug)), [activeModpack]);
  const titleOf = (key: string) => effectiveMods(activeModpack).find((m) => m.slug === key)?.title ?? key;

  const rows = [];
  for (let r = firstRow; r <= lastRow; r++) {
    for (let c = 0; c < cols; c++) {
      const i = r * cols + c;
      const hit = results[i];
      if (!hit) break;
      const isInstalled = installed.has(hit.slug);
      const needers = isInstalled ? [] : (dependencyOf.get(hit.slug) ?? dependencyOf.get(hit.project_id) ?? []);
      const dep = needers.length > 0;
      const depText = dep ? limitLabel("Dependency for ", needers.map(titleOf), 28) : "";
      const style = {
        "--mod-row-i": i % PAGE,
        position: "absolute",
        top: r * (ROW_H + GAP),
        left: `calc(${c} * (100% + ${GAP}px) / ${cols})`,
        width: `calc((100% - ${(cols - 1) * GAP}px) / ${cols})`,
        height: ROW_H,
      } as CSSProperties;
      rows.push(
        <button
          key={hit.slug}
          type="button"
          data-slug={hit.slug}
          className={`mod-row mod-row--clickable${isInstalled ? " mod-row--installed" : ""}${dep ? " mod-row--dependency" : ""}`}
          style={style}
          title={hit.title}
          onClick={() => onSelect(hit.slug)}
        >
          <ModIcon url={hit.icon_url} />
          <span className="mod-row__info">
            <span className="mod-row__title">{hit.title}</span>
            {dep ? (
              <span className="mod-row__version mod-row__version--dependency" title={`Dependency for ${needers.map(titleOf).join(", ")}`}>
                {depText}
              </span>
            ) : (
              <span className="mod-row__version">{isInstalled ? "Installed" : (hit.author ?? "")}</span>
            )}
          </span>
        </button>,
      );
    }
  }

  return (
    <div className="mod-browser">
      <CategorySidebar chosen={chosen} onToggle={(n) => setChosen((cs) => (cs.includes(n) ? cs.filter((x) => x !== n) : [...cs, n]))} />
      <div className="mod-browser__main">
        <label className="mod-browser__search glass-pill">
          <svg className="mod-browser__search-icon" viewBox="0 0 24 24" width="16" height="16" aria-hidden>
            <circle cx="11" cy="11" r="6.5" fill="none" stroke="currentColor" strokeWidth="2" />
            <path d="M16 16l4.5 4.5" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
          </svg>
          <input name="query" type="search" placeholder="Search mods…" value={query} onChange={(e) => setQuery(e.target.value)} />
        </label>
        <div className="mod-browser__results" ref={scroller}>
          {loading && results.length === 0 ? <div className="mod-browser__hint">Loading…</div> : null}
          {!loading && !error && results.length === 0 ? <div className="mod-browser__hint">No mods found.</div> : null}
          <div className="mod-browser__grid" style={{ position: "relative", height: gridHeight }}>
            {rows}
          </div>
          <div className="mod-browser__sentinel" />
          {loadingMore ? <div className="mod-browser__hint">Loading more…</div> : null}
          {error !== null && !loading ? (
            <LoadFailure
              className="mod-browser__failure"
              what={results.length > 0 ? "More mods could not be loaded" : "Mods could not be loaded"}
              reason={error}
              retryInMs={retryInMs}
              onRetry={pager.retry}
            />
          ) : null}
          {results.length > 0 && !loading ? (
            <div className="mod-browser__hint mod-browser__hint--muted" data-testid="result-count">
              {results.length} of {total} results
            </div>
          ) : null}
        </div>
      </div>
    </div>
  );
}
