// The left side of the mods page header: the version scrubber, the modpack
// switcher and the performance toggle. They only read and change the version
// and modpack controllers.
import { useEffect, useRef, useState, type CSSProperties, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useVersion } from "../launch/versions/VersionProvider";
import { playClick, playWoosh } from "../components/sounds";
import { useDismiss } from "../components/useDismiss";
import { useModpacks } from "./ModpackProvider";
import { baseColour } from "./modpacks";
import { reasonText } from "../lib/errorText";

const STEP_MS = 90;
const MOVED_MS = 650;
const ROW_PX = 24;

export function VersionScrubber() {
  const { versions, selectedVersion, selectVersion, isLoading, latestRelease } = useVersion();
  const { setScrubbing } = useModpacks();
  const [hovered, setHovered] = useState(false);
  const [moved, setMoved] = useState(false);
  const lastStep = useRef(0);
  const movedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const el = useRef<HTMLDivElement | null>(null);

  const list = versions.filter((v) => v.type === "release" || v.id === selectedVersion?.id);
  const currentId = selectedVersion?.id ?? latestRelease;
  const index = Math.max(0, list.findIndex((v) => v.id === currentId));

  const live = useRef({ list, index });
  live.current = { list, index };
  const step = (dir: "up" | "down") => {
    const { list: l, index: i } = live.current;
    const next = dir === "up" ? i - 1 : i + 1;
    if (next < 0 || next >= l.length) return;
    playClick();
    selectVersion(l[next].id);
    setMoved(true);
    if (movedTimer.current) clearTimeout(movedTimer.current);
    movedTimer.current = setTimeout(() => setMoved(false), MOVED_MS);
  };
  const stepRef = useRef(step);
  stepRef.current = step;

  useEffect(() => {
    const node = el.current;
    if (!node) return;
    // Not passive: the page must not scroll under the wheel.
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const now = Date.now();
      if (now - lastStep.current < STEP_MS) return;
      lastStep.current = now;
      stepRef.current(e.deltaY < 0 ? "up" : "down");
    };
    node.addEventListener("wheel", onWheel, { passive: false });
    return () => node.removeEventListener("wheel", onWheel);
  }, []);
  useEffect(
    () => () => {
      if (movedTimer.current) clearTimeout(movedTimer.current);
      setScrubbing(false);
    },
    [setScrubbing],
  );

  const onKey = (e: ReactKeyboardEvent) => {
    if (e.key === "ArrowUp") step("up");
    else if (e.key === "ArrowDown") step("down");
    else return;
    e.preventDefault();
  };
  const wide = hovered || moved;
  return (
    <div
      ref={el}
      className="version-scrubber"
      role="slider"
      tabIndex={0}
      aria-label="Minecraft version"
      aria-valuetext={currentId}
      aria-valuemin={0}
      aria-valuemax={Math.max(0, list.length - 1)}
      aria-valuenow={index}
      onKeyDown={onKey}
      onMouseEnter={() => {
        setHovered(true);
        setScrubbing(true);
      }}
      onMouseLeave={() => {
        setHovered(false);
        setScrubbing(false);
      }}
    >
      {[-2, -1, 0, 1, 2].map((offset) => {
        const entry = list[index + offset];
        const emphasised = offset === 0 || (Math.abs(offset) === 1 && wide);
        const clickable = emphasised && offset !== 0 && !!entry;
        const style: CSSProperties = {
          transform: `translateY(${offset * ROW_PX}px)`,
          opacity: emphasised && entry ? 1 : 0,
          fontSize: emphasised ? "1.05rem" : "0.66rem",
          fontWeight: emphasised ? 700 : 600,
          color: offset === 0 ? "rgba(255, 255, 255, 0.95)" : emphasised ? "rgba(255, 255, 255, 0.75)" : "rgba(255, 255, 255, 0.28)",
          cursor: clickable ? "pointer" : undefined,
          pointerEvents: clickable ? "auto" : "none",
        };
        return (
          <div key={offset} className="version-scrubber__row" style={style} onClick={clickable ? () => step(offset < 0 ? "up" : "down") : undefined}>
            {offset === 0 && isLoading ? "…" : (entry?.id ?? "")}
          </div>
        );
      })}
    </div>
  );
}

type Drop = "closed" | "open" | "closing";

export function ModpackSwitcher() {
  const { modpacks, activeModpack, setActiveModpack, addNewModpack, cloneModpack, removeModpack } = useModpacks();
  const [drop, setDrop] = useState<Drop>("closed");
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const open = () => {
    playWoosh();
    setCreating(false);
    setError(null);
    setDrop("open");
  };
  const close = () => {
    setCreating(false);
    setError(null);
    setDrop((d) => (d === "closed" ? d : "closing"));
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setDrop("closed"), 150);
  };
  useDismiss(drop !== "closed", (t) => root.current?.contains(t) === true, close);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    try {
      const pack = await addNewModpack(trimmed);
      await setActiveModpack(pack.id);
      setName("");
      close();
    } catch (e) {
      setError(reasonText(e));
    }
  };

  const accent = { "--accent-rgb": baseColour(activeModpack?.base) } as CSSProperties;
  return (
    <div className="modpack-switcher" ref={root}>
      <button
        type="button"
        className={`modpack-switcher__button glass-pill${activeModpack?.performance_enabled ? " modpack-switcher__button--speed" : ""}`}
        style={accent}
        aria-expanded={drop === "open"}
        onClick={() => (drop === "open" ? close() : open())}
      >
        <span className="modpack-switcher__dot" />
        <span className="modpack-switcher__name">{activeModpack?.name ?? "—"}</span>
        <span className={`modpack-switcher__chevron${drop === "open" ? " modpack-switcher__chevron--open" : ""}`}>▾</span>
      </button>
      {drop !== "closed" ? (
        <div className={`modpack-switcher__dropdown glass-panel${drop === "closing" ? " modpack-switcher__dropdown--closing" : ""}`}>
          <div className="modpack-switcher__list">
            {modpacks.map((p) => (
              <div
                key={p.id}
                className={`modpack-switcher__item${p.id === activeModpack?.id ? " modpack-switcher__item--active" : ""}`}
                style={{ "--accent-rgb": baseColour(p.base) } as CSSProperties}
                role="button"
                tabIndex={0}
                onClick={async () => {
                  if (p.id !== activeModpack?.id) await setActiveModpack(p.id).catch(() => {});
                  close();
                }}
              >
                <span className="modpack-switcher__item-name">{p.name}</span>
                {p.base !== "custom" ? <span className="modpack-switcher__badge">Default</span> : null}
                <button
                  type="button"
                  className="modpack-switcher__icon-btn"
                  aria-label={`Clone ${p.name}`}
                  title="Clone this modpack"
                  onClick={async (e) => {
                    e.stopPropagation();
                    try {
                      const copy = await cloneModpack(p.id);
                      await setActiveModpack(copy.id);
                      close();
                    } catch {
                      // not shown here
                    }
                  }}
                >
                  <svg viewBox="0 0 16 16" width="13" height="13" aria-hidden>
                    <rect x="5" y="5" width="9" height="9" rx="2" fill="none" stroke="currentColor" strokeWidth="1.6" />
                    <path d="M11 3.5V3a1.5 1.5 0 0 0-1.5-1.5H3A1.5 1.5 0 0 0 1.5 3v6.5A1.5 1.5 0 0 0 3 11h.5" fill="none" stroke="currentColor" strokeWidth="1.6" />
                  </svg>
                </button>
                {p.base === "custom" && p.id !== "default-custom" ? (
                  <button
                    type="button"
                    className="modpack-switcher__icon-btn modpack-switcher__icon-btn--danger"
                    aria-label={`Delete ${p.name}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      void removeModpack(p.id).catch(() => {});
                    }}
                  >
                    <svg viewBox="0 0 16 16" width="11" height="11" aria-hidden>
                      <path d="M3 3l10 10M13 3L3 13" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
                    </svg>
                  </button>
                ) : null}
              </div>
            ))}
          </div>
          <div className="modpack-switcher__divider" />
          {creating ? (
            <div className="modpack-switcher__create">
              <input
                autoFocus
                className="modpack-switcher__input"
                placeholder="Modpack name…"
                value={name}
                maxLength={40}
                onChange={(e) => {
                  setName(e.target.value);
                  setError(null);
                }}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void create();
                  else if (e.key === "Escape") {
                    setCreating(false);
                    setError(null);
                  }
                }}
              />
              <button type="button" className="modpack-switcher__confirm" aria-label="Create modpack" onClick={() => void create()}>
                ✓
              </button>
            </div>
          ) : (
            <button type="button" className="modpack-switcher__new" onClick={() => setCreating(true)}>
              New modpack
            </button>
          )}
          {error ? <div className="modpack-switcher__error">{error}</div> : null}
        </div>
      ) : null}
    </div>
  );
}

export function PerformanceToggle() {
  const { activeModpack, togglePerformance } = useModpacks();
  const [hover, setHover] = useState(false);
  if (!activeModpack) return null;
  const on = activeModpack.performance_enabled;
  const tip =
    `Automatically downloads a curated bundle of the best performance mods alongside ${activeModpack.name}. The modpack name stays the same — only the installed mods change.` +
    (activeModpack.base === "custom" ? " Mods that conflict with anything already in this pack are skipped automatically." : "");
  return (
    <div
      className="performance-toggle"
      style={{ "--accent-rgb": baseColour(activeModpack.base) } as CSSProperties}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label="Performance mode"
        className={`performance-toggle__switch${on ? " performance-toggle__switch--on" : ""}`}
        onClick={() => void togglePerformance(!on).catch(() => {})}
      >
        <span className="performance-toggle__knob" />
      </button>
      <span className="performance-toggle__label">Performance</span>
      {hover ? <div className="performance-toggle__tooltip glass-panel">{tip}</div> : null}
    </div>
  );
}
