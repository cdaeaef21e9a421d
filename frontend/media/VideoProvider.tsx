// Whether the main window has the focus and whether media may load at all
// (the window is neither minimised nor hidden). Lazy pictures, artwork and
// 3-D views draw only while `mediaActive` holds.
import { createContext, useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { useProvided } from "../lib/providedContext";
import { getCurrentWindow, type AppWindow } from "../bridge/window";
import { browserTimers, type Timers } from "../lib/timers";
import { useSettings } from "../providers/SettingsProvider";
import { BASE_RATE, BOOST_RATE, FIRST_FRAME_STEP_S, boostStep } from "./defaultVideos";
import type { VideoLike } from "./nativeVideo";

export interface VideoContextValue {
  videoRef: RefObject<VideoLike | null>;
  videoReady: boolean;
  setVideoReady: (ready: boolean) => void;
  setPlaybackBoost: (on: boolean) => void;
  focused: boolean;
  mediaActive: boolean;
}

const VideoContext = createContext<VideoContextValue | null>(null);

// Losing the focus always pauses the video; with the unfocus setting the
// pause waits a moment (the layer fades into its tint meanwhile).
export const UNFOCUS_PAUSE_MS = 600;

export function playElement(el: VideoLike | null): void {
  if (!el || !el.currentSrc || !el.paused) return;
  try {
    el.playbackRate = BASE_RATE;
    void el.play()?.catch(() => {});
  } catch {
    // a refused play is ignored
  }
}

// The focus checks at mount, in sequence, until one finds the window focused.
export const FOCUS_CHECK_DELAYS_MS = [0, 50, 150, 400];

export interface VideoProviderDeps {
  win?: () => AppWindow;
  doc?: Document;
  timers?: Pick<Timers, "setTimeout" | "clearTimeout">;
}

export function VideoProvider({ children, deps = {} }: { children: ReactNode; deps?: VideoProviderDeps }) {
  const videoRef = useRef<VideoLike | null>(null);
  const [videoReady, setVideoReady] = useState(false);
  const [focused, setFocused] = useState(true);
  const [mediaActive, setMediaActive] = useState(true);
  const [boost, setBoost] = useState(false);
  const { settings } = useSettings();
  const unfocusDelay = settings?.unfocus_video_when_window_unfocused === true ? UNFOCUS_PAUSE_MS : 0;
  const delayRef = useRef(unfocusDelay);
  delayRef.current = unfocusDelay;
  const focusedRef = useRef(true);
  const pauseTimer = useRef<unknown>(null);

  const focusCheckRef = useRef<() => void>(() => {});
  useEffect(() => {
    const doc = deps.doc ?? document;
    const timers = deps.timers ?? browserTimers;
    const win = (deps.win ?? (() => getCurrentWindow()))();
    let alive = true;
    const offs: (() => void)[] = [];

    const cancelPause = () => {
      if (pauseTimer.current !== null) timers.clearTimeout(pauseTimer.current);
      pauseTimer.current = null;
    };
    const applyFocus = (value: boolean) => {
      if (value === focusedRef.current) return;
      focusedRef.current = value;
      setFocused(value);
      cancelPause();
      if (value) {
        playElement(videoRef.current);
      } else {
        pauseTimer.current = timers.setTimeout(() => {
          pauseTimer.current = null;
          videoRef.current?.pause();
        }, delayRef.current);
      }
    };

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
      applyFocus(value);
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
      if (doc.hidden) applyFocus(false);
      else void focusCheck();
    };
    const onPointer = () => void focusCheck();
    doc.addEventListener("visibilitychange", onVisibility);
    doc.addEventListener("pointerdown", onPointer, true);
    focusCheckRef.current = () => void focusCheck();
    return () => {
      alive = false;
      cancelPause();
      focusCheckRef.current = () => {};
      offs.forEach((off) => off());
      doc.removeEventListener("visibilitychange", onVisibility);
      doc.removeEventListener("pointerdown", onPointer, true);
    };
  }, [deps.doc, deps.timers, deps.win]);

  useEffect(() => {
    if (videoReady) focusCheckRef.current();
  }, [videoReady]);

  // The playback boost: the rate glides towards its target each frame while
  // a video plays; it settles back at 1 when the loop ends.
  const boostRef = useRef(boost);
  boostRef.current = boost;
  const rate = useRef(BASE_RATE);
  const kick = useRef<() => void>(() => {});
  useEffect(() => {
    const el = videoRef.current;
    if (!videoReady || !mediaActive || !el) return;
    rate.current = BASE_RATE;
    el.playbackRate = BASE_RATE;
    let frame = 0;
    let last: number | null = null;
    const step = (now: number) => {
      frame = 0;
      const dt = last === null ? FIRST_FRAME_STEP_S : (now - last) / 1000;
      last = now;
      const target = boostRef.current ? BOOST_RATE : BASE_RATE;
      const next = boostStep(rate.current, target, dt);
      if (next.rate !== rate.current) {
        rate.current = next.rate;
        try {
          el.playbackRate = next.rate;
        } catch {
          // an element without media keeps its rate
        }
      }
      if (!next.done || boostRef.current) frame = requestAnimationFrame(step);
    };
    kick.current = () => {
      if (frame) cancelAnimationFrame(frame);
      last = null;
      frame = requestAnimationFrame(step);
    };
    kick.current();
    return () => {
      if (frame) cancelAnimationFrame(frame);
      kick.current = () => {};
      rate.current = BASE_RATE;
    };
  }, [videoReady, mediaActive]);
  useEffect(() => kick.current(), [boost]);
  const setPlaybackBoost = useCallback((on: boolean) => setBoost(on), []);

  const value = useMemo<VideoContextValue>(
    () => ({ videoRef, videoReady, setVideoReady, setPlaybackBoost, focused, mediaActive }),
    [videoReady, focused, mediaActive, setPlaybackBoost],
  );
  return <VideoContext.Provider value={value}>{children}</VideoContext.Provider>;
}

export function useVideo(): VideoContextValue {
  return useProvided(VideoContext, "useVideo", "VideoProvider");
}
