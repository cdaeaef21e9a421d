// The three pages, the transition between two of them and the class of the
// floating container a page sits in while it slides or fades.

export const PAGES = ["home", "mods", "settings"] as const;
export type PageId = (typeof PAGES)[number];

export interface PageTransition {
  from: PageId;
  to: PageId;
  direction: "left" | "right";
}

export const PAGE_TRANSITION_MS = 400;

export function transitionBetween(from: PageId, to: PageId): PageTransition | null {
  if (from === to) return null;
  return { from, to, direction: PAGES.indexOf(to) > PAGES.indexOf(from) ? "right" : "left" };
}

const BASE = "floating-tab-container glass-panel";

export function containerClass(page: PageId, current: PageId, t: PageTransition | null): string {
  if (!t) return page === current ? `${BASE} ftc--active` : BASE;
  const fades = t.from === "home" || t.to === "home";
  if (page === t.to) return `${BASE} ${fades ? "ftc--fade-in" : t.direction === "right" ? "ftc--enter-right" : "ftc--enter-left"}`;
  if (page === t.from) return `${BASE} ${fades ? "ftc--fade-out" : t.direction === "right" ? "ftc--exit-left" : "ftc--exit-right"}`;
  return BASE;
}

// A page besides home is mounted while current or part of a transition.
export function isPageMounted(page: PageId, current: PageId, t: PageTransition | null): boolean {
  return page === current || t?.from === page || t?.to === page;
}

// Home stays mounted under the other pages; once one of them stands over it
// (no transition running), nothing of home shows through its glass.
export function isHomeCovered(current: PageId, t: PageTransition | null): boolean {
  return current !== "home" && !t;
}
