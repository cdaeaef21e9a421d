// The background behind every screen: a looping video (default or the
// user's own), an image, a solid colour or the static gradient. Two video
// elements cross-fade without a black frame; everything is released while
// the window is minimised or hidden and restored at the same position.
// Where the window is drawn in software, the native side draws the videos
// under the page (nativeVideo.ts) and each slot is a transparent placeholder.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { convertFileSrc, toMediaSrc } from "../bridge/assets";
import { useSettings } from "../providers/SettingsProvider";
import { backgroundMode } from "../providers/settingsStore";
import { playElement, useVideo } from "./VideoProvider";
import { useDefaultVideoPlayback, useNativeEvents, usePlaybackImage } from "./mediaSources";
import { drawnBackgroundMode, imageFallbackNotice, videoFallbackNotice } from "./imageBackground";
import { errorText } from "../lib/errorText";
import { pictureKeeper } from "./pictureKeeper";
import {
  extractBackgroundAccent,
  extractDefaultVideoAccent,
  listBackgrounds,
  listDefaultVideos,
  prioritizeDefaultVideoDownload,
  resolvePlaybackVideoSrc,
} from "./mediaApi";
import {
  defaultVideoGaveUp,
  fallbackVideo,
  pickDefaultVideo,
  resumePosition,
  slideshowStep,
  videoDownloadNotice,
  type DefaultVideo,
} from "./defaultVideos";
import {
  NATIVE_VIDEO_CLASS,
  NativeVideo,
  NativeVideoSlot,
  nativeVideoAvailable,
  nativeVideoSrc,
  type NativeVideoEvents,
  type VideoLike,
} from "./nativeVideo";
import "./background.css";

type SlotId = "a" | "b";
interface Slot {
  src: string;
  visible: boolean;
}

export const ACTIVATE_DELAY_MS = 80;
export const RELEASE_IDLE_MS = 900;
export const SWITCH_FADE_MS = 420;
export const ACCENT_DELAY_MS = 2500;

// Once per start of the front end.
let slideshowStepped = false;

const other = (s: SlotId): SlotId => (s === "a" ? "b" : "a");
const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

// Frees the decoder and the buffered media of an element; a native video
// closes.
function releaseElement(el: VideoLike | null): void {
  if (!el) return;
  try {
    if (!(el instanceof NativeVideo)) {
      const media = el as HTMLVideoElement;
      media.pause();
      media.removeAttribute("src");
      media.removeAttribute("srcObject");
      while (media.firstChild) media.removeChild(media.firstChild);
    }
    el.load();
  } catch {
    // nothing more to free
  }
}

// A slot drawn by the native side: an empty box where the <video> would be,
// and the native video behind it opened, shown and closed with the slot.
function NativeSlot(props: {
  src: string;
  visible: boolean;
  fadeMs: number;
  className: string;
  handleRef: RefObject<VideoLike | null>;
  events: NativeVideoEvents;
}) {
  const { src, visible, fadeMs, handleRef } = props;
  const [slot] = useState(() => new NativeVideoSlot(props.events));
  slot.events = props.events;
  useLayoutEffect(() => {
    handleRef.current = slot.sync(src, visible, fadeMs);
  }, [slot, handleRef, src, visible, fadeMs]);
  useLayoutEffect(
    () => () => {
      if (handleRef.current === slot.handle) handleRef.current = null;
      slot.dispose();
    },
    [slot, handleRef],
  );
  return <div className={props.className} data-video-src={src} />;
}

function StaticBackground() {
  return <div className="video-background video-background--static" />;
}

function Spinner() {
  return (
    <div className="video-background__loading" role="status" aria-live="polite" aria-label="Loading background">
      <div className="video-background__spinner" />
    </div>
  );
}

// The root hands in the toast: the layer stands below the shared kit.
export function BackgroundLayer({ showToast }: { showToast: (message: string, durationMs?: number) => void }) {
  const { settings, patchSettings } = useSettings();
  const { videoRef, setVideoReady, focused, mediaActive } = useVideo();
  const storedMode = backgroundMode(settings);
  const customPath = text(settings?.background_custom_path);
  const customType = text(settings?.background_custom_type);
  // A stored picture that cannot be shown gives way to the default
  // background, with the reason in a toast (once per picture).
  const isImage = storedMode === "custom" && customType === "image";
  const { load: imageLoad, drawFailed: imageDrawFailed } = usePlaybackImage(isImage ? customPath : null, "display");
  // So does a stored video the native side cannot make playable (no ffmpeg
  // for its copy, a copy ffmpeg could not make): its reason is told once
  // and the loading mark stops.
  const [videoFailure, setVideoFailure] = useState<{ path: string; reason: string } | null>(null);
  const videoFailed = storedMode === "custom" && customType === "video" && customPath !== null && videoFailure?.path === customPath;
  const mode = videoFailed ? "default" : drawnBackgroundMode(storedMode, isImage, imageLoad);
  const toldFailure = useRef<string | null>(null);
  useEffect(() => {
    if (imageLoad.status !== "failed" || toldFailure.current === imageLoad.path) return;
    toldFailure.current = imageLoad.path;
    showToast(imageFallbackNotice(imageLoad.reason), 8000);
  }, [imageLoad, showToast]);
  useEffect(() => {
    if (!videoFailure || toldFailure.current === videoFailure.path) return;
    toldFailure.current = videoFailure.path;
    showToast(videoFallbackNotice(videoFailure.reason), 8000);
  }, [videoFailure, showToast]);
  const storedDefault = text(settings?.background_default_video);
  const tint = !focused && settings?.unfocus_video_when_window_unfocused === true ? " video-background--unfocused" : "";
  const patchRef = useRef(patchSettings);
  patchRef.current = patchSettings;

  // The default-video list.
  const [videos, setVideos] = useState<DefaultVideo[]>([]);
  const [videosLoaded, setVideosLoaded] = useState(false);
  const failed = useRef(new Set<string>());
  const loadVideos = useCallback(() => {
    listDefaultVideos()
      .then((l) => setVideos(Array.isArray(l) ? l : []))
      .catch(() => setVideos([]))
      .finally(() => setVideosLoaded(true));
  }, []);
  useEffect(() => loadVideos(), [loadVideos]);
  const [, setTick] = useState(0);
  const bump = useCallback(() => setTick((n) => n + 1), []);
  useNativeEvents(
    {
      "default-videos:manifest-updated": () => {
        failed.current.clear();
        loadVideos();
        bump();
      },
      "default-videos:progress": (p) => {
        const status = (p as { status?: string } | null)?.status;
        if (status === "complete" || status === "downloading") {
          failed.current.clear();
          bump();
        }
      },
    },
    [],
  );

  const chosen = mode === "default" ? pickDefaultVideo(videos, storedDefault) : null;

  // The slideshow's step and the repair of a stored name the list lost.
  useEffect(() => {
    if (mode !== "default" || videos.length === 0 || !settings) return;
    const { patch, stepped } = slideshowStep(videos, storedDefault, settings.background_slideshow_enabled !== false, slideshowStepped);
    if (stepped) slideshowStepped = true;
    if (patch) patchRef.current({ ...patch });
  }, [mode, videos, storedDefault, settings]);

  useEffect(() => {
    if (chosen) prioritizeDefaultVideoDownload(chosen).catch(() => {});
  }, [chosen]);

  const playback = useDefaultVideoPlayback(chosen, true);
  // A failed download of the chosen video is told once; the layer then gives
  // up on it below.
  const videosRef = useRef(videos);
  videosRef.current = videos;
  useEffect(() => {
    if (!playback.failure || !chosen || playback.playbackSrc) return;
    const label = videosRef.current.find((v) => v.filename === chosen)?.label ?? chosen.replace(/\.[^.]*$/, "");
    showToast(videoDownloadNotice(label, playback.failure.error), 8000);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playback.failure]);

  // The user's own video: valid while the library holds it.
  const [library, setLibrary] = useState<Set<string> | null>(null);
  useEffect(() => {
    if (mode !== "custom") {
      setLibrary(null);
      return;
    }
    let cancelled = false;
    listBackgrounds()
      .then((l) => !cancelled && setLibrary(new Set((Array.isArray(l) ? l : []).map((e) => e.path))))
      .catch(() => !cancelled && setLibrary(new Set()));
    return () => {
      cancelled = true;
    };
  }, [mode, customPath]);
  const customVideo = mode === "custom" && customType === "video" && customPath !== null;
  const customValid = customVideo && (library === null || library.has(customPath));
  const [custom, setCustom] = useState<{ src: string | null; path: string | null; pending: boolean }>({ src: null, path: null, pending: false });
  const [customAgain, setCustomAgain] = useState(0);
  useNativeEvents(
    {
      "video-playback:proxy-ready": (p) => {
        const pl = p as { source?: string; proxy?: string } | null;
        if (pl && (pl.source === customPath || !!pl.proxy)) setCustomAgain((n) => n + 1);
      },
      // Asked again, the native side answers the failure.
      "video-playback:proxy-failed": (p) => {
        const pl = p as { source?: string } | null;
        if (pl && pl.source === customPath) setCustomAgain((n) => n + 1);
      },
    },
    [customPath],
  );
  useEffect(() => {
    if (!customValid || !customPath) {
      setCustom({ src: null, path: null, pending: false });
      return;
    }
    let cancelled = false;
    setCustom((c) => ({ ...c, pending: true }));
    resolvePlaybackVideoSrc(customPath, true)
      .then((r) => {
        if (cancelled || !r?.src) return;
        let src: string;
        try {
          src = convertFileSrc(r.src);
        } catch {
          src = r.src;
        }
        setCustom({ src, path: customPath, pending: false });
      })
      .catch((error: unknown) => {
        if (cancelled) return;
        setCustom({ src: null, path: null, pending: false });
        setVideoFailure({ path: customPath, reason: errorText(error) });
      });
    return () => {
      cancelled = true;
    };
  }, [customValid, customPath, customAgain]);

  // Derived values.
  const videoMode = mode === "default" || customVideo;
  const defaultReady = !!playback.playbackSrc && playback.resolvedFilename === chosen;
  const customReady = customVideo && custom.src !== null && custom.path === customPath;
  const wanted = mode === "default" ? !!playback.playbackSrc || playback.proxyPending : customValid && (custom.src !== null || custom.pending);
  const target = customReady ? custom.src! : defaultReady && mode === "default" ? playback.playbackSrc! : "";
  const sourceKey = mode === "default" ? `default:${chosen ?? ""}` : customVideo ? `custom:${customPath}` : `mode:${mode}`;

  // The layer's own moving parts.
  const st = useRef({
    slots: { a: { src: "", visible: false }, b: { src: "", visible: false } } as Record<SlotId, Slot>,
    active: "a" as SlotId,
    ready: false,
    loading: false,
    switching: false,
    suspended: false,
    pending: null as string | null,
    activeSrc: null as string | null,
    readyMarks: new Set<string>(),
    resumeAt: 0,
    lastTarget: "",
    key: null as string | null,
    timers: { activate: null as ReturnType<typeof setTimeout> | null, release: null as ReturnType<typeof setTimeout> | null, fade: null as ReturnType<typeof setTimeout> | null },
  });
  const els = { a: useRef<VideoLike | null>(null), b: useRef<VideoLike | null>(null) };
  const elOf = (s: SlotId) => els[s].current;
  // React sets a <video> into its slot through these.
  const attach = useRef({
    a: (el: HTMLVideoElement | null) => void (els.a.current = el),
    b: (el: HTMLVideoElement | null) => void (els.b.current = el),
  }).current;
  if (target !== "") st.current.lastTarget = target;

  const setReady = useCallback(
    (v: boolean) => {
      st.current.ready = v;
      setVideoReady(v);
    },
    [setVideoReady],
  );
  const clearTimer = (name: "activate" | "release" | "fade") => {
    const t = st.current.timers[name];
    if (t) clearTimeout(t);
    st.current.timers[name] = null;
  };
  const emptySlots = () => {
    st.current.slots = { a: { src: "", visible: false }, b: { src: "", visible: false } };
  };

  const activate = useCallback(
    (slot: SlotId, src: string) => {
      const s = st.current;
      if (s.active === slot && s.activeSrc === src && s.ready) return;
      clearTimer("activate");
      failed.current.delete(src);
      s.activeSrc = src;
      s.active = slot;
      s.slots = { ...s.slots, [slot]: { ...s.slots[slot], visible: true }, [other(slot)]: { ...s.slots[other(slot)], visible: false } };
      videoRef.current = elOf(slot);
      playElement(elOf(slot));
      const idle = elOf(other(slot));
      if (idle) {
        idle.pause();
        idle.playbackRate = 1;
      }
      setReady(true);
      s.loading = false;
      s.pending = null;
      if (s.slots.a.src && s.slots.b.src) {
        clearTimer("release");
        const idleSlot = other(slot);
        s.timers.release = setTimeout(() => {
          s.timers.release = null;
          releaseElement(elOf(idleSlot));
          s.slots = { ...s.slots, [idleSlot]: { src: "", visible: false } };
          bump();
        }, RELEASE_IDLE_MS);
      }
      bump();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [setReady, bump, videoRef],
  );

  const readyCheck = (slot: SlotId, src: string) => {
    const s = st.current;
    const el = elOf(slot);
    if (!src || failed.current.has(src) || !el || el.readyState < 3 || s.readyMarks.has(src)) return;
    s.readyMarks.add(src);
    if (s.pending === src && slot !== s.active) {
      clearTimer("activate");
      s.timers.activate = setTimeout(() => activate(slot, src), ACTIVATE_DELAY_MS);
    } else if (!s.ready || (slot === s.active && s.slots[slot].src === src)) {
      activate(slot, src);
    }
  };

  const candidate = (slot: SlotId) => {
    const s = st.current;
    if (s.suspended) return false;
    const sl = s.slots[slot];
    const only = !s.ready && sl.src !== "" && s.slots[other(slot)].src === "";
    return sl.visible || (sl.src !== "" && sl.src === s.pending) || only;
  };

  const fail = (slot: SlotId, src: string) => {
    const s = st.current;
    s.readyMarks.delete(src);
    failed.current.add(src);
    releaseElement(elOf(slot));
    s.slots = { ...s.slots, [slot]: { src: "", visible: false } };
    if (s.activeSrc === src) {
      s.activeSrc = null;
      setReady(false);
    }
    if (mode === "default" && chosen) {
      const next = fallbackVideo(videos, chosen);
      if (next && next !== chosen) {
        patchRef.current({ background_default_video: next, background_default_accent: null });
        prioritizeDefaultVideoDownload(next).catch(() => {});
      }
    }
    bump();
  };

  // A change of source: the old picture fades out before both slots go.
  useEffect(() => {
    const s = st.current;
    if (!videoMode) {
      s.key = sourceKey;
      s.loading = false;
      s.switching = false;
      bump();
      return;
    }
    if (s.key === sourceKey) {
      if (!s.ready) s.loading = true;
      bump();
      return;
    }
    const hadMedia = s.key !== null && (s.activeSrc !== null || s.slots.a.src !== "" || s.slots.b.src !== "");
    s.key = sourceKey;
    clearTimer("activate");
    clearTimer("release");
    clearTimer("fade");
    s.slots = { a: { ...s.slots.a, visible: false }, b: { ...s.slots.b, visible: false } };
    setReady(false);
    s.loading = true;
    s.activeSrc = null;
    s.pending = null;
    s.readyMarks.clear();
    if (!hadMedia) {
      s.switching = false;
    } else {
      s.switching = true;
      s.timers.fade = setTimeout(() => {
        s.timers.fade = null;
        releaseElement(elOf("a"));
        releaseElement(elOf("b"));
        emptySlots();
        s.switching = false;
        bump();
      }, SWITCH_FADE_MS);
    }
    bump();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sourceKey, videoMode]);

  // Placing the target in a slot.
  const s0 = st.current;
  useEffect(() => {
    const s = st.current;
    if (!videoMode) {
      if (s.pending || s.activeSrc || s.ready || s.slots.a.src || s.slots.b.src || s.suspended || failed.current.size) {
        s.pending = null;
        s.activeSrc = null;
        failed.current.clear();
        setReady(false);
        s.loading = s.switching = s.suspended = false;
        emptySlots();
        bump();
      }
      return;
    }
    if (s.switching) return;
    if (!target || failed.current.has(target)) {
      if (!s.loading) {
        s.loading = true;
        bump();
      }
      return;
    }
    if (s.suspended || (target === s.activeSrc && s.ready) || target === s.pending) return;
    s.loading = true;
    if (!s.slots.a.src && !s.slots.b.src) {
      s.slots = { ...s.slots, a: { src: target, visible: false } };
      s.active = "a";
      s.pending = target;
    } else {
      const idle = other(s.active);
      if (s.slots[idle].src === target) {
        const el = elOf(idle);
        if (el && el.readyState >= 3) {
          activate(idle, target);
          return;
        }
        s.pending = target;
        playElement(el);
      } else {
        s.pending = target;
        s.slots = { ...s.slots, [idle]: { src: target, visible: false } };
      }
    }
    bump();
  });

  // Minimised or hidden: release everything, remember where the video was.
  const wantedWithTarget = videoMode && wanted && (target !== "" || st.current.lastTarget !== "");
  useEffect(() => {
    const s = st.current;
    if (!mediaActive && wantedWithTarget && !s.suspended) {
      s.suspended = true;
      const el = elOf(s.active);
      if (el && s.slots[s.active].src) {
        const t = el.currentTime;
        s.resumeAt = Number.isFinite(t) ? t : 0;
      }
      releaseElement(elOf("a"));
      releaseElement(elOf("b"));
      emptySlots();
      setReady(false);
      s.pending = null;
      s.activeSrc = null;
      bump();
    } else if (mediaActive && s.suspended) {
      s.suspended = false;
      s.activeSrc = null;
      s.readyMarks.clear();
      setReady(false);
      const src = s.lastTarget || target;
      s.slots = { a: { src, visible: false }, b: { src: "", visible: false } };
      s.active = "a";
      s.pending = src || null;
      bump();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mediaActive, wantedWithTarget]);

  // Accent colours the native side reads from the background.
  const customAccent = text(settings?.background_custom_accent);
  const defaultAccent = text(settings?.background_default_accent);
  useEffect(() => {
    let request: (() => Promise<string | null>) | null = null;
    let field: "background_custom_accent" | "background_default_accent" = "background_custom_accent";
    // Own pictures as well as videos: a picture chosen again from the library
    // has lost the accent its import computed.
    if (mode === "custom" && customPath && !customAccent) {
      request = () => extractBackgroundAccent(customPath);
    } else if (mode === "default" && chosen && !defaultAccent) {
      request = () => extractDefaultVideoAccent(chosen);
      field = "background_default_accent";
    }
    if (!request) return;
    let cancelled = false;
    const ask = request;
    const t = setTimeout(() => {
      ask()
        .then((c) => {
          if (!cancelled && typeof c === "string" && c !== "") patchRef.current({ [field]: c });
        })
        .catch(() => {});
    }, ACCENT_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(t);
    };
  }, [mode, customType, customPath, customAccent, chosen, defaultAccent]);

  // While a native video shows, the page's own backgrounds under the layer
  // give way to it.
  useLayoutEffect(() => {
    const s = st.current;
    const shown = s.ready && !s.suspended && elOf(s.active) instanceof NativeVideo;
    if (typeof document !== "undefined") document.documentElement.classList.toggle(NATIVE_VIDEO_CLASS, shown);
  });
  useLayoutEffect(
    () => () => {
      if (typeof document !== "undefined") document.documentElement.classList.remove(NATIVE_VIDEO_CLASS);
    },
    [],
  );

  useEffect(
    () => () => {
      const s = st.current;
      clearTimer("activate");
      clearTimer("release");
      clearTimer("fade");
      releaseElement(elOf("a"));
      releaseElement(elOf("b"));
      s.key = null;
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const imageSrc = imageLoad.status === "ready" ? imageLoad.src : null;
  useEffect(() => pictureKeeper.keep(imageSrc), [imageSrc]);

  // Rendering, first match wins.
  const s = s0;
  const bothEmpty = !s.slots.a.src && !s.slots.b.src;
  const spinner = s.loading || (videoMode && !s.ready);
  if (mode === "classic") return <StaticBackground />;
  if (mode === "color") {
    return (
      <div className={`video-background video-background--solid${tint}`} style={{ background: text(settings?.background_color) ?? "#142d42" }}>
        <div className="video-background__overlay" />
      </div>
    );
  }
  if (mode === "custom" && customType === "image" && customPath) {
    return (
      <div className={`video-background video-background--image${tint}`}>
        {mediaActive && imageSrc ? (
          <img className="video-background__photo" src={imageSrc} alt="" decoding="async" draggable={false} onError={imageDrawFailed} />
        ) : null}
        <div className="video-background__overlay" />
      </div>
    );
  }
  if (customVideo && !customValid) return <StaticBackground />;
  const loadingFrame = (
    <div className={`video-background${tint}`}>
      <div className="video-background__fallback" />
      <div className="video-background__overlay" />
      <Spinner />
    </div>
  );
  const gaveUp = defaultVideoGaveUp({ listLoaded: videosLoaded, chosen, downloadFailed: playback.downloadFailed, playbackSrc: playback.playbackSrc });
  if (mode === "default" && gaveUp && bothEmpty && !s.switching) return <StaticBackground />;
  if (videoMode && (!target || s.switching) && bothEmpty) return loadingFrame;
  if (mode === "default" && !playback.playbackSrc && !playback.proxyPending && bothEmpty) return videosLoaded ? <StaticBackground /> : loadingFrame;
  if (!videoMode || !wanted || (!target && bothEmpty && !s.switching)) return <StaticBackground />;

  const fadeMs = s.switching ? SWITCH_FADE_MS : RELEASE_IDLE_MS;
  const native = nativeVideoAvailable();
  const video = (slot: SlotId) => {
    const sl = s.slots[slot];
    if (s.suspended || !sl.src) return null;
    const src = toMediaSrc(sl.src, "video") ?? sl.src;
    const className = `video-background__video video-background__layer${sl.visible ? " video-background__layer--visible" : ""}`;
    const events = {
      onPlaying: () => void (candidate(slot) && readyCheck(slot, sl.src)),
      onCanPlayThrough: () => void (candidate(slot) && readyCheck(slot, sl.src)),
      onCanPlay: () => void (candidate(slot) && playElement(elOf(slot))),
      onLoadedData: () => {
        if (!candidate(slot)) return;
        const el = elOf(slot);
        if (el && st.current.resumeAt > 0.25) {
          try {
            el.currentTime = resumePosition(st.current.resumeAt, el.duration);
          } catch {
            // a failing seek starts from the beginning
          }
        }
        st.current.resumeAt = 0;
        playElement(el);
        readyCheck(slot, sl.src);
      },
      onError: () => void (candidate(slot) && fail(slot, sl.src)),
    };
    if (native && nativeVideoSrc(src)) {
      return (
        <NativeSlot
          key={slot}
          src={src}
          visible={sl.visible}
          fadeMs={fadeMs}
          className={`${className} video-background__native`}
          handleRef={els[slot]}
          events={{ ...events, onUnavailable: bump }}
        />
      );
    }
    return (
      <video
        key={slot}
        ref={attach[slot]}
        className={className}
        src={src}
        loop
        muted
        playsInline
        disablePictureInPicture
        preload="metadata"
        {...events}
      />
    );
  };
  return (
    <div
      className={`video-background${s.ready ? " video-background--ready" : ""}${tint}`}
      style={{ ["--video-fade-ms" as string]: `${fadeMs}ms` }}
    >
      {video("a")}
      {video("b")}
      <div className="video-background__overlay" />
      <div className={`video-background__fallback${mode !== "default" ? " video-background__fallback--custom" : ""}`} />
      {spinner ? <Spinner /> : null}
    </div>
  );
}
