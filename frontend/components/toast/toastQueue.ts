// The short notices over the window. Each toast leaves by itself after its
// duration: it is marked closing (the stack animates it out) and dropped
// 220 ms later. There is no limit on how many are listed and no merging:
// every show adds its own toast with the next id.
import { Observable } from "../../lib/observable";
import { browserTimers, type Timers } from "../../lib/timers";

export type ToastVariant = "action" | "duplicate";

export interface ToastAction {
  label?: string;
  onClick: () => void;
}

export interface Toast {
  id: number;
  message: string;
  variant?: ToastVariant;
  action?: ToastAction;
  durationMs: number;
  closing: boolean;
}

export const TOAST_DEFAULT_MS = 3200;
export const ACTION_TOAST_DEFAULT_MS = 12000;
export const DUPLICATE_TOAST_DEFAULT_MS = 4200;
export const TOAST_EXIT_MS = 220;

export class ToastQueue extends Observable<readonly Toast[]> {
  private nextId = 1;
  private dismissTimers = new Map<number, unknown>();
  private removeTimers = new Map<number, unknown>();

  constructor(private readonly timers: Pick<Timers, "setTimeout" | "clearTimeout"> = browserTimers) {
    super([]);
  }

  showToast = (message: string, durationMs = TOAST_DEFAULT_MS): void => {
    this.add({ message, durationMs });
  };

  showActionToast = (message: string, action: ToastAction, durationMs = ACTION_TOAST_DEFAULT_MS): void => {
    this.add({ message, variant: "action", action, durationMs });
  };

  showDuplicateToast = (message: string, durationMs = DUPLICATE_TOAST_DEFAULT_MS): void => {
    this.add({ message, variant: "duplicate", durationMs });
  };

  // A toast that stays until it is dismissed by its id (a state that lasts,
  // such as a port held by another program), or by the player through its
  // action when it has one.
  showPinnedToast = (message: string, action?: ToastAction): number => {
    const id = this.nextId++;
    const toast: Toast = action
      ? { message, variant: "action", action, durationMs: Infinity, id, closing: false }
      : { message, durationMs: Infinity, id, closing: false };
    this.publish([...this.snapshot, toast]);
    return id;
  };

  // A second dismissal, or the duration ending after a dismissal by hand,
  // finds the toast closing already and starts no second removal.
  dismissToast = (id: number): void => {
    this.clear(this.dismissTimers, id);
    const toast = this.snapshot.find((t) => t.id === id);
    if (!toast || toast.closing) return;
    this.publish(this.snapshot.map((t) => (t.id === id ? { ...t, closing: true } : t)));
    this.removeTimers.set(
      id,
      this.timers.setTimeout(() => {
        this.removeTimers.delete(id);
        this.publish(this.snapshot.filter((t) => t.id !== id));
      }, TOAST_EXIT_MS),
    );
  };

  // On unmount: no timer outlives the provider.
  dispose(): void {
    for (const h of [...this.dismissTimers.values(), ...this.removeTimers.values()]) this.timers.clearTimeout(h);
    this.dismissTimers.clear();
    this.removeTimers.clear();
  }

  private add(fields: Omit<Toast, "id" | "closing">): void {
    const id = this.nextId++;
    this.publish([...this.snapshot, { ...fields, id, closing: false }]);
    this.dismissTimers.set(
      id,
      this.timers.setTimeout(() => this.dismissToast(id), fields.durationMs),
    );
  }

  private clear(map: Map<number, unknown>, id: number): void {
    const h = map.get(id);
    if (h === undefined) return;
    this.timers.clearTimeout(h);
    map.delete(id);
  }
}

// The stack's classes for one toast.
export function toastClassName(t: Toast): string {
  const classes = ["app-toast", "glass-pill"];
  if (t.variant !== "duplicate" && (t.variant === "action" || t.action)) classes.push("app-toast--action");
  if (t.variant === "duplicate") classes.push("app-toast--duplicate");
  if (t.closing) classes.push("app-toast--out");
  return classes.join(" ");
}
