// The version picker: a dialog over the whole window with a virtualised grid
// of version tiles (releases or snapshots), a search with a dropdown of
// results, and artwork fetched through the native side. Loaded on demand the
// first time it opens.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { CloseIcon, SearchIcon } from "../../components/icons";
import { LazyImage } from "../../components/LazyImage";
import { useVideo } from "../../media/VideoProvider";
import { playWoosh } from "../../components/sounds";
import { loadVersionCatalog, mapCatalogEntries, type CatalogEntry } from "./catalog";
import type { ManifestVersion } from "./manifest";
import {
  FILTERS,
  ITEM_HEIGHT,
  clampDropdownScroll,
  dropdownLayout,
  entranceMs,
  gridList,
  nextAnimated,
  scrollbar,
  searchVersions,
  staggerOf,
  visibleRows,
  type AnimatedItem,
  type FilterId,
} from "./pickerLogic";
import { fetchVersionTileImage } from "../launchApi";
import { TileArtCache } from "./tileArtCache";
import { useVersion } from "./VersionProvider";
import "../../styles/version-picker.css";

export const CLOSE_MS = 480;
export const SWITCH_PHASE_MS = 320;
const ITEM_ANIM_MS = 160;
const DROPDOWN_CLOSE_MS = 200;
const FADE = 40;

type TilePhase = "enter" | "exit" | "idle";
type Track = "idle" | "exit-left" | "exit-right" | "enter-left" | "enter-right";

const artCache = new TileArtCache({
  fetchTile: (url) => fetchVersionTileImage(url),
  createUrl: (b) => URL.createObjectURL(b),
  revokeUrl: (u) => URL.revokeObjectURL(u),
});

function KevoUiBadge({ compact }: { compact?: boolean }) {
  return (
    <span
      className={`version-picker__kevoui-badge${compact ? " version-picker__kevoui-badge--compact" : ""}`}
      title="Official KevoUI support"
      aria-label="KevoUI"
    >
      KevoUI
    </span>
  );
}

function AprilBadge({ compact }: { compact?: boolean }) {
  return (
    <span className={`version-picker__april-badge${compact ? " version-picker__april-badge--compact" : ""}`}>
      <svg className="version-picker__april-badge-hat" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
        <path d="M6 1 L10 10 L6 10 Z" fill="#ff79d2" />
        <path d="M6 1 L2 10 L6 10 Z" fill="#ffd56a" />
        <path d="M1.5 10.5 H10.5" stroke="#fff6c2" strokeWidth="1.2" strokeLinecap="round" />
        <circle cx="6" cy="1.4" r="1.2" fill="#fff6c2" />
      </svg>
      April Fools
    </span>
  );
}

interface TileProps {
  version: ManifestVersion;
  meta: CatalogEntry | undefined;
  isSelected: boolean;
  stagger: number;
  phase: TilePhase;
  artEnabled: boolean;
  kevoUiSupported: boolean;
  onSelect: (id: string) => void;
}

function VersionTile({ version, meta, isSelected, stagger, phase, artEnabled, kevoUiSupported, onSelect }: TileProps) {
  const [art, setArt] = useState<string | null>(null);
  const url = (meta?.image_url ?? "").trim();
  useEffect(() => {
    setArt(null);
    if (!artEnabled || !url) return;
    let live = true;
    void artCache.request(url).then((u) => live && setArt(u));
    return () => {
      live = false;
    };
  }, [url, artEnabled]);
  const title = meta?.title ?? "";
  const cls = [
    "version-picker__tile",
    isSelected && "version-picker__tile--selected",
    art && "version-picker__tile--has-image",
    phase === "enter" && "version-picker__tile--enter",
    phase === "exit" && "version-picker__tile--exit",
  ]
    .filter(Boolean)
    .join(" ");
  return (
    <button type="button" className={cls} style={{ ["--stagger" as string]: stagger }} onClick={() => onSelect(version.id)}>
      {art && <LazyImage src={art} className="version-picker__tile-bg" alt="" />}
      <span className="version-picker__tile-badges">
        {kevoUiSupported && <KevoUiBadge />}
        {meta?.type === "april_fools" && <AprilBadge />}
      </span>
      {title !== "" && title.toLowerCase() !== version.id.toLowerCase() && <span className="version-picker__tile-title">{title}</span>}
      <span className="version-picker__tile-version">{version.id}</span>
      {isSelected && <span className="version-picker__tile-selected-badge">Selected</span>}
    </button>
  );
}

// `kevoUiVersions`: the lower-cased ids the interface mod supports.
export default function VersionPicker({ kevoUiVersions }: { kevoUiVersions: ReadonlySet<string> }) {
  const { isPickerOpen, closePicker, selectVersion, versions, selectedVersion, loadError, isRetrying, retryLoad } = useVersion();
  const { mediaActive } = useVideo();
  const [mounted, setMounted] = useState(false);
  const [phase, setPhase] = useState<"in" | "out">("in");
  const [tilePhase, setTilePhase] = useState<TilePhase>("enter");
  const [pillFilter, setPillFilter] = useState<FilterId>("release");
  const [gridFilter, setGridFilter] = useState<FilterId>("release");
  const [track, setTrack] = useState<Track>("idle");
  const [query, setQuery] = useState("");
  const [locked, setLocked] = useState(false);
  const [dropdownMounted, setDropdownMounted] = useState(false);
  const [dropdownClosing, setDropdownClosing] = useState(false);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(400);
  const [ddScroll, setDdScroll] = useState(0);
  const [bar, setBar] = useState({ visible: false, height: 0, top: 0 });
  const [catalogMeta, setCatalogMeta] = useState<Map<string, CatalogEntry>>(new Map());
  const [artEnabled, setArtEnabled] = useState(true);
  const [animated, setAnimated] = useState<AnimatedItem[]>([]);

  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  const lockRef = useRef(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const entranceTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const leaveTimers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const enterTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const ddCloseTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const scrollEl = useRef<HTMLDivElement | null>(null);
  const ddEl = useRef<HTMLDivElement | null>(null);

  const later = useCallback((fn: () => void, ms: number) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      fn();
    }, ms);
    timers.current.add(t);
    return t;
  }, []);

  const startEntrance = useCallback((count: number) => {
    if (entranceTimer.current) clearTimeout(entranceTimer.current);
    entranceTimer.current = null;
    setTilePhase("enter");
    if (count === 0) {
      setTilePhase("idle");
      return;
    }
    entranceTimer.current = setTimeout(() => setTilePhase("idle"), entranceMs(count));
  }, []);

  const selectedId = selectedVersion?.id ?? null;
  const grid = useMemo(() => gridList(versions, gridFilter, selectedId), [versions, gridFilter, selectedId]);

  // Opening.
  useEffect(() => {
    if (!isPickerOpen) return;
    setMounted(true);
    setPhase("in");
    setPillFilter("release");
    setGridFilter("release");
    setTrack("idle");
    setQuery("");
    lockRef.current = false;
    setLocked(false);
    setScrollTop(0);
    setArtEnabled(true);
    playWoosh();
    const releases = gridList(versions, "release", selectedId).length;
    const raf = requestAnimationFrame(() => startEntrance(releases));
    loadVersionCatalog()
      .then((catalog) => setCatalogMeta(mapCatalogEntries(versions, catalog)))
      .catch((e) => console.warn("[versions] Katalog konnte nicht geladen werden", e));
    return () => cancelAnimationFrame(raf);
    // Only the opening itself starts this.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isPickerOpen]);

  // Media gating of the artwork.
  useEffect(() => {
    if (!mounted) return;
    if (!mediaActive) {
      artCache.clear();
      setArtEnabled(false);
    } else if (phaseRef.current === "in") setArtEnabled(true);
  }, [mediaActive, mounted]);

  useEffect(
    () => () => {
      artCache.clear();
      for (const t of timers.current) clearTimeout(t);
      for (const t of leaveTimers.current.values()) clearTimeout(t);
      if (entranceTimer.current) clearTimeout(entranceTimer.current);
      if (enterTimer.current) clearTimeout(enterTimer.current);
      if (ddCloseTimer.current) clearTimeout(ddCloseTimer.current);
    },
    [],
  );

  const close = useCallback(
    (chosen?: string) => {
      if (phaseRef.current === "out") return;
      phaseRef.current = "out";
      playWoosh();
      setArtEnabled(false);
      setPhase("out");
      setTilePhase("exit");
      later(() => {
        if (chosen) selectVersion(chosen);
        closePicker();
        setMounted(false);
        artCache.clear();
        setTilePhase("enter");
      }, CLOSE_MS);
    },
    [closePicker, selectVersion, later],
  );

  const switchFilter = (id: FilterId) => {
    if (id === pillFilter || lockRef.current) return;
    lockRef.current = true;
    setLocked(true);
    setPillFilter(id);
    setQuery("");
    playWoosh();
    setTrack(id === "snapshot" ? "exit-left" : "exit-right");
    later(() => {
      setGridFilter(id);
      setScrollTop(0);
      const el = scrollEl.current;
      if (el) {
        el.scrollTop = 0;
        el.style.setProperty("--top-fade", "0px");
        el.style.setProperty("--bottom-fade", `${FADE}px`);
      }
      setTrack(id === "snapshot" ? "enter-right" : "enter-left");
      startEntrance(gridList(versions, id, selectedId).length);
      later(() => {
        setTrack("idle");
        lockRef.current = false;
        setLocked(false);
      }, SWITCH_PHASE_MS);
    }, SWITCH_PHASE_MS);
  };

  // Scroll fades and the scrollbar.
  const measure = useCallback(() => {
    const el = scrollEl.current;
    if (!el) return;
    const top = el.scrollTop;
    el.style.setProperty("--top-fade", `${Math.min(top, FADE)}px`);
    el.style.setProperty("--bottom-fade", top + el.clientHeight >= el.scrollHeight - 4 ? "0px" : `${FADE}px`);
    setBar(scrollbar(top, el.clientHeight, el.scrollHeight));
    setViewport(el.clientHeight || 400);
  }, []);
  useLayoutEffect(() => {
    if (!mounted) return;
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [mounted, grid.length, gridFilter, measure]);

  // Search and its dropdown.
  const results = useMemo(() => searchVersions(versions, catalogMeta, query), [versions, catalogMeta, query]);
  useEffect(() => {
    if (query !== "") {
      if (ddCloseTimer.current) clearTimeout(ddCloseTimer.current);
      ddCloseTimer.current = null;
      setDropdownMounted(true);
      setDropdownClosing(false);
      return;
    }
    if (!dropdownMounted) return;
    setDropdownClosing(true);
    for (const t of leaveTimers.current.values()) clearTimeout(t);
    leaveTimers.current.clear();
    if (enterTimer.current) clearTimeout(enterTimer.current);
    enterTimer.current = null;
    setAnimated([]);
    ddCloseTimer.current = setTimeout(() => {
      ddCloseTimer.current = null;
      setDropdownMounted(false);
      setDropdownClosing(false);
    }, DROPDOWN_CLOSE_MS);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query]);

  useEffect(() => {
    if (query === "") return;
    setAnimated((prev) => {
      const next = nextAnimated(prev, results);
      for (const id of next.returned) {
        const t = leaveTimers.current.get(id);
        if (t) clearTimeout(t);
        leaveTimers.current.delete(id);
      }
      for (const id of next.dropped) {
        leaveTimers.current.set(
          id,
          setTimeout(() => {
            leaveTimers.current.delete(id);
            setAnimated((cur) => cur.filter((i) => !(i.leaving && i.version.id === id)));
          }, ITEM_ANIM_MS),
        );
      }
      if (next.anyEntering) {
        if (enterTimer.current) clearTimeout(enterTimer.current);
        enterTimer.current = setTimeout(() => {
          enterTimer.current = null;
          setAnimated((cur) => cur.map((i) => (i.entering ? { ...i, entering: false } : i)));
        }, ITEM_ANIM_MS);
      }
      return next.items;
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [results]);

  useEffect(() => {
    const clamped = clampDropdownScroll(animated, ddScroll);
    if (clamped !== ddScroll) {
      setDdScroll(clamped);
      if (ddEl.current) ddEl.current.scrollTop = clamped;
    }
  }, [animated, ddScroll]);

  if (!mounted) return null;

  const rows = visibleRows(grid.length, scrollTop, viewport);
  const shown = grid.slice(rows.first * 3, (rows.last + 1) * 3);
  const dd = dropdownLayout(animated, results.length, ddScroll);
  const ddShown = animated.filter((i) => i.index >= dd.from && i.index <= dd.to);

  return (
    <div className={`version-picker version-picker--${phase}`} role="dialog" aria-modal="true" aria-label="Select version">
      <button type="button" className="version-picker__backdrop" aria-label="Close" onClick={() => close()} />
      <div className="version-picker__panel glass-panel">
        <div className="version-picker__top">
          <div className="version-picker__filter-wrap">
            <div className={`version-picker__filter glass-pill version-picker__filter--${pillFilter}`}>
              <span className="version-picker__filter-indicator" />
              {FILTERS.map((f) => (
                <button
                  key={f.id}
                  type="button"
                  disabled={locked}
                  className={`version-picker__filter-item${f.id === pillFilter ? " version-picker__filter-item--active" : ""}`}
                  onClick={() => switchFilter(f.id)}
                >
                  {f.label}
                </button>
              ))}
            </div>
          </div>
          <label className="version-picker__search glass-pill">
            <SearchIcon size={15} />
            <input
              type="search"
              className="version-picker__search-input"
              placeholder="Search versions, names…"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            {query !== "" && (
              <button type="button" className="version-picker__search-clear" aria-label="Clear" onClick={() => setQuery("")}>
                <CloseIcon />
              </button>
            )}
          </label>
          <button type="button" className="version-picker__close glass-pill" aria-label="Close" onClick={() => close()}>
            <CloseIcon />
          </button>
          {dropdownMounted && (
            <div className={`version-picker__dropdown glass-panel${dropdownClosing ? " version-picker__dropdown--closing" : ""}`}>
              <div
                className="version-picker__dropdown-scroll"
                ref={ddEl}
                style={{ maxHeight: 300, height: dd.visible }}
                onScroll={(e) => setDdScroll(e.currentTarget.scrollTop)}
              >
                <div className="version-picker__dropdown-results" style={{ height: dd.height, position: "relative" }}>
                  {ddShown.map((item) => {
                    const meta = catalogMeta.get(item.version.id);
                    const title = meta?.title ?? "";
                    const selected = item.version.id === selectedId;
                    const cls = [
                      "version-picker__dropdown-item",
                      selected && "version-picker__dropdown-item--selected",
                      item.entering && "version-picker__dropdown-item--in",
                      item.leaving && "version-picker__dropdown-item--out",
                    ]
                      .filter(Boolean)
                      .join(" ");
                    return (
                      <button
                        key={item.version.id}
                        type="button"
                        className={cls}
                        style={{ position: "absolute", top: item.index * ITEM_HEIGHT, height: ITEM_HEIGHT, left: 0, right: 0 }}
                        onClick={() => close(item.version.id)}
                      >
                        <span className="version-picker__dropdown-main">
                          <span className="version-picker__dropdown-id">{item.version.id}</span>
                          {title !== "" && title.toLowerCase() !== item.version.id.toLowerCase() && (
                            <span className="version-picker__dropdown-title">{title}</span>
                          )}
                        </span>
                        {kevoUiVersions.has(item.version.id.toLowerCase()) && <KevoUiBadge compact />}
                        {meta?.type === "april_fools" && <AprilBadge compact />}
                        {selected && <span className="version-picker__dropdown-badge">Selected</span>}
                      </button>
                    );
                  })}
                </div>
                {results.length === 0 && !animated.some((i) => i.leaving) && (
                  <p className="version-picker__dropdown-empty">No versions found</p>
                )}
              </div>
            </div>
          )}
        </div>
        <div className="version-picker__body">
          {dropdownMounted && (
            <div
              className={`version-picker__search-backdrop${dropdownClosing ? " version-picker__search-backdrop--out" : ""}`}
              onClick={() => setQuery("")}
            />
          )}
          <div
            className="version-picker__scroll"
            ref={scrollEl}
            onScroll={(e) => {
              setScrollTop(e.currentTarget.scrollTop);
              measure();
            }}
          >
            <div key={gridFilter} className={`version-picker__grid-track version-picker__grid-track--${track}`}>
              <div className="version-picker__grid" style={{ paddingTop: rows.padTop, paddingBottom: rows.padBottom }}>
                {shown.map((v, i) => {
                  const index = rows.first * 3 + i;
                  return (
                    <VersionTile
                      key={v.id}
                      version={v}
                      meta={catalogMeta.get(v.id)}
                      isSelected={v.id === selectedId}
                      stagger={staggerOf(index)}
                      phase={tilePhase}
                      artEnabled={artEnabled && mediaActive}
                      kevoUiSupported={kevoUiVersions.has(v.id.toLowerCase())}
                      onSelect={(id) => close(id)}
                    />
                  );
                })}
              </div>
              {grid.length === 0 && versions.length === 0 && loadError ? (
                <div className="version-picker__load-error" role="alert">
                  <p className="version-picker__load-error-title">Versions could not be loaded</p>
                  <p className="version-picker__load-error-text">{loadError.text}</p>
                  <button
                    type="button"
                    className="version-picker__retry glass-pill"
                    disabled={isRetrying}
                    onClick={() => void retryLoad().catch(() => {})}
                  >
                    {isRetrying ? "Retrying…" : "Retry"}
                  </button>
                </div>
              ) : (
                grid.length === 0 && <p className="version-picker__empty">No versions found</p>
              )}
            </div>
          </div>
          <div className={`version-picker__scrollbar${bar.visible ? " version-picker__scrollbar--visible" : ""}`}>
            <div className="version-picker__scrollbar-thumb" style={{ height: bar.height, transform: `translateY(${bar.top}px)` }} />
          </div>
        </div>
      </div>
    </div>
  );
}
