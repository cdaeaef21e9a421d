import { describe, expect, it } from "vitest";
import { containerClass, isHomeCovered, isPageMounted, transitionBetween, type PageId } from "./pages";

const BASE = "floating-tab-container glass-panel";

describe("page transitions", () => {
  it.each<[PageId, PageId, [string, string]]>([
    ["mods", "settings", [`${BASE} ftc--exit-left`, `${BASE} ftc--enter-right`]],
    ["settings", "mods", [`${BASE} ftc--enter-left`, `${BASE} ftc--exit-right`]],
    ["home", "settings", [BASE, `${BASE} ftc--fade-in`]],
    ["mods", "home", [`${BASE} ftc--fade-out`, BASE]],
  ])("%s → %s gives [mods, settings] the classes %j", (from, to, [mods, settings]) => {
    const t = transitionBetween(from, to);
    expect(containerClass("mods", to, t)).toBe(mods);
    expect(containerClass("settings", to, t)).toBe(settings);
    expect(isPageMounted(from, to, t) && isPageMounted(to, to, t)).toBe(true);
  });

  it("does nothing for the current page and marks only the current page when settled", () => {
    expect(transitionBetween("mods", "mods")).toBeNull();
    expect(containerClass("mods", "mods", null)).toBe(`${BASE} ftc--active`);
    expect(containerClass("settings", "mods", null)).toBe(BASE);
    expect(isPageMounted("settings", "mods", null)).toBe(false);
    expect(transitionBetween("home", "mods")?.direction).toBe("right");
    expect(transitionBetween("settings", "home")?.direction).toBe("left");
  });

  it("covers home only once another page stands over it", () => {
    expect(isHomeCovered("home", null)).toBe(false);
    expect(isHomeCovered("mods", transitionBetween("home", "mods"))).toBe(false);
    expect(isHomeCovered("mods", null)).toBe(true);
    expect(isHomeCovered("settings", transitionBetween("mods", "settings"))).toBe(false);
    expect(isHomeCovered("home", transitionBetween("settings", "home"))).toBe(false);
  });
});
