import { ChevronIcon } from "../components/icons";
import { useVersion } from "./versions/VersionProvider";

// Names the version Play will start; opens the picker.
export function VersionSelector({ visible }: { visible: boolean }) {
  const { isLoading, displayVersionId, openPicker } = useVersion();
  const text = isLoading ? "…" : displayVersionId || "—";
  return (
    <button
      type="button"
      className={`version-selector${visible ? "" : " version-selector--hidden"}`}
      aria-label="Version auswählen"
      aria-hidden={visible ? undefined : true}
      tabIndex={visible ? 0 : -1}
      onClick={openPicker}
    >
      <span className="version-selector__text">{text}</span>
      <ChevronIcon />
    </button>
  );
}
