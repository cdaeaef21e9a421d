import { useEffect, useRef } from "react";

// Closes what is open (a menu, a dropdown, a detail pane) when the mouse goes
// down outside it. `isInside` says which targets belong to it; the latest
// `isInside` and `dismiss` are used, so callers need not keep them stable.
export function useDismiss(open: boolean, isInside: (target: Element) => boolean, dismiss: () => void): void {
  const latest = useRef({ isInside, dismiss });
  latest.current = { isInside, dismiss };
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!latest.current.isInside(e.target as Element)) latest.current.dismiss();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);
}
