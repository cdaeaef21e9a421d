// The mods page: the header with the version, modpack and performance
// controls and the browser toggle; below it the installed mods or the mod
// browser, and the mod detail panel at the side.
import { Component, useEffect, useRef, useState, type ReactNode } from "react";
import { playWoosh } from "../components/sounds";
import { useDismiss } from "../components/useDismiss";
import { catalog } from "./catalog";
import { DETAIL_CLOSE_MS, ModDetail } from "./ModDetail";
import { ModBrowser } from "./ModBrowser";
import { InstalledMods } from "./InstalledMods";
import { ModpackSwitcher, PerformanceToggle, VersionScrubber } from "./ModsHeader";
import "./mods.css";

// A fault in one view becomes a line of text there instead of taking the
// whole window down.
class ViewBoundary extends Component<{ children: ReactNode }, { error: string | null }> {
  state = { error: null as string | null };
  static getDerivedStateFromError(e: unknown) {
    return { error: `Error: ${e instanceof Error ? e.message : String(e)}` };
  }
  componentDidCatch(e: unknown) {
    console.error("[Mods] view failed:", e);
  }
  render() {
    return this.state.error ? <div className="mods-page__error">{this.state.error}</div> : this.props.children;
  }
}

// `share` is the modpack's share button, which the social services provide.
export default function ModsPage({ visible, share }: { visible: boolean; share?: ReactNode }) {
  const [browserOpen, setBrowserOpen] = useState(false);
  const [slug, setSlug] = useState<string | null>(null);
  const [closing, setClosing] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const detailEl = useRef<HTMLDivElement | null>(null);

  const choose = (s: string) => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
    setClosing(false);
    setSlug(s);
  };
  const close = () => {
    if (closeTimer.current) return;
    setClosing(true);
    closeTimer.current = setTimeout(() => {
      closeTimer.current = null;
      setClosing(false);
      setSlug(null);
    }, DETAIL_CLOSE_MS);
  };
  // A press on a mod row or its menu picks another mod instead of closing.
  useDismiss(
    Boolean(slug),
    (t) => detailEl.current?.contains(t) === true || Boolean(t.closest?.(".mod-row, .mod-context-menu, .mod-context-menu__submenu")),
    close,
  );

  useEffect(
    () => () => {
      if (closeTimer.current) clearTimeout(closeTimer.current);
      catalog().trimCatalogCaches();
    },
    [],
  );

  return (
    <div className="mods-page" aria-hidden={!visible}>
      <div className="mods-page__inner">
        <header className="mods-header">
          <div className="mods-header__left">
            <VersionScrubber />
            <span className="mods-header__sep" />
            <ModpackSwitcher />
            <PerformanceToggle />
          </div>
          <div className="mods-header__right">
            {share}
            <button
              type="button"
              className={`mods-header__browser-toggle glass-pill${browserOpen ? " mods-header__browser-toggle--active" : ""}`}
              aria-pressed={browserOpen}
              aria-label={browserOpen ? "Close mod browser" : "Open mod browser"}
              onClick={() => {
                playWoosh();
                setBrowserOpen((o) => !o);
              }}
            >
              <span className="mods-header__browser-icon">
                <svg className={`mods-header__icon-search${browserOpen ? " mods-header__icon--hidden" : ""}`} viewBox="0 0 24 24" width="18" height="18" aria-hidden>
                  <circle cx="11" cy="11" r="6.5" fill="none" stroke="currentColor" strokeWidth="2" />
                  <path d="M16 16l4.5 4.5" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
                </svg>
                <svg className={`mods-header__icon-close${browserOpen ? "" : " mods-header__icon--hidden"}`} viewBox="0 0 24 24" width="18" height="18" aria-hidden>
                  <path d="M6 6l12 12M18 6L6 18" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
                </svg>
              </span>
            </button>
          </div>
        </header>
        <div className="mods-page__content">
          <div className="mods-page__layer">
            <ViewBoundary key={browserOpen ? "browser" : "installed"}>
              {browserOpen ? <ModBrowser onSelect={choose} /> : <InstalledMods onOpenDetail={choose} active={visible} />}
            </ViewBoundary>
          </div>
          {slug ? (
            <div ref={detailEl} className="mods-page__detail">
              <ViewBoundary key={slug}>
                <ModDetail slug={slug} closing={closing} onClose={close} />
              </ViewBoundary>
            </div>
          ) : null}
        </div>
      </div>
    </div>
  );
}
