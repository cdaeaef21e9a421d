// The Play button: one canvas, one animation-frame loop that runs while
// something moves (see playButtonMotion.ts). A rounded play
// triangle morphs into a spinning arc while the game is prepared, with a
// progress bar, the current step and the remaining time under it. Per-frame
// state lives in a ref, so progress updates never re-render the page.
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import { LiveEta, formatEta, type EtaPrior } from "./launchEta";
import type { PlayButtonHandle } from "./launchSequence";
import { TEXT_MAX_WIDTH, TextQueue, fitText, smoothstep, words, type FittedText } from "./playButtonText";
import { atRest, hoverTarget } from "./playButtonMotion";
import { frameLoop, type FrameLoop } from "../lib/frameLoop";

export interface PlayButtonProps {
  onPlayingChange?: (playing: boolean) => void;
  onProgressChange?: (value: number) => void;
  onLoadingUiChange?: (visible: boolean) => void;
  onKillRequest?: () => void;
  getEtaHint?: () => EtaPrior | null | undefined;
}

const SIZE = 400;
const CX = 200;
const CY = 200;
const BAR_X = 114;
const BAR_Y = 294;
const TEXT_Y = 323;
const ETA_Y = 348;
const HIT_RADIUS = 60;
const PREPARING = "Preparing launch…";
const textFont = (px: number) => `500 ${px}px "Segoe UI", Arial, sans-serif`;
const ETA_FONT = '400 11px "Segoe UI", Arial, sans-serif';

const ease = (x: number, t: number, k: number) => x + (t - x) * k;

// 58 points: outer edge, rounded end, inner edge, rounded start.
const ARC: [number, number][] = (() => {
  const pts: [number, number][] = [];
  const end = 1.34;
  const at = (r: number, a: number): [number, number] => [Math.cos(a) * r, Math.sin(a) * r];
  for (let g = 0; g <= 18; g++) pts.push(at(40.5, (end * g) / 18));
  const [ex, ey] = at(35, end);
  for (let g = 1; g <= 10; g++) {
    const a = end + (Math.PI * g) / 10;
    pts.push([ex + Math.cos(a) * 5.5, ey + Math.sin(a) * 5.5]);
  }
  for (let g = 18; g >= 0; g--) pts.push(at(29.5, (end * g) / 18));
  const [sx, sy] = at(35, 0);
  for (let g = 1; g <= 10; g++) {
    const a = Math.PI + (Math.PI * g) / 10;
    pts.push([sx + Math.cos(a) * 5.5, sy + Math.sin(a) * 5.5]);
  }
  return pts;
})();

function trianglePoint(m: number, s: number): [number, number] {
  const tip: [number, number] = [0.6 * s, 0];
  const up: [number, number] = [-0.3 * s, -0.52 * s];
  const low: [number, number] = [-0.3 * s, 0.52 * s];
  const lerp = (a: [number, number], b: [number, number], f: number): [number, number] => [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f];
  if (m < 0.42) return lerp(tip, up, m / 0.42);
  if (m < 0.66) return lerp(up, low, (m - 0.42) / 0.24);
  return lerp(low, tip, (m - 0.66) / 0.34);
}

interface FrameState {
  playing: boolean;
  complete: boolean;
  completedAt: number;
  hovered: boolean;
  hover: number;
  morph: number;
  ring: number;
  status: number;
  shown: number;
  rotation: number;
  latest: { message: string; value: number } | null;
  text: TextQueue;
  preparingQueued: boolean;
  resetRequested: boolean;
  playRequested: boolean;
  eta: LiveEta;
  reportedPlaying: boolean;
  reportedLoading: boolean;
}

// The mounted button, for the developer tools and the browser-level tests.
let mounted: PlayButtonHandle | null = null;
export const mountedPlayButton = (): PlayButtonHandle | null => mounted;

export const PlayButton = forwardRef<PlayButtonHandle, PlayButtonProps>(function PlayButton(props, ref) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const state = useRef<FrameState | null>(null);
  const loop = useRef<FrameLoop | null>(null);
  if (!state.current) {
    state.current = {
      playing: false,
      complete: false,
      completedAt: 0,
      hovered: false,
      hover: 0,
      morph: 0,
      ring: 0,
      status: 0,
      shown: 0,
      rotation: 0,
      latest: null,
      text: new TextQueue(),
      preparingQueued: false,
      resetRequested: false,
      playRequested: false,
      eta: new LiveEta(),
      reportedPlaying: false,
      reportedLoading: false,
    };
  }

  const handle = useRef<PlayButtonHandle | null>(null);
  handle.current ??= {
    updateProgress: (message, value) => {
      state.current!.latest = { message, value };
      loop.current?.wake();
    },
    reset: () => {
      state.current!.resetRequested = true;
      loop.current?.wake();
    },
    triggerPlay: () => {
      state.current!.playRequested = true;
      loop.current?.wake();
    },
  };
  useImperativeHandle(ref, () => handle.current!, []);
  useEffect(() => {
    const own = handle.current;
    mounted = own;
    return () => {
      if (mounted === own) mounted = null;
    };
  }, []);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    const s = state.current!;
    const measure = (t: string) => ctx.measureText(t).width;
    const measureAt = (t: string, px: number) => {
      ctx.font = textFont(px);
      return measure(t);
    };
    // Fitting measures a few sizes; a text keeps its fit while it is shown.
    const fits = new Map<string, FittedText>();
    const fit = (t: string): FittedText => {
      let f = fits.get(t);
      if (!f) {
        if (fits.size > 64) fits.clear();
        f = fitText(t, measureAt, BAR_X, CX);
        fits.set(t, f);
      }
      return f;
    };
    const text = new TextQueue((t) => fit(t).text);
    s.text = text;
    const hint = () => propsRef.current.getEtaHint?.();

    const beginRun = (nowMs: number) => {
      s.playing = true;
      s.shown = 0;
      s.latest = null;
      text.clear();
      s.complete = false;
      s.completedAt = 0;
      s.eta.reset();
      s.eta.start(hint);
      s.preparingQueued = true;
      text.push(PREPARING);
      text.advance(nowMs / 1000);
    };

    const drawText = (now: number, a: number) => {
      if (text.current === "") return;
      ctx.textAlign = "left";
      ctx.textBaseline = "middle";
      const t = now / 1000 - text.startedAt;
      const layout = (str: string) => {
        const f = fit(str);
        ctx.font = textFont(f.px);
        const ws = words(f.text);
        let x = f.x;
        const space = measure(" ");
        return ws.map((w) => {
          const item = { w, x, font: ctx.font };
          x += measure(w) + space;
          return item;
        });
      };
      const cur = layout(text.current);
      const prev = text.transitioning ? layout(text.previous) : [];
      const matchedPrev = new Set<number>();
      const matchedCur = new Set<number>();
      cur.forEach((c, i) => {
        const j = prev.findIndex(
          (p, k) => !matchedPrev.has(k) && p.w === c.w && p.font === c.font && Math.abs(p.x - c.x) <= 1.5,
        );
        if (j >= 0) {
          matchedPrev.add(j);
          matchedCur.add(i);
        }
      });
      const fill = (alpha: number) => `rgba(255, 255, 255, ${(0.88 * alpha).toFixed(4)})`;
      prev.forEach((p, i) => {
        if (matchedPrev.has(i)) return;
        const q = smoothstep((t - 0.016 * i) / 0.42);
        ctx.font = p.font;
        ctx.fillStyle = fill(a * (1 - q) * 0.78);
        ctx.fillText(p.w, p.x, TEXT_Y + 13 * q);
      });
      cur.forEach((c, i) => {
        ctx.font = c.font;
        if (!text.transitioning || matchedCur.has(i)) {
          ctx.fillStyle = fill(a * 0.92);
          ctx.fillText(c.w, c.x, TEXT_Y);
          return;
        }
        const q = smoothstep((t - 0.016 * i) / 0.42);
        ctx.fillStyle = fill(a * q * 0.92);
        ctx.fillText(c.w, c.x, TEXT_Y - 13 * (1 - q));
      });
    };

    const tick = (now: number): boolean => {
      const p = propsRef.current;
      if (s.resetRequested) {
        s.resetRequested = false;
        s.playing = false;
        s.complete = false;
        s.completedAt = 0;
        s.shown = 0;
        s.latest = null;
        s.preparingQueued = false;
        text.clear();
        s.eta.reset();
      }
      if (s.playRequested) {
        s.playRequested = false;
        if (!s.playing) beginRun(now);
      }
      ctx.clearRect(0, 0, SIZE, SIZE);
      s.hover = ease(s.hover, hoverTarget(s), 0.09);
      if (s.playing) {
        s.morph = ease(s.morph, 1, 0.06);
        s.ring = ease(s.ring, 1, 0.06);
        s.status = ease(s.status, 1, 0.055);
        if (s.latest) {
          s.shown = ease(s.shown, s.latest.value, 0.1);
          text.push(s.latest.message);
          text.advance(now / 1000);
          s.eta.update(s.latest.value, s.latest.message, now, s.complete);
          if (s.latest.value >= 0.99) {
            s.complete = true;
            s.eta.reset();
            if (!s.completedAt) s.completedAt = now;
          }
        } else if (!s.complete) {
          if (!s.preparingQueued) {
            s.preparingQueued = true;
            text.push(PREPARING);
          }
          text.advance(now / 1000);
        }
        s.rotation -= 0.06 * smoothstep((s.morph - 0.45) / 0.55);
      } else {
        s.morph = ease(s.morph, 0, 0.08);
        s.ring = ease(s.ring, 0, 0.08);
        s.status = ease(s.status, 0, 0.09);
        s.rotation = 0;
      }

      // Ring.
      if (s.ring > 0.01) {
        ctx.save();
        ctx.globalAlpha = s.ring;
        ctx.lineCap = "round";
        ctx.beginPath();
        ctx.arc(CX, CY, 35, 0, Math.PI * 2);
        ctx.lineWidth = 16;
        ctx.strokeStyle = "rgba(255, 255, 255, 0.06)";
        ctx.stroke();
        const g = ctx.createRadialGradient(CX, CY, 21, CX, CY, 43);
        g.addColorStop(0, "rgba(255, 255, 255, 0.11)");
        g.addColorStop(0.55, "rgba(255, 255, 255, 0.05)");
        g.addColorStop(1, "rgba(255, 255, 255, 0.025)");
        ctx.lineWidth = 14;
        ctx.strokeStyle = g;
        ctx.stroke();
        ctx.beginPath();
        ctx.arc(CX, CY, 29, 0.08 * Math.PI, 1.85 * Math.PI);
        ctx.lineWidth = 1;
        ctx.strokeStyle = "rgba(255, 255, 255, 0.09)";
        ctx.stroke();
        ctx.restore();
      }

      // Shape.
      const size = 42 + 8 * s.hover;
      const w = smoothstep(s.morph);
      ctx.save();
      ctx.translate(CX, CY);
      ctx.rotate(s.rotation);
      ctx.beginPath();
      ARC.forEach(([ax, ay], h) => {
        const [tx, ty] = trianglePoint(h / 57, size);
        const x = tx + (ax - tx) * w;
        const y = ty + (ay - ty) * w;
        if (h === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      });
      ctx.closePath();
      ctx.fillStyle = "rgba(255, 255, 255, 0.91)";
      ctx.strokeStyle = "rgba(255, 255, 255, 0.78)";
      ctx.lineJoin = "round";
      ctx.lineCap = "round";
      ctx.lineWidth = 8 + (1.2 - 8) * w;
      ctx.fill();
      ctx.stroke();
      ctx.restore();

      // Progress bar and texts.
      if (s.status > 0.01) {
        ctx.save();
        ctx.globalAlpha = s.status;
        ctx.lineCap = "round";
        const line = (len: number, width: number, style: string | CanvasGradient) => {
          ctx.beginPath();
          ctx.moveTo(BAR_X, BAR_Y);
          ctx.lineTo(BAR_X + len, BAR_Y);
          ctx.lineWidth = width;
          ctx.strokeStyle = style;
          ctx.stroke();
        };
        line(TEXT_MAX_WIDTH, 10, "rgba(255, 255, 255, 0.07)");
        const track = ctx.createLinearGradient(0, BAR_Y - 6, 0, BAR_Y + 6);
        track.addColorStop(0, "rgba(255, 255, 255, 0.1)");
        track.addColorStop(0.5, "rgba(255, 255, 255, 0.04)");
        track.addColorStop(1, "rgba(255, 255, 255, 0.08)");
        line(TEXT_MAX_WIDTH, 8, track);
        if (s.shown > 0.005) {
          const fillG = ctx.createLinearGradient(0, BAR_Y - 4, 0, BAR_Y + 4);
          fillG.addColorStop(0, "rgba(255, 255, 255, 0.62)");
          fillG.addColorStop(0.5, "rgba(255, 255, 255, 0.48)");
          fillG.addColorStop(1, "rgba(255, 255, 255, 0.58)");
          line(Math.max(10, TEXT_MAX_WIDTH * Math.min(1, Math.max(0, s.shown))), 6, fillG);
        }
        ctx.restore();
        const since = s.completedAt ? (now - s.completedAt) / 1000 : 0;
        const fade = since <= 2.5 ? 1 : Math.max(0, 1 - (since - 2.5) / 0.9);
        const a = s.status * fade;
        if (a > 0.01) drawText(now, a);
        if (s.eta.remaining > 0 && !s.complete) {
          ctx.font = ETA_FONT;
          ctx.textAlign = "center";
          ctx.textBaseline = "middle";
          ctx.fillStyle = `rgba(255, 255, 255, ${(0.52 * s.status).toFixed(4)})`;
          ctx.fillText(formatEta(s.eta.remaining), CX, ETA_Y);
        }
      }

      if (s.playing !== s.reportedPlaying) {
        s.reportedPlaying = s.playing;
        p.onPlayingChange?.(s.playing);
      }
      const loading = s.status > 0.06;
      if (loading !== s.reportedLoading) {
        s.reportedLoading = loading;
        p.onLoadingUiChange?.(loading);
      }
      p.onProgressChange?.(s.shown);
      // For assistive technology and the browser-level tests: the state and
      // the text on screen.
      const stateName = s.playing ? (s.complete ? "running" : "preparing") : "idle";
      if (canvas.dataset.state !== stateName) canvas.dataset.state = stateName;
      if (canvas.dataset.message !== text.current) {
        canvas.dataset.message = text.current;
        // Where and how the text line is drawn, in canvas pixels.
        const f = text.current ? fit(text.current) : null;
        canvas.dataset.textShown = f?.text ?? "";
        canvas.dataset.textFont = f ? textFont(f.px) : "";
        canvas.dataset.textBox = f ? `${f.left} ${f.width}` : "";
      }
      return !atRest(s);
    };
    const frames = frameLoop(tick);
    loop.current = frames;
    frames.wake();

    const toCanvas = (e: PointerEvent | MouseEvent) => {
      const r = canvas.getBoundingClientRect();
      return [((e.clientX - r.left) * SIZE) / r.width, ((e.clientY - r.top) * SIZE) / r.height];
    };
    const onMove = (e: PointerEvent) => {
      const [x, y] = toCanvas(e);
      const hovered = Math.hypot(x - CX, y - CY) < HIT_RADIUS;
      if (hovered !== s.hovered) frames.wake();
      s.hovered = hovered;
      canvas.style.cursor = s.hovered && (!s.playing || s.complete) ? "pointer" : "default";
    };
    const onLeave = () => {
      s.hovered = false;
      frames.wake();
    };
    const onClick = (e: MouseEvent) => {
      const [x, y] = toCanvas(e);
      s.hovered = Math.hypot(x - CX, y - CY) < HIT_RADIUS;
      frames.wake();
      if (!s.hovered) return;
      if (s.complete && s.playing) propsRef.current.onKillRequest?.();
      else if (!s.playing) beginRun(performance.now());
    };
    canvas.addEventListener("pointermove", onMove);
    canvas.addEventListener("pointerleave", onLeave);
    canvas.addEventListener("click", onClick);
    return () => {
      frames.stop();
      loop.current = null;
      canvas.removeEventListener("pointermove", onMove);
      canvas.removeEventListener("pointerleave", onLeave);
      canvas.removeEventListener("click", onClick);
    };
  }, []);

  return (
    <canvas
      ref={canvasRef}
      className="play-button-canvas"
      width={SIZE}
      height={SIZE}
      role="button"
      aria-label="Play"
      data-state="idle"
    />
  );
});
