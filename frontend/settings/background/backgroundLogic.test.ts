import { describe, expect, it } from "vitest";
import { accentView, afterDelete, clampMenu, displayName, newestListReader } from "./backgroundLogic";

describe("background settings rules", () => {
  it.each([
    ["77-12-moon.jpg", "12-moon.jpg"],
    ["moon-77.jpg", "moon-77.jpg"],
    ["1734000000000-sunset.png", "sunset.png"],
  ])("shows %j as %j", (file, shown) => {
    expect(displayName(file)).toBe(shown);
  });

  it("keeps the context menu 8 px inside the window", () => {
    expect(clampMenu(990, 700, 1000, 720)).toEqual({ x: 1000 - 124 - 8, y: 720 - 40 - 8 });
    expect(clampMenu(-5, 2, 1000, 720)).toEqual({ x: 8, y: 8 });
    expect(clampMenu(300, 200, 1000, 720)).toEqual({ x: 300, y: 200 });
  });

  it.each<[string, number, string | null, string | null, { black: boolean; white: boolean; auto: boolean; label: string }]>([
    ["near-white auto colour", 0, null, "#f6f6f6", { black: false, white: true, auto: true, label: "White" }],
    ["coloured auto", 0, null, "#3388cc", { black: false, white: false, auto: true, label: "Matched" }],
    ["black override, any case", 12, "#000000", "#ffffff", { black: true, white: false, auto: false, label: "Black" }],
    ["positive shift", 12, null, "#f6f6f6", { black: false, white: false, auto: false, label: "+12" }],
    ["negative shift", -30, null, null, { black: false, white: false, auto: false, label: "-30" }],
  ])("accent row: %s", (_, shift, override, auto, view) => {
    expect(accentView(shift, override, auto)).toEqual(view);
  });

  it("deleting the current background selects the first remaining one, or none", () => {
    expect(afterDelete([{ path: "/b/2-x.mp4", media_type: "video", filename: "2-x.mp4" }])).toEqual({
      background_custom_path: "/b/2-x.mp4",
      background_custom_type: "video",
      background_custom_accent: null,
    });
    expect(afterDelete([])).toEqual({ background_custom_path: null, background_custom_type: null, background_custom_accent: null });
  });

  // Reads answered in every order: whichever answers last, the list shown is
  // the newest read's (a read begun before a switch of game directory must
  // not land over the directory switched to); each read answers its own list.
  it.each([
    ["in order", [0, 1, 2]],
    ["the first last", [1, 2, 0]],
    ["backwards", [2, 1, 0]],
    ["the newest first", [2, 0, 1]],
  ])("shows the newest read's list, answers %s", async (_, order) => {
    const pending: { resolve: (l: string[]) => void; reject: (e: unknown) => void }[] = [];
    const shown: string[][] = [];
    const load = newestListReader<string>(() => new Promise((resolve, reject) => pending.push({ resolve, reject })), (l) => shown.push(l));
    const reads = [load(), load(), load()];
    const lists = [["a.png", "b.webm"], ["c.png"], ["d.png", "e.png"]];
    for (const i of order) {
      if (i === 0) pending[i].reject(new Error("gone"));
      else pending[i].resolve(lists[i]);
      await Promise.resolve();
    }
    expect(await Promise.all(reads)).toEqual([[], lists[1], lists[2]]);
    expect(shown).toEqual([lists[2]]);
  });

  it("shows an empty list when the newest read fails or answers no list", async () => {
    const shown: unknown[] = [];
    await newestListReader(() => Promise.reject(new Error("no folder")), (l) => shown.push(l))();
    await newestListReader(() => Promise.resolve(null as unknown as string[]), (l) => shown.push(l))();
    expect(shown).toEqual([[], []]);
  });
});
