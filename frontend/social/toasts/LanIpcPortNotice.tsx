// The window's notice while the in-game mod's port is held by another
// program: a toast that stays until the launcher has the port.
import { useEffect, useRef } from "react";
import { useToast } from "../../components/toast/ToastProvider";
import { lanIpcNoticeText, watchLanIpcStatus } from "../features/lanIpcStatus";

export function LanIpcPortNotice() {
  const { showPinnedToast, dismissToast } = useToast();
  const shown = useRef<{ id: number; text: string } | null>(null);
  useEffect(() => {
    let off: (() => void) | null = null;
    let live = true;
    const show = (text: string | null) => {
      if (shown.current?.text === text) return;
      if (shown.current) dismissToast(shown.current.id);
      shown.current = text ? { id: showPinnedToast(text), text } : null;
    };
    void watchLanIpcStatus((s) => live && show(lanIpcNoticeText(s))).then((o) => (live ? (off = o) : o()));
    return () => {
      live = false;
      off?.();
      show(null);
    };
  }, [showPinnedToast, dismissToast]);
  return null;
}
