// Pinned toasts for the stores that do not read (see unreadableStores.ts),
// asked once when the window starts.
import { useEffect } from "react";
import { invoke } from "../bridge/core";
import { useToast } from "../components/toast/ToastProvider";
import { unreadableStoreNotices } from "./unreadableStores";

export function UnreadableStoreNotice() {
  const { showPinnedToast } = useToast();
  useEffect(() => {
    let live = true;
    void unreadableStoreNotices((cmd, args) => invoke(cmd, args)).then((notices) => {
      if (live) for (const text of notices) showPinnedToast(text);
    });
    return () => {
      live = false;
    };
  }, [showPinnedToast]);
  return null;
}
