import type { KeyboardEvent } from "react";
import { useToast } from "./ToastProvider";
import { toastClassName, type Toast } from "./toastQueue";
import { playClick } from "../sounds";

function ToastItem({ toast, onDismiss }: { toast: Toast; onDismiss: (id: number) => void }) {
  const action = toast.action;
  const activate = () => {
    playClick();
    action?.onClick();
    onDismiss(toast.id);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    activate();
  };
  return (
    <div
      className={toastClassName(toast)}
      role={action ? "button" : "status"}
      tabIndex={action ? 0 : undefined}
      onClick={action ? activate : undefined}
      onKeyDown={action ? onKeyDown : undefined}
    >
      <span className="app-toast__message">{toast.message}</span>
      {action?.label && <span className="app-toast__action-label">{action.label}</span>}
    </div>
  );
}

export function ToastStack() {
  const { toasts, dismissToast } = useToast();
  if (toasts.length === 0) return null;
  return (
    <div className="app-toast-stack" aria-live="polite">
      {toasts.map((t) => (
        <ToastItem key={t.id} toast={t} onDismiss={dismissToast} />
      ))}
    </div>
  );
}
