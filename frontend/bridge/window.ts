// The window the page runs in.
import { getBridge, type NativeBridge } from "./core";
import { listen, type BridgeEvent, type UnlistenFn } from "./event";

// Elements carrying this attribute move the window when dragged.
export const DRAG_REGION_ATTRIBUTE = "data-quorvane-drag-region";

export class AppWindow {
  constructor(
    readonly label: string,
    private readonly bridge: NativeBridge = getBridge(),
  ) {}

  private call<T>(op: string, extra: Record<string, unknown> = {}): Promise<T> {
    return this.bridge.invoke<T>(`plugin:window|${op}`, { label: this.label, ...extra });
  }

  minimize(): Promise<void> {
    return this.call("minimize");
  }
  close(): Promise<void> {
    return this.call("close");
  }
  isMinimized(): Promise<boolean> {
    return this.call("is_minimized");
  }
  isFocused(): Promise<boolean> {
    return this.call("is_focused");
  }
  startDragging(): Promise<void> {
    return this.call("start_dragging");
  }
  toggleMaximizeFromTitleBar(): Promise<void> {
    return this.call("internal_toggle_maximize");
  }

  private target() {
    return { target: { kind: "Window" as const, label: this.label } };
  }

  // The handler receives the event with `payload` true on focus, false on blur.
  async onFocusChanged(handler: (e: BridgeEvent<boolean>) => void): Promise<UnlistenFn> {
    const offFocus = await listen<unknown>("window://focus", (e) => handler({ ...e, payload: true }), this.target(), this.bridge);
    let offBlur: UnlistenFn;
    try {
      offBlur = await listen<unknown>("window://blur", (e) => handler({ ...e, payload: false }), this.target(), this.bridge);
    } catch (e) {
      offFocus();
      throw e;
    }
    return () => {
      offFocus();
      offBlur();
    };
  }

  onResized(handler: (e: BridgeEvent<{ width: number; height: number }>) => void): Promise<UnlistenFn> {
    return listen("window://resized", handler, this.target(), this.bridge);
  }
}

export function getCurrentWindow(bridge: NativeBridge = getBridge()): AppWindow {
  return new AppWindow(bridge.metadata?.currentWindow.label ?? "main", bridge);
}

// A press on a drag region moves the window; a double click toggles
// maximise (which the main window, not being maximisable, ignores).
export function installDragRegions(doc: Document, win: () => AppWindow = () => getCurrentWindow()): () => void {
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const el = e.target as Partial<Element> | null;
    if (typeof el?.closest !== "function" || !el.closest(`[${DRAG_REGION_ATTRIBUTE}]`)) return;
    e.preventDefault();
    const w = win();
    (e.detail === 2 ? w.toggleMaximizeFromTitleBar() : w.startDragging()).catch(() => {});
  };
  doc.addEventListener("mousedown", onMouseDown);
  return () => doc.removeEventListener("mousedown", onMouseDown);
}
