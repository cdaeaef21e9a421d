import { describe, expect, it } from "vitest";
import {
  BLACK_SET,
  FALLBACK_GRADIENT,
  WHITE_SET,
  accentSetForSettings,
  accentSetFromColor,
  applyAccentVariables,
  detectMonochromeAccent,
  hslToRgb,
  parseHex,
  rgbToHsl,
  type AccentSet,
  type AccentSettings,
} from "./accent";

const BASE_CHANNELS = { accent: "132, 190, 214", fog: "37, 64, 76", fogDeep: "22, 41, 49" };

describe("accent sets from the settings", () => {
  it.each<[string, AccentSettings, Partial<AccentSet>]>([
    ["classic drops the gradient and uses the base colour", { mode: "classic", background_accent_shift: 50, background_accent_override: "#000000" }, { gradient: null, ...BASE_CHANNELS }],
    [
      "default without a stored accent",
      { mode: "default" },
      { gradient: "linear-gradient(135deg, #ffffff 0%, #a8d3e6 55%, #89bcd2 100%)", ...BASE_CHANNELS },
    ],
    ["color without a stored colour", { mode: "color" }, { accent: "139, 176, 208", fog: "41, 57, 71", fogDeep: "25, 37, 46" }],
    ["a near-white stored accent without shift", { mode: "default", background_default_accent: "#f4f4f4" }, WHITE_SET],
    ["a near-white stored accent with a shift tints", { mode: "default", background_default_accent: "#f4f4f4", background_accent_shift: 10 }, { accent: "210, 162, 142" }],
    ["the black override in default mode", { mode: "default", background_default_accent: "#ff0000", background_accent_override: "#000000", background_accent_shift: 40 }, BLACK_SET],
    ["the black override wins in color mode", { mode: "color", background_color: "#ff0000", background_accent_override: "#000000", background_accent_shift: 40 }, BLACK_SET],
    ["the white override in custom mode", { mode: "custom", background_custom_accent: "#00ff00", background_accent_override: "white" }, WHITE_SET],
    ["an unparseable custom accent falls back", { mode: "custom", background_custom_accent: "nonsense" }, { gradient: FALLBACK_GRADIENT, accent: "126, 200, 232", fog: "48, 76, 96", fogDeep: "18, 32, 44" }],
  ])("%s", (_name, settings, want) => {
    expect(accentSetForSettings(settings)).toMatchObject(want);
  });

  it("a full shift turns the hue by 180 degrees and keeps every value inside its clamp", () => {
    for (const shift of [100, -100]) {
      const set = accentSetFromColor("#7ec8e8", shift);
      const [r, g, b] = set.accent.split(", ").map(Number);
      const [h, s, l] = rgbToHsl([r, g, b]);
      expect(Math.abs(((h - rgbToHsl(parseHex("#7ec8e8")!)[0] + 360) % 360) - 180)).toBeLessThan(2);
      expect(s).toBeGreaterThanOrEqual(37.5);
      expect(s).toBeLessThanOrEqual(72.5);
      expect(l).toBeGreaterThanOrEqual(57.5);
      expect(l).toBeLessThanOrEqual(78.5);
    }
  });
});

describe("colour helpers", () => {
  it.each<[string | null, string | null]>([
    ["#000000", "#000000"],
    [" BLACK ", "#000000"],
    ["white", "#ffffff"],
    ["#F4F4F4", "#ffffff"],
    ["#202020", "#000000"],
    ["#808080", null],
    ["#ff0000", null],
    ["#fff", null],
    [null, null],
  ])("detectMonochromeAccent(%s) = %s", (input, want) => {
    expect(detectMonochromeAccent(input)).toBe(want);
  });

  it.each(["#7ec8e8", "#142d42", "#ff8000", "#00ff7f", "#8000ff"])("HSL round-trips %s", (hex) => {
    const rgb = parseHex(hex)!;
    const back = hslToRgb(...rgbToHsl(rgb)).map(Math.round);
    expect(back).toEqual(rgb);
  });

  it.each(["", "#12345", "#1234567", "#gggggg", "12 34 56"])("parseHex rejects %j", (t) => {
    expect(parseHex(t)).toBeNull();
  });
});

describe("applyAccentVariables", () => {
  function target() {
    const props = new Map<string, string>();
    return { props, setProperty: (k: string, v: string) => void props.set(k, v), removeProperty: (k: string) => void props.delete(k) };
  }
  it("sets all four and removes the gradient when none is given", () => {
    const t = target();
    applyAccentVariables(t, "linear-gradient(red, blue)", "1, 2, 3", "4, 5, 6", "7, 8, 9");
    expect(Object.fromEntries(t.props)).toEqual({
      "--launcher-accent-gradient": "linear-gradient(red, blue)",
      "--launcher-accent-rgb": "1, 2, 3",
      "--launcher-accent-fog-rgb": "4, 5, 6",
      "--launcher-accent-fog-deep-rgb": "7, 8, 9",
    });
    applyAccentVariables(t, null);
    expect(Object.fromEntries(t.props)).toEqual({
      "--launcher-accent-rgb": "126, 200, 232",
      "--launcher-accent-fog-rgb": "48, 76, 96",
      "--launcher-accent-fog-deep-rgb": "18, 32, 44",
    });
  });
});
