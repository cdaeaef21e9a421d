import { createContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { useProvided } from "../../lib/providedContext";
import { ToastQueue, type Toast, type ToastAction } from "./toastQueue";
import type { Timers } from "../../lib/timers";

export interface ToastContextValue {
  toasts: readonly Toast[];
  showToast: (message: string, durationMs?: number) => void;
  showActionToast: (message: string, action: ToastAction, durationMs?: number) => void;
  showDuplicateToast: (message: string, durationMs?: number) => void;
  showPinnedToast: (message: string, action?: ToastAction) => number;
  dismissToast: (id: number) => void;
}

const ToastContext = createContext<ToastContextValue | null>(null);

// The mounted queue, for the developer tools and the browser-level tests.
let mountedQueue: ToastQueue | null = null;
export const mountedToastQueue = (): ToastQueue | null => mountedQueue;

export function ToastProvider({ children, timers }: { children: ReactNode; timers?: Timers }) {
  const [queue] = useState(() => new ToastQueue(timers));
  useEffect(() => {
    mountedQueue = queue;
    return () => {
      if (mountedQueue === queue) mountedQueue = null;
      queue.dispose();
    };
  }, [queue]);
  const toasts = useSyncExternalStore(queue.subscribe, queue.getSnapshot, queue.getSnapshot);
  const value = useMemo<ToastContextValue>(
    () => ({
      toasts,
      showToast: queue.showToast,
      showActionToast: queue.showActionToast,
      showDuplicateToast: queue.showDuplicateToast,
      showPinnedToast: queue.showPinnedToast,
      dismissToast: queue.dismissToast,
    }),
    [toasts, queue],
  );
  return <ToastContext.Provider value={value}>{children}</ToastContext.Provider>;
}

export function useToast(): ToastContextValue {
  return useProvided(ToastContext, "useToast", "ToastProvider");
}
