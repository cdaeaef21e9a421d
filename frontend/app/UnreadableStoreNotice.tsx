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
      // They stay until the player has read them: a press dismisses each.
      if (live) for (const text of notices) showPinnedToast(text, { label: "Dismiss", onClick: () => {} });
    });
    return () => {
      live = false;
    };
  }, [showPinnedToast]);
  return null;
}
