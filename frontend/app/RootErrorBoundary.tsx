// The page root's last line: an error thrown while rendering anywhere below
// would otherwise unmount the whole page, title bar included, and leave a
// frameless window that cannot even be moved or closed. Instead the title
// bar stays and the user can reload, or reset the developer settings, which
// are the values most likely to keep the page from starting.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { LOCAL_KEYS, localStore, removeKey } from "../lib/storage";
import { TitleBarFrame } from "./TitleBar";

// The developer overrides of the signaling server and TURN (and the switch
// that shows them); without them the defaults apply.
export const DEVELOPER_KEYS = [
  LOCAL_KEYS.developerMode,
  LOCAL_KEYS.serverUrl,
  LOCAL_KEYS.turnUrl,
  LOCAL_KEYS.turnUsername,
  LOCAL_KEYS.turnCredential,
] as const;

export function resetDeveloperSettings(store: Storage | null = localStore()): void {
  for (const key of DEVELOPER_KEYS) removeKey(store, key);
}

const reloadPage = () => globalThis.location?.reload();

export function RootErrorScreen({ error, onReload = reloadPage, onReset }: { error: unknown; onReload?: () => void; onReset?: () => void }) {
  const message = error instanceof Error ? error.message : String(error);
  const reset =
    onReset ??
    (() => {
      resetDeveloperSettings();
      reloadPage();
    });
  return (
    <div className="app app--failed">
      <TitleBarFrame />
      <main className="app-content root-error" role="alert">
        <div className="root-error__panel glass-panel">
          <h1 className="root-error__title">Something went wrong</h1>
          <p className="root-error__text">The launcher hit an error and stopped drawing this page.</p>
          {message ? <pre className="root-error__detail">{message}</pre> : null}
          <div className="root-error__actions">
            <button type="button" className="root-error__button root-error__button--primary" onClick={onReload}>
              Reload
            </button>
            <button type="button" className="root-error__button" onClick={reset}>
              Reset developer settings
            </button>
          </div>
        </div>
      </main>
    </div>
  );
}

export class RootErrorBoundary extends Component<{ children: ReactNode }, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[App] The page failed to render:", error, info.componentStack);
  }

  render(): ReactNode {
    return this.state.failed ? <RootErrorScreen error={this.state.error} /> : this.props.children;
  }
}
