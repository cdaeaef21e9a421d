// Whether the main window has the focus and whether media may load at all
// (the window is neither minimised nor hidden). Lazy pictures, artwork and
// 3-D views draw only while `mediaActive` holds.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { getCurrentWindow, type AppWindow } from "../bridge/window";
import { browserTimers, type Timers } from "../lib/timers";

export interface VideoContextValue {
  videoRef: RefObject<HTMLVideoElement | null>;
  videoReady: boolean;
  setVideoReady: (ready: boolean) => void;
  focused: boolean;
  mediaActive: boolean;
}

const VideoContext = createContext<VideoContextValue | null>(null);

// The focus checks at mount, in sequence, until one finds the window focused.
export const FOCUS_CHECK_DELAYS_MS = [0, 50, 150, 400];

export interface VideoProviderDeps {
  win?: () => AppWindow;
  doc?: Document;
  timers?: Pick<Timers, "setTimeout" | "clearTimeout">;
}

export function VideoProvider({ children, deps = {} }: { children: ReactNode; deps?: VideoProviderDeps }) {
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const [videoReady, setVideoReady] = useState(false);
  const [focused, setFocused] = useState(true);
  const [mediaActive, setMediaActive] = useState(true);

  useEffect(() => {
    const doc = deps.doc ?? document;
    const timers = deps.timers ?? browserTimers;
    const win = (deps.win ?? (() => getCurrentWindow()))();
    let alive = true;
    const offs: (() => void)[] = [];

    const mediaCheck = async () => {
      let minimised = false;
      try {
        minimised = await win.isMinimized();
      } catch {
        // Only the document's visibility counts then.
      }
      if (alive) setMediaActive(!minimised && !doc.hidden);
    };
    const focusCheck = async (): Promise<boolean> => {
      let value: boolean;
      try {
        const [winFocused, minimised] = await Promise.all([win.isFocused(), win.isMinimized()]);
        value = (winFocused || doc.hasFocus()) && !minimised && !doc.hidden;
      } catch {
        value = doc.hasFocus() && !doc.hidden;
      }
      if (!alive) return value;
      setFocused(value);
      await mediaCheck();
      return value;
    };

    void (async () => {
      for (const ms of FOCUS_CHECK_DELAYS_MS) {
        await new Promise<void>((r) => timers.setTimeout(r, ms));
        if (!alive || (await focusCheck())) break;
      }
      if (!alive) return;
      try {
        const offFocus = await win.onFocusChanged((e) => {
          if (!e.payload && doc.hasFocus()) return;
          void focusCheck();
        });
        const offResize = await win.onResized(() => void focusCheck());
        if (alive) offs.push(offFocus, offResize);
        else {
          offFocus();
          offResize();
        }
      } catch {
        // No window interface: the document's own events below carry it.
      }
    })();

    const onVisibility = () => {
      void mediaCheck();
      if (doc.hidden) setFocused(false);
      else void focusCheck();
    };
    const onPointer = () => void focusCheck();
    doc.addEventListener("visibilitychange", onVisibility);
    doc.addEventListener("pointerdown", onPointer, true);
    return () => {
      alive = false;
      offs.forEach((off) => off());
      doc.removeEventListener("visibilitychange", onVisibility);
      doc.removeEventListener("pointerdown", onPointer, true);
    };
  }, [deps.doc, deps.timers, deps.win]);

  const value = useMemo<VideoContextValue>(
    () => ({ videoRef, videoReady, setVideoReady, focused, mediaActive }),
    [videoReady, focused, mediaActive],
  );
  return <VideoContext.Provider value={value}>{children}</VideoContext.Provider>;
}

export function useVideo(): VideoContextValue {
  const ctx = useContext(VideoContext);
  if (!ctx) throw new Error("useVideo must be used within VideoProvider");
  return ctx;
}
