import { Suspense, lazy, useEffect, useState } from "react";
import { useVersion } from "./VersionProvider";
import { loadKevoUiSupport } from "./kevoUiSupport";

// The picker's code loads the first time it opens.
const VersionPicker = lazy(() => import("./VersionPicker"));

export function VersionPickerHost() {
  const { isPickerOpen } = useVersion();
  const [wanted, setWanted] = useState(false);
  const [supported, setSupported] = useState<ReadonlySet<string>>(() => new Set());
  // Asked at start and again whenever the picker opens: a list that could
  // not be fetched before gets another chance.
  useEffect(() => {
    let live = true;
    void loadKevoUiSupport().then((set) => live && setSupported(set));
    return () => {
      live = false;
    };
  }, [isPickerOpen]);
  useEffect(() => {
    if (isPickerOpen) setWanted(true);
  }, [isPickerOpen]);
  if (!wanted && !isPickerOpen) return null;
  return (
    <Suspense fallback={null}>
      <VersionPicker kevoUiVersions={supported} />
    </Suspense>
  );
}
