// The application: the bridge as tests and the developer tools reach it, and
// the React root. Loaded by main.tsx once the boot frame has been painted.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { getBridge, invoke } from "./bridge/core";
import { listen } from "./bridge/event";
import { convertFileSrc } from "./bridge/assets";
import { installDragRegions } from "./bridge/window";
import { App } from "./app/App";
import { mountedToastQueue } from "./components/toast/ToastProvider";
import { mountedModpackController } from "./mods/ModpackProvider";
import { mountedPlayButton } from "./launch/PlayButton";

// The bridge as the browser-level tests and the developer tools reach it.
Object.defineProperty(globalThis, "__QUORVANE_INTERNALS__", {
  value: Object.freeze({
    invoke,
    listen,
    convertFileSrc,
    showToast: (message: string, durationMs?: number) => mountedToastQueue()?.showToast(message, durationMs),
    modpacks: () => mountedModpackController(),
    playButton: () => mountedPlayButton(),
    get windowLabel() {
      return getBridge().metadata?.currentWindow.label ?? null;
    },
  }),
});

installDragRegions(document);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
