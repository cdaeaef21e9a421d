// The page switcher at the bottom: a pill track with a sliding indicator
// under the active page's button.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { GearIcon, HomeIcon, SearchIcon } from "../components/icons";
import type { PageId } from "./pages";
import { playWoosh } from "../components/sounds";

const ITEMS: { id: PageId; label: string; icon: ReactNode }[] = [
  { id: "home", label: "Home", icon: <HomeIcon /> },
  { id: "mods", label: "Mods", icon: <SearchIcon /> },
  { id: "settings", label: "Settings", icon: <GearIcon /> },
];

export function BottomNav({ active, onChange }: { active: PageId; onChange: (id: PageId) => void }) {
  const track = useRef<HTMLDivElement | null>(null);
  const buttons = useRef(new Map<PageId, HTMLButtonElement>());
  const [indicator, setIndicator] = useState<{ left: number; width: number } | null>(null);

  useLayoutEffect(() => {
    const place = () => {
      const t = track.current;
      const b = buttons.current.get(active);
      if (!t || !b) return;
      const tr = t.getBoundingClientRect();
      const br = b.getBoundingClientRect();
      setIndicator({ left: br.left - tr.left, width: br.width });
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [active]);

  return (
    <nav className="bottom-nav" aria-label="Hauptnavigation">
      <div className="bottom-nav__track glass-pill" ref={track}>
        <span
          className="bottom-nav__indicator"
          style={indicator ? { transform: `translateX(${indicator.left}px)`, width: indicator.width } : { opacity: 0 }}
        />
        {ITEMS.map((item) => (
          <button
            key={item.id}
            type="button"
            ref={(el) => {
              if (el) buttons.current.set(item.id, el);
              else buttons.current.delete(item.id);
            }}
            className={`bottom-nav__item${item.id === active ? " bottom-nav__item--active" : ""}`}
            aria-current={item.id === active ? "page" : undefined}
            onClick={() => {
              if (item.id === active) return;
              playWoosh();
              onChange(item.id);
            }}
          >
            <span className="bottom-nav__icon-wrap">{item.icon}</span>
            <span className="bottom-nav__label">{item.label}</span>
          </button>
        ))}
      </div>
    </nav>
  );
}
