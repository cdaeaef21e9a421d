// Playable sources from the native side: default videos (downloaded, or a
// smaller copy being made), pictures scaled for their use.
import { useCallback, useEffect, useReducer, useState } from "react";
import { listen } from "../bridge/event";
import { toMediaSrc } from "../bridge/assets";
import { downloadFailedAfter, playbackFor } from "./defaultVideos";
import { imageLoadAfter, type ImageLoad } from "./imageBackground";
import { listDefaultVideoDownloadStates, resolveDefaultVideoSrc, resolvePlaybackImageSrc, type DefaultVideoSrcReply } from "./mediaApi";

// Listens to several native events while mounted; each handler gets the payload.
export function useNativeEvents(handlers: Record<string, (payload: unknown) => void>, deps: unknown[]): void {
  useEffect(() => {
    let alive = true;
    const offs: (() => void)[] = [];
    for (const [name, fn] of Object.entries(handlers)) {
      listen<unknown>(name, (e) => alive && fn(e.payload))
        .then((off) => (alive ? offs.push(off) : off()))
        .catch(() => {});
    }
    return () => {
      alive = false;
      offs.forEach((off) => off());
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

export interface DefaultVideoPlayback {
  playbackSrc: string | null;
  posterSrc: string | null;
  proxyPending: boolean;
  meta: DefaultVideoSrcReply | null;
  resolvedFilename: string | null;
  // The video is not on disk and its download failed.
  downloadFailed: boolean;
  // The last failure of its download seen happening, with the native text;
  // a new object for each failure.
  failure: { error: string | null } | null;
}

const NO_PLAYBACK: DefaultVideoPlayback = {
  playbackSrc: null,
  posterSrc: null,
  proxyPending: false,
  meta: null,
  resolvedFilename: null,
  downloadFailed: false,
  failure: null,
};

export function useDefaultVideoPlayback(filename: string | null, prepareProxy: boolean): DefaultVideoPlayback {
  const [out, setOut] = useState<DefaultVideoPlayback>(NO_PLAYBACK);
  const [again, setAgain] = useState(0);
  const [failed, setFailed] = useState(false);
  const [failure, setFailure] = useState<{ error: string | null } | null>(null);

  useNativeEvents(
    {
      "default-videos:progress": (p) => {
        const pl = p as { filename?: string; status?: string; error?: unknown } | null;
        if (pl && pl.filename === filename) setFailed((f) => downloadFailedAfter(f, pl.status));
        if (pl && pl.filename === filename && pl.status === "failed") setFailure({ error: typeof pl.error === "string" ? pl.error : null });
        if (pl && (pl.filename === filename || pl.status === "complete")) setAgain((n) => n + 1);
      },
      "default-videos:manifest-updated": () => setAgain((n) => n + 1),
      "video-playback:proxy-ready": () => setAgain((n) => n + 1),
    },
    [filename],
  );

  useEffect(() => {
    if (!filename) {
      setOut(NO_PLAYBACK);
      return;
    }
    let cancelled = false;
    setOut((o) => ({ ...o, proxyPending: true }));
    resolveDefaultVideoSrc(filename, prepareProxy)
      .then((r) => {
        if (cancelled) return;
        setOut((o) => {
          const next = { ...o, meta: r, posterSrc: toMediaSrc(r?.poster ?? null, "image") };
          if (r?.src) return { ...next, playbackSrc: toMediaSrc(r.src, "video"), resolvedFilename: filename, proxyPending: false };
          return { ...next, proxyPending: r?.proxy_pending === true || !r?.src };
        });
        // Not on disk: a download that failed before this page listened
        // sent its event to nobody, so ask for the stored state.
        if (!r?.src) {
          listDefaultVideoDownloadStates()
            .then((states) => {
              const mine = Array.isArray(states) ? states.find((e) => e?.filename === filename) : undefined;
              if (!cancelled && mine) setFailed((f) => downloadFailedAfter(f, mine.status));
            })
            .catch(() => {});
        }
      })
      .catch(() => {
        if (!cancelled) setOut((o) => ({ ...o, meta: null, posterSrc: null, proxyPending: false }));
      });
    return () => {
      cancelled = true;
    };
  }, [filename, prepareProxy, again]);
  useEffect(() => {
    setFailed(false);
    setFailure(null);
  }, [filename]);

  return { ...playbackFor(out, filename, failed), failure };
}

// A picture's source for its use ("thumb" or "display"); none until the
// native side answers, the path itself when it cannot.
export function usePlaybackImageSrc(path: string | null | undefined, kind: "thumb" | "display"): string | null {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    setSrc(null);
    if (!path) return;
    let cancelled = false;
    resolvePlaybackImageSrc(path, kind)
      .then((r) => !cancelled && setSrc(toMediaSrc(r?.src ?? null, "image")))
      .catch(() => !cancelled && setSrc(toMediaSrc(path, "image")));
    return () => {
      cancelled = true;
    };
  }, [path, kind]);
  return src;
}

// A picture's display copy for the background, or why there is none: unlike
// the thumbnails, the background never draws a file the native side refused.
// `drawFailed` reports that the page could not draw the copy it was given.
export function usePlaybackImage(path: string | null, kind: "thumb" | "display"): { load: ImageLoad; drawFailed: () => void } {
  const [load, dispatch] = useReducer(imageLoadAfter, { status: "none" });
  useEffect(() => {
    dispatch({ type: "start", path });
    if (!path) return;
    resolvePlaybackImageSrc(path, kind)
      .then((r) => dispatch({ type: "resolved", path, src: toMediaSrc(r?.src ?? null, "image") }))
      .catch((error: unknown) => dispatch({ type: "rejected", path, error }));
  }, [path, kind]);
  const drawFailed = useCallback(() => {
    if (path) dispatch({ type: "draw-failed", path });
  }, [path]);
  return { load, drawFailed };
}
