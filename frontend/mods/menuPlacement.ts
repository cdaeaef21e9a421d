// Where the installed mods' context menu and its submenu stand: always inside
// the window, from their measured sizes.

export interface Size {
  width: number;
  height: number;
}
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const MARGIN = 8;
const GAP = 4;
// Room kept beside the menu for a submenu opening to the right.
const SUBMENU_ROOM = 200;
const MIN_SUBMENU_HEIGHT = 80;

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));

// The menu at the pointer, moved inside the window by its real size, leaving
// room for a submenu on the right where the window allows it.
export function placeMenu(pointer: { x: number; y: number }, menu: Size, view: Size): { left: number; top: number } {
  const maxLeft = Math.min(view.width - menu.width - MARGIN, Math.max(MARGIN, view.width - menu.width - MARGIN - GAP - SUBMENU_ROOM));
  const left = Math.max(MARGIN, Math.min(pointer.x, maxLeft));
  const top = Math.max(MARGIN, Math.min(pointer.y, view.height - menu.height - MARGIN));
  return { left, top };
}

export interface SubmenuPlace {
  left: number;
  top: number;
  maxHeight: number;
  toLeft: boolean;
}

// The submenu beside the menu: to the right when it fits there, else to the
// left when it fits there or that side has more room; level with its item;
// under the menu when the window is too narrow for either side. Its height is
// limited to the room below it (at least 80 px); a longer list scrolls inside.
export function placeSubmenu(menu: Box, itemTop: number, sub: Size, view: Size): SubmenuPlace {
  const rightRoom = view.width - menu.right - MARGIN;
  const leftRoom = menu.left - MARGIN;
  const toLeft = rightRoom < sub.width + GAP && (leftRoom >= sub.width + GAP || leftRoom >= rightRoom);
  const maxLeft = Math.max(MARGIN, view.width - sub.width - MARGIN);
  let left = clamp(toLeft ? menu.left - GAP - sub.width : menu.right + GAP, MARGIN, maxLeft);
  // Low enough to leave its least height (or all of it, when shorter) inside.
  const maxTop = Math.max(MARGIN, view.height - MARGIN - Math.min(sub.height, MIN_SUBMENU_HEIGHT));
  let top = clamp(itemTop - 6, MARGIN, maxTop);
  if (left < menu.right && left + sub.width > menu.left) {
    left = clamp(menu.left, MARGIN, maxLeft);
    top = clamp(menu.bottom + GAP, MARGIN, maxTop);
  }
  const maxHeight = Math.max(MIN_SUBMENU_HEIGHT, view.height - top - MARGIN);
  return { left, top, maxHeight, toLeft };
}
