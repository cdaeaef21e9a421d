import { ChevronIcon } from "../components/icons";
import { useVersion } from "./versions/VersionProvider";

// Names the version Play will start; opens the picker.
export function VersionSelector({ visible }: { visible: boolean }) {
  const { isLoading, displayVersionId, openPicker, loadError } = useVersion();
  // Without a version the pill says why; the picker offers the retry.
  const failed = !isLoading && !displayVersionId && loadError !== null;
  const text = isLoading ? "…" : displayVersionId || loadError?.short || "—";
  return (
    <button
      type="button"
      className={`version-selector${visible ? "" : " version-selector--hidden"}${failed ? " version-selector--failed" : ""}`}
      title={failed ? loadError.text : undefined}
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
