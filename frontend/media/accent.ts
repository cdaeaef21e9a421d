// The interface's accent from a background colour: four CSS variables on the
// document's root element. Pure colour arithmetic plus one writer.

export const BASE_ACCENT = "#7ec8e8";
export const DEFAULT_BACKGROUND_COLOR = "#142d42";
export const MONO_BLACK = "#000000";
export const MONO_WHITE = "#ffffff";

export const FALLBACK_GRADIENT = "linear-gradient(135deg, #ffffff 0%, #b8e8f8 55%, #7ec8e8 100%)";
export const FALLBACK_ACCENT = "126, 200, 232";
export const FALLBACK_FOG = "48, 76, 96";
export const FALLBACK_FOG_DEEP = "18, 32, 44";
const FALLBACK_HUE = 195;

export interface AccentSet {
  gradient: string | null;
  accent: string;
  fog: string;
  fogDeep: string;
}

export const WHITE_SET: AccentSet = {
  gradient: "linear-gradient(135deg, #ffffff 0%, #f2f2f2 55%, #e0e0e0 100%)",
  accent: "255, 255, 255",
  fog: "168, 168, 168",
  fogDeep: "36, 36, 36",
};

export const BLACK_SET: AccentSet = {
  gradient: "linear-gradient(135deg, #9a9a9a 0%, #3a3a3a 55%, #111111 100%)",
  accent: "0, 0, 0",
  fog: "32, 32, 32",
  fogDeep: "8, 8, 8",
};

type Rgb = [number, number, number];
type Hsl = [number, number, number];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function parseHex(text: string | null | undefined): Rgb | null {
  if (typeof text !== "string") return null;
  const t = text.trim().replace("#", "");
  if (!/^[0-9a-fA-F]{6}$/.test(t)) return null;
  return [0, 2, 4].map((i) => parseInt(t.slice(i, i + 2), 16)) as Rgb;
}

export function rgbToHsl([r8, g8, b8]: Rgb): Hsl {
  const r = r8 / 255;
  const g = g8 / 255;
  const b = b8 / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l * 100];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return [h * 60, s * 100, l * 100];
}

export function hslToRgb(hDeg: number, sPct: number, lPct: number): Rgb {
  const s = clamp(sPct, 0, 100) / 100;
  const l = clamp(lPct, 0, 100) / 100;
  if (s === 0) return [l * 255, l * 255, l * 255];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const h = (((hDeg % 360) + 360) % 360) / 360;
  const channel = (t0: number) => {
    const t = t0 < 0 ? t0 + 1 : t0 > 1 ? t0 - 1 : t0;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return [channel(h + 1 / 3) * 255, channel(h) * 255, channel(h - 1 / 3) * 255];
}

const byte = (v: number) => clamp(Math.round(v), 0, 255);
export const toHex = (rgb: Rgb) => `#${rgb.map((v) => byte(v).toString(16).padStart(2, "0")).join("")}`;
export const toChannels = (rgb: Rgb) => rgb.map((v) => Math.round(v)).join(", ");

export function shiftedHue(color: string | null | undefined, shift: number): number {
  const rgb = parseHex(color);
  if (!rgb) return FALLBACK_HUE;
  return (((rgbToHsl(rgb)[0] + shift * 1.8) % 360) + 360) % 360;
}

export function accentGradient(color: string | null | undefined, shift: number): string {
  if (!parseHex(color)) return FALLBACK_GRADIENT;
  const h = shiftedHue(color, shift);
  const first = hslToRgb(h, clamp(55 + 0.15 * shift, 30, 85), clamp(78 + 0.12 * shift, 55, 92));
  const second = hslToRgb(h, clamp(45 + 0.12 * shift, 25, 75), clamp(68 + 0.1 * shift, 45, 82));
  return `linear-gradient(135deg, #ffffff 0%, ${toHex(first)} 55%, ${toHex(second)} 100%)`;
}

// One tinted channel text: saturation from the colour's own (scaled, with a
// floor) and a lightness, each shifted and clamped.
function tint(
  color: string | null | undefined,
  shift: number,
  fallback: string,
  sat: { k: number; floor: number; shift: number; lo: number; hi: number },
  light: { base: number; shift: number; lo: number; hi: number },
): string {
  const rgb = parseHex(color);
  if (!rgb) return fallback;
  const s = rgbToHsl(rgb)[1];
  return toChannels(
    hslToRgb(
      shiftedHue(color, shift),
      clamp(Math.max(sat.k * s, sat.floor) + sat.shift * shift, sat.lo, sat.hi),
      clamp(light.base + light.shift * shift, light.lo, light.hi),
    ),
  );
}

export const accentChannels = (c: string | null | undefined, shift: number) =>
  tint(c, shift, FALLBACK_ACCENT, { k: 0.72, floor: 42, shift: 0.12, lo: 38, hi: 72 }, { base: 68, shift: 0.1, lo: 58, hi: 78 });
export const fogChannels = (c: string | null | undefined, shift: number) =>
  tint(c, shift, FALLBACK_FOG, { k: 0.5, floor: 24, shift: 0.05, lo: 22, hi: 55 }, { base: 22, shift: 0.03, lo: 18, hi: 28 });
export const fogDeepChannels = (c: string | null | undefined, shift: number) =>
  tint(c, shift, FALLBACK_FOG_DEEP, { k: 0.55, floor: 24, shift: 0.05, lo: 22, hi: 55 }, { base: 14, shift: 0.02, lo: 10, hi: 20 });

export function detectMonochromeAccent(color: string | null | undefined): string | null {
  const t = typeof color === "string" ? color.trim().toLowerCase() : "";
  if (t === MONO_BLACK || t === "black") return MONO_BLACK;
  if (t === MONO_WHITE || t === "white") return MONO_WHITE;
  const rgb = parseHex(t);
  if (!rgb) return null;
  const [, s, l] = rgbToHsl(rgb);
  if (s >= 16) return null;
  if (l <= 16) return MONO_BLACK;
  if (l >= 84) return MONO_WHITE;
  return null;
}

function monochromeSet(color: string | null | undefined): AccentSet | null {
  const mono = detectMonochromeAccent(color);
  return mono === MONO_WHITE ? WHITE_SET : mono === MONO_BLACK ? BLACK_SET : null;
}

export function accentSetFromColor(color: string | null | undefined, shift: number): AccentSet {
  if (shift === 0) {
    const mono = monochromeSet(color);
    if (mono) return mono;
  }
  return {
    gradient: accentGradient(color, shift),
    accent: accentChannels(color, shift),
    fog: fogChannels(color, shift),
    fogDeep: fogDeepChannels(color, shift),
  };
}

// The settings fields the accent follows.
export interface AccentSettings {
  mode: string;
  background_accent_shift?: number | null;
  background_accent_override?: string | null;
  background_default_accent?: string | null;
  background_custom_accent?: string | null;
  background_color?: string | null;
}

export function accentSetForSettings(s: AccentSettings): AccentSet {
  const shift = typeof s.background_accent_shift === "number" ? s.background_accent_shift : 0;
  if (s.mode === "classic") {
    return {
      gradient: null,
      accent: accentChannels(BASE_ACCENT, 0),
      fog: fogChannels(BASE_ACCENT, 0),
      fogDeep: fogDeepChannels(BASE_ACCENT, 0),
    };
  }
  const forced = monochromeSet(s.background_accent_override ?? "");
  if (forced) return forced;
  if (s.mode === "default") return accentSetFromColor(s.background_default_accent ?? BASE_ACCENT, shift);
  if (s.mode === "color") return accentSetFromColor(s.background_color ?? DEFAULT_BACKGROUND_COLOR, shift);
  const custom = s.background_custom_accent;
  return accentSetFromColor(typeof custom === "string" && custom !== "" ? custom : BASE_ACCENT, shift);
}

export interface StyleTarget {
  setProperty(name: string, value: string): void;
  removeProperty(name: string): string | void;
}

export const ACCENT_VARIABLES = {
  gradient: "--launcher-accent-gradient",
  accent: "--launcher-accent-rgb",
  fog: "--launcher-accent-fog-rgb",
  fogDeep: "--launcher-accent-fog-deep-rgb",
} as const;

export function applyAccentVariables(
  target: StyleTarget,
  gradient: string | null,
  accent = FALLBACK_ACCENT,
  fog = FALLBACK_FOG,
  fogDeep = FALLBACK_FOG_DEEP,
): void {
  if (gradient) target.setProperty(ACCENT_VARIABLES.gradient, gradient);
  else target.removeProperty(ACCENT_VARIABLES.gradient);
  target.setProperty(ACCENT_VARIABLES.accent, accent);
  target.setProperty(ACCENT_VARIABLES.fog, fog);
  target.setProperty(ACCENT_VARIABLES.fogDeep, fogDeep);
}

export function applyAccentSet(target: StyleTarget, set: AccentSet): void {
  applyAccentVariables(target, set.gradient, set.accent, set.fog, set.fogDeep);
}

export function applyAccentFromColor(target: StyleTarget, color: string | null | undefined, shift: number): void {
  applyAccentSet(target, accentSetFromColor(color, shift));
}
