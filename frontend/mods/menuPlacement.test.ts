import { describe, expect, it } from "vitest";
import { placeMenu, placeSubmenu } from "./menuPlacement";

const VIEW = { width: 1100, height: 680 };
const MENU = { width: 170, height: 215 };

describe("context menu placement", () => {
  it.each<[string, { x: number; y: number }, { left: number; top: number }]>([
    ["room everywhere: at the pointer", { x: 300, y: 200 }, { left: 300, top: 200 }],
    ["lowest row: lifted by its real height", { x: 300, y: 640 }, { left: 300, top: 680 - 215 - 8 }],
    ["right edge: room for a submenu kept", { x: 1050, y: 100 }, { left: 1100 - 170 - 8 - 4 - 200, top: 100 }],
    ["top-left corner: 8 px in", { x: 0, y: 0 }, { left: 8, top: 8 }],
  ])("%s", (_case, pointer, at) => {
    expect(placeMenu(pointer, MENU, VIEW)).toEqual(at);
  });

  it("a narrow window puts the menu at the left margin", () => {
    expect(placeMenu({ x: 500, y: 10 }, MENU, { width: 300, height: 680 }).left).toBe(8);
  });
});

describe("submenu placement", () => {
  const menuAt = (left: number, top: number) => ({ left, top, right: left + 170, bottom: top + 215 });

  it("opens to the right, level with its item, when it fits", () => {
    expect(placeSubmenu(menuAt(300, 100), 180, { width: 200, height: 150 }, VIEW)).toEqual({ left: 474, top: 174, maxHeight: 680 - 174 - 8, toLeft: false });
  });

  it("a tall list at the lowest row: its height limited to the room below, scrolling inside", () => {
    const menu = menuAt(300, 457);
    // "Change version" is the fourth item, about 110 px under the menu's top.
    const at = placeSubmenu(menu, 567, { width: 200, height: 16 * 33 + 10 }, VIEW);
    expect(at).toEqual({ left: 474, top: 561, maxHeight: 680 - 561 - 8, toLeft: false });
    // An item too close to the bottom: lifted so that 80 px stay inside.
    expect(placeSubmenu(menu, 660, { width: 200, height: 538 }, VIEW)).toMatchObject({ top: 680 - 8 - 80, maxHeight: 80 });
  });

  it("opens to the left when the right has no room", () => {
    const at = placeSubmenu(menuAt(900, 100), 150, { width: 200, height: 100 }, VIEW);
    expect(at).toMatchObject({ left: 900 - 4 - 200, toLeft: true });
  });

  it("goes under the menu when neither side has room, and keeps at least 80 px", () => {
    const view = { width: 400, height: 500 };
    const menu = { left: 110, top: 250, right: 280, bottom: 465 };
    expect(placeSubmenu(menu, 300, { width: 200, height: 300 }, view)).toEqual({ left: 110, top: 500 - 8 - 80, maxHeight: 80, toLeft: false });
    expect(placeSubmenu({ ...menu, top: 50, bottom: 265 }, 100, { width: 200, height: 300 }, view)).toEqual({ left: 110, top: 269, maxHeight: 500 - 269 - 8, toLeft: false });
  });
});
