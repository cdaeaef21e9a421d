// The background video drawn by the native side. Where the window is drawn
// in software, the web engine spends several times the cost of decoding the
// video on upscaling and compositing a <video> each frame; the native side
// instead decodes it, scales it once to the window's size and draws it under
// the page, which stays transparent there. `NativeVideo` stands in for the
// <video> element: it answers the same questions (source, paused, ready,
// position, rate) and turns play, pause, seek, rate and release into
// `plugin:video|...` commands, and the native events into the element's
// callbacks, so the background layer's logic serves both.
import { getBridge, type NativeBridge } from "../bridge/core";
import { listen } from "../bridge/event";
import { isEmbeddedPath } from "../bridge/assets";
import { getCurrentWindow } from "../bridge/window";
import { isSoftwareDrawing } from "../lib/drawing";
import { browserTimers, type Timers } from "../lib/timers";

// What the background layer and the video provider use of a video, met by
// both HTMLVideoElement and NativeVideo.
export interface VideoLike {
  readonly currentSrc: string;
  readonly paused: boolean;
  readonly readyState: number;
  currentTime: number;
  readonly duration: number;
  playbackRate: number;
  play(): Promise<void>;
  pause(): void;
  // Without a source, frees the decoder (the handle closes).
  load(): void;
}

// The callbacks a <video> element would fire, mapped from the native events.
export interface NativeVideoEvents {
  onLoadedData?(): void;
  onCanPlay?(): void;
  onCanPlayThrough?(): void;
  onPlaying?(): void;
  onError?(message: string): void;
  // The native side refused the video (an older program without the player):
  // the slot should fall back to a <video> element.
  onUnavailable?(): void;
}

export interface NativeVideoDeps {
  bridge?: NativeBridge;
  timers?: Pick<Timers, "setTimeout" | "clearTimeout">;
  now?: () => number;
}

// The root's class while a native video is shown: the page's own backgrounds
// under the layer's tint turn transparent (media/background.css).
export const NATIVE_VIDEO_CLASS = "native-video";

// A rate that moved less than this is the same rate.
export const RATE_EPSILON = 0.001;
// The boost glides the rate every animation frame; the native side hears of
// it at most this often (a background video shows 12 to 30 frames a second,
// finer steps in its speed are not seen).
export const RATE_INTERVAL_MS = 100;

const HAVE_NOTHING = 0;
const HAVE_ENOUGH_DATA = 4;

const EVENTS = ["video://loaded", "video://playing", "video://error"] as const;

// One set of event listeners per bridge, routing each event to its video by id.
class VideoEvents {
  readonly videos = new Map<string, NativeVideo>();
  refused = false;
  private listening: Promise<void> | null = null;

  constructor(private readonly bridge: NativeBridge) {}

  ready(): Promise<void> {
    if (!this.listening) {
      const target = { kind: "Window" as const, label: getCurrentWindow(this.bridge).label };
      this.listening = Promise.all(
        EVENTS.map((name) => listen<unknown>(name, (e) => this.route(name, e.payload), { target }, this.bridge)),
      ).then(() => {});
    }
    return this.listening;
  }

  private route(name: (typeof EVENTS)[number], payload: unknown): void {
    const p = (payload ?? {}) as Record<string, unknown>;
    if (typeof p.id !== "string") return;
    this.videos.get(p.id)?.receive(name, p);
  }
}

const hubs = new WeakMap<NativeBridge, VideoEvents>();
function hubOf(bridge: NativeBridge): VideoEvents {
  let hub = hubs.get(bridge);
  if (!hub) hubs.set(bridge, (hub = new VideoEvents(bridge)));
  return hub;
}

// Whether videos go to the native player: the window is drawn in software
// and the native side has not refused one yet.
export function nativeVideoAvailable(bridge: NativeBridge = getBridge()): boolean {
  return bridge.available && isSoftwareDrawing(bridge.metadata) && !hubOf(bridge).refused;
}

// Whether the native player takes a source as the <video> would get it: the
// front end's own videos and local files through the asset scheme. Web,
// blob and data sources stay with a <video> element.
export function nativeVideoSrc(src: string): boolean {
  return isEmbeddedPath(src) || src.startsWith("asset://localhost/");
}

let lastId = 0;

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export class NativeVideo implements VideoLike {
  readonly id = `bg${++lastId}`;
  private state: "waiting" | "open" | "closed" = "waiting";
  // Commands given before the open went out, sent right after it.
  private backlog: (() => void)[] = [];
  private ready = HAVE_NOTHING;
  private length = Number.NaN;
  private stopped = true;
  // The position: `pos` at `at` (ms), moving at `sentRate` while `running`.
  private pos = 0;
  private at: number;
  private running = false;
  // Bumped by every seek and play, so a late pause reply does not move a
  // position set since.
  private moves = 0;
  private rate = 1;
  private sentRate = 1;
  private rateTimer: unknown = null;
  private lastRateAt = Number.NEGATIVE_INFINITY;
  private shown: boolean | null = null;
  private readonly bridge: NativeBridge;
  private readonly hub: VideoEvents;
  private readonly timers: Pick<Timers, "setTimeout" | "clearTimeout">;
  private readonly now: () => number;

  constructor(
    // The source it was opened with.
    readonly source: string,
    private readonly events: NativeVideoEvents = {},
    deps: NativeVideoDeps = {},
  ) {
    this.bridge = deps.bridge ?? getBridge();
    this.hub = hubOf(this.bridge);
    this.timers = deps.timers ?? browserTimers;
    this.now = deps.now ?? (() => performance.now());
    this.at = this.now();
    this.hub.videos.set(this.id, this);
    void this.start();
  }

  private async start(): Promise<void> {
    try {
      await this.hub.ready();
    } catch {
      this.refuse();
      return;
    }
    if (this.state !== "waiting") return;
    const opened = this.invoke("open", { src: this.source });
    this.state = "open";
    const backlog = this.backlog;
    this.backlog = [];
    backlog.forEach((send) => send());
    try {
      await opened;
    } catch {
      this.refuse();
    }
  }

  private refuse(): void {
    if (this.state === "closed") return;
    this.hub.refused = true;
    this.drop();
    this.events.onUnavailable?.();
  }

  private invoke<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.bridge.invoke<T>(`plugin:video|${op}`, { id: this.id, ...args });
  }

  // Commands keep their order; those before the open wait for it.
  private send<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    if (this.state === "open") return this.invoke<T>(op, args);
    return new Promise<T>((resolve, reject) => this.backlog.push(() => void this.invoke<T>(op, args).then(resolve, reject)));
  }

  get currentSrc(): string {
    return this.state === "closed" ? "" : this.source;
  }
  get paused(): boolean {
    return this.stopped;
  }
  get readyState(): number {
    return this.ready;
  }
  get duration(): number {
    return this.length;
  }
  get closed(): boolean {
    return this.state === "closed";
  }

  // The last position the native side told, moved on by the time since at
  // the rate it plays; the video loops.
  get currentTime(): number {
    let t = this.pos;
    if (this.running) t += ((this.now() - this.at) / 1000) * this.sentRate;
    return Number.isFinite(this.length) && this.length > 0 && t >= this.length ? t % this.length : t;
  }
  set currentTime(time: number) {
    if (this.state === "closed" || !Number.isFinite(time)) return;
    this.moves++;
    this.anchor(time);
    this.send("seek", { time }).catch(() => {});
  }

  get playbackRate(): number {
    return this.rate;
  }
  set playbackRate(rate: number) {
    if (!Number.isFinite(rate) || rate <= 0) return;
    this.rate = rate;
    if (this.state === "closed" || this.stopped || this.rateTimer !== null) return;
    if (Math.abs(rate - this.sentRate) <= RATE_EPSILON) return;
    const wait = Math.max(0, this.lastRateAt + RATE_INTERVAL_MS - this.now());
    this.rateTimer = this.timers.setTimeout(() => {
      this.rateTimer = null;
      this.flushRate();
    }, wait);
  }

  private flushRate(): void {
    if (this.state === "closed" || this.stopped || Math.abs(this.rate - this.sentRate) <= RATE_EPSILON) return;
    this.anchor(this.currentTime);
    this.sentRate = this.rate;
    this.lastRateAt = this.now();
    this.send("rate", { rate: this.rate }).catch(() => {});
  }

  private cancelRate(): void {
    if (this.rateTimer !== null) this.timers.clearTimeout(this.rateTimer);
    this.rateTimer = null;
  }

  private anchor(time: number): void {
    this.pos = time;
    this.at = this.now();
  }

  play(): Promise<void> {
    if (this.state === "closed") return Promise.reject(new Error("The video is closed"));
    if (!this.stopped) return Promise.resolve();
    this.stopped = false;
    this.moves++;
    this.cancelRate();
    this.sentRate = this.rate;
    const moves = this.moves;
    return this.send("play", { rate: this.rate }).then(
      () => undefined,
      (e: unknown) => {
        if (this.moves === moves) this.stopped = true;
        throw e;
      },
    );
  }

  pause(): void {
    if (this.state === "closed" || this.stopped) return;
    this.anchor(this.currentTime);
    this.stopped = true;
    this.running = false;
    this.cancelRate();
    const moves = this.moves;
    this.send<{ time?: unknown } | null>("pause")
      .then((r) => {
        const time = num(r?.time);
        if (time !== null && this.stopped && this.moves === moves) this.anchor(time);
      })
      .catch(() => {});
  }

  // Fades the video in (drawn above the others) or out over `fadeMs`.
  show(visible: boolean, fadeMs: number): void {
    if (this.state === "closed" || this.shown === visible) return;
    this.shown = visible;
    this.send("show", { visible, fadeMs }).catch(() => {});
  }

  // As on a <video> without a source: frees everything.
  load(): void {
    if (this.state === "closed") return;
    const wasOpen = this.state === "open";
    this.drop();
    if (wasOpen) this.invoke("close").catch(() => {});
  }

  private drop(): void {
    this.state = "closed";
    this.backlog = [];
    this.cancelRate();
    this.hub.videos.delete(this.id);
    this.ready = HAVE_NOTHING;
    this.length = Number.NaN;
    this.stopped = true;
    this.running = false;
  }

  // A native event for this video.
  receive(name: (typeof EVENTS)[number], p: Record<string, unknown>): void {
    if (this.state === "closed") return;
    if (name === "video://loaded") {
      this.length = num(p.duration) ?? Number.NaN;
      this.ready = HAVE_ENOUGH_DATA;
      // A local file is whole once its first frame is decoded: loaded data,
      // can play and can play through at once. A callback may close it.
      for (const cb of [this.events.onLoadedData, this.events.onCanPlay, this.events.onCanPlayThrough]) {
        if (this.closed) return;
        cb?.call(this.events);
      }
    } else if (name === "video://playing") {
      if (this.stopped) return;
      this.anchor(num(p.time) ?? this.currentTime);
      this.running = true;
      this.events.onPlaying?.();
    } else {
      this.events.onError?.(typeof p.message === "string" ? p.message : "");
    }
  }
}

// One slot of the background layer drawn natively: a video for its source,
// opened again when the source changes, shown or hidden with the slot.
export class NativeVideoSlot {
  private video: NativeVideo | null = null;
  // The slot's callbacks; each render of the slot may bring new ones.
  events: NativeVideoEvents;
  private readonly forward: NativeVideoEvents;

  constructor(
    events: NativeVideoEvents,
    private readonly deps: NativeVideoDeps = {},
  ) {
    this.events = events;
    this.forward = {
      onLoadedData: () => this.events.onLoadedData?.(),
      onCanPlay: () => this.events.onCanPlay?.(),
      onCanPlayThrough: () => this.events.onCanPlayThrough?.(),
      onPlaying: () => this.events.onPlaying?.(),
      onError: (message) => this.events.onError?.(message),
      onUnavailable: () => this.events.onUnavailable?.(),
    };
  }

  get handle(): NativeVideo | null {
    return this.video;
  }

  // A video released while its slot kept the source stays closed, as a
  // released <video> does until its source changes.
  sync(src: string, visible: boolean, fadeMs: number): NativeVideo {
    if (!this.video || this.video.source !== src) {
      this.video?.load();
      this.video = new NativeVideo(src, this.forward, this.deps);
    }
    this.video.show(visible, fadeMs);
    return this.video;
  }

  dispose(): void {
    this.video?.load();
    this.video = null;
  }
}
