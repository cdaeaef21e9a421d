// Writes the accent variables on the document's root element from the
// background settings; renders nothing. The only writer of those variables.
import { useEffect } from "react";
import { useSettings } from "../providers/SettingsProvider";
import { backgroundMode } from "../providers/settingsStore";
import { accentSetForSettings, applyAccentSet } from "./accent";

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function AccentApplier() {
  const { settings } = useSettings();
  const mode = backgroundMode(settings);
  const shift = typeof settings?.background_accent_shift === "number" ? settings.background_accent_shift : 0;
  const override = text(settings?.background_accent_override);
  const color = text(settings?.background_color);
  const customAccent = text(settings?.background_custom_accent);
  const defaultAccent = text(settings?.background_default_accent);
  const customPath = text(settings?.background_custom_path);
  const customType = text(settings?.background_custom_type);
  const defaultVideo = text(settings?.background_default_video);

  useEffect(() => {
    applyAccentSet(
      document.documentElement.style,
      accentSetForSettings({
        mode,
        background_accent_shift: shift,
        background_accent_override: override,
        background_color: color,
        background_custom_accent: customAccent,
        background_default_accent: defaultAccent,
      }),
    );
  }, [mode, shift, override, color, customAccent, defaultAccent, customPath, customType, defaultVideo]);
  return null;
}
