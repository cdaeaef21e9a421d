import { Suspense, lazy, useEffect, useState } from "react";
import { useVersion } from "./VersionProvider";

// The picker's code loads the first time it opens.
const VersionPicker = lazy(() => import("./VersionPicker"));

export function VersionPickerHost() {
  const { isPickerOpen } = useVersion();
  const [wanted, setWanted] = useState(false);
  useEffect(() => {
    if (isPickerOpen) setWanted(true);
  }, [isPickerOpen]);
  if (!wanted && !isPickerOpen) return null;
  return (
    <Suspense fallback={null}>
      <VersionPicker />
    </Suspense>
  );
}
