// The background settings' rules without a screen.
import { detectMonochromeAccent, MONO_BLACK, MONO_WHITE } from "../../media/accent";

export interface SavedBackground {
  path: string;
  media_type: "image" | "video" | string;
  filename: string;
}

// Imported copies are named "<time>-<name>"; the time is not shown.
export const displayName = (filename: string) => filename.replace(/^\d+-/, "");

export const MENU_WIDTH = 124;
export const MENU_HEIGHT = 40;
const MARGIN = 8;

export function clampMenu(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return {
    x: Math.max(MARGIN, Math.min(x, width - MENU_WIDTH - MARGIN)),
    y: Math.max(MARGIN, Math.min(y, height - MENU_HEIGHT - MARGIN)),
  };
}

export interface AccentView {
  black: boolean;
  white: boolean;
  auto: boolean;
  label: string;
}

// What the accent row shows for a shift, an override and the colour the
// accent would follow automatically.
export function accentView(shift: number, override: string | null | undefined, autoHex: string | null | undefined): AccentView {
  const o = typeof override === "string" ? override.toLowerCase() : "";
  const blackOverride = o === MONO_BLACK;
  const whiteOverride = o === MONO_WHITE;
  const auto = !blackOverride && !whiteOverride && shift === 0;
  const detected = auto ? detectMonochromeAccent(autoHex) : null;
  const black = blackOverride || detected === MONO_BLACK;
  const white = whiteOverride || detected === MONO_WHITE;
  const label = black ? "Black" : white ? "White" : auto ? "Matched" : shift > 0 ? `+${shift}` : String(shift);
  return { black, white, auto, label };
}

export interface CustomPatch {
  background_custom_path: string | null;
  background_custom_type: string | null;
  background_custom_accent: null;
}

// After deleting the current own background: the first remaining one, or
// none (the style stays "custom").
export function afterDelete(remaining: readonly SavedBackground[]): CustomPatch {
  const first = remaining[0];
  return first
    ? { background_custom_path: first.path, background_custom_type: first.media_type, background_custom_accent: null }
    : { background_custom_path: null, background_custom_type: null, background_custom_accent: null };
}

// Reads of the saved list for one section, each answering the list it read
// (empty when the read failed). Only the newest read's list is shown, so a
// read begun before a switch of game directory never lands over the list of
// the directory switched to.
export function newestListReader<T>(read: () => Promise<T[]>, show: (list: T[]) => void): () => Promise<T[]> {
  let newest = 0;
  return async () => {
    const mine = ++newest;
    let list: T[];
    try {
      const l = await read();
      list = Array.isArray(l) ? l : [];
    } catch {
      list = [];
    }
    if (mine === newest) show(list);
    return list;
  };
}

export const IMPORT_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "gif", "bmp", "mp4", "webm", "mov", "mkv"];
