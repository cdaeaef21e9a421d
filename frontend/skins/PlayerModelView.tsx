// A player model on a canvas, drawn by the skin-viewer library: idle, walking
// and crouching with blends, head look towards the pointer, jumps. Without
// WebGL it shows the front of the skin, flat, and says why.
import { useEffect, useRef, useState } from "react";
import { CrouchAnimation, FunctionAnimation, IdleAnimation, WalkingAnimation } from "skinview3d/libs/animation.js";
import { SkinViewer } from "skinview3d/libs/viewer.js";
import { ModelMotion, WALK_SPEED, lookTargets, modelKeys, type AnimationLike, type ViewerLike } from "./modelMotion";
import { releaseViewer, startViewer } from "./viewerLifecycle";
import { FIGURE_HEIGHT, FIGURE_WIDTH, drawSkinFront } from "./skinFront";

export interface PlayerModelViewProps {
  skinUrl?: string | null;
  skinVariant?: string | null;
  capeUrl?: string | null;
  interactive?: boolean;
  autoRotate?: boolean;
  headLook?: boolean;
  keyboardControls?: boolean;
  focused?: boolean;
  initialYaw?: number;
  headAnchorY?: number;
  zoom?: number;
  fov?: number;
  className?: string;
}

const AUTO_ROTATE_SPEED = 0.8;

export function PlayerModelView({
  skinUrl,
  skinVariant,
  capeUrl = null,
  interactive = false,
  autoRotate = false,
  headLook = true,
  keyboardControls = false,
  focused = true,
  initialYaw = 0,
  headAnchorY = 0.5,
  zoom = 0.75,
  fov = 42,
  className = "",
}: PlayerModelViewProps) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const viewer = useRef<SkinViewer | null>(null);
  const motion = useRef<ModelMotion | null>(null);
  const anchor = useRef(headAnchorY);
  anchor.current = headAnchorY;
  const [noViewer, setNoViewer] = useState<string | null>(null);

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const started = startViewer(
      () =>
        new SkinViewer({
          canvas: el,
          width: el.clientWidth || 200,
          height: el.clientHeight || 200,
          zoom,
          fov,
          enableControls: interactive,
        }),
    );
    if (!started.viewer) {
      setNoViewer(started.reason);
      return;
    }
    const v = started.viewer;
    v.autoRotate = autoRotate;
    v.autoRotateSpeed = AUTO_ROTATE_SPEED;
    const walk = new WalkingAnimation();
    walk.headBobbing = false;
    walk.speed = WALK_SPEED;
    const crouch = new CrouchAnimation();
    crouch.runOnce = true;
    crouch.showProgress = true;
    const m = new ModelMotion(v as unknown as ViewerLike, {
      idle: new IdleAnimation() as unknown as AnimationLike,
      walk: walk as unknown as AnimationLike,
      crouch: crouch as unknown as AnimationLike,
      makeFunction: (fn) => new FunctionAnimation((p, progress) => fn(p as never, progress)) as unknown as AnimationLike,
    });
    m.headLook = headLook;
    m.focused = focused;
    m.start(initialYaw);
    v.renderPaused = !focused;
    viewer.current = v;
    motion.current = m;
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(() => {
      if (el.clientWidth > 0 && el.clientHeight > 0) {
        v.width = el.clientWidth;
        v.height = el.clientHeight;
      }
    }) : null;
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      v.renderPaused = true;
      releaseViewer(v);
      viewer.current = null;
      motion.current = null;
    };
    // The viewer is made once per mount; later prop changes apply below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const v = viewer.current;
    if (!v || !skinUrl) return;
    v.loadSkin(skinUrl, { model: skinVariant === "slim" ? "slim" : "default" })?.catch(() => {});
  }, [skinUrl, skinVariant]);

  useEffect(() => {
    const v = viewer.current;
    if (!v) return;
    if (capeUrl) v.loadCape(capeUrl)?.catch(() => {});
    else v.loadCape(null);
  }, [capeUrl]);

  useEffect(() => {
    if (viewer.current) viewer.current.autoRotate = autoRotate;
  }, [autoRotate]);

  useEffect(() => {
    if (viewer.current) viewer.current.renderPaused = !focused;
    if (motion.current) motion.current.focused = focused;
  }, [focused]);

  useEffect(() => {
    if (motion.current) motion.current.headLook = headLook;
    if (!headLook) return;
    const onMove = (e: MouseEvent) => {
      const el = canvas.current;
      const m = motion.current;
      if (!el || !m) return;
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) return;
      const t = lookTargets(e.clientX, e.clientY, box, anchor.current);
      m.yawTarget = t.yaw;
      m.pitchTarget = t.pitch;
    };
    window.addEventListener("mousemove", onMove);
    return () => window.removeEventListener("mousemove", onMove);
  }, [headLook]);

  useEffect(() => {
    if (!keyboardControls) return;
    const { down, up } = modelKeys(() => motion.current);
    const blur = () => motion.current?.blur();
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", blur);
    };
  }, [keyboardControls]);

  if (noViewer) return <FlatSkinPreview skinUrl={skinUrl ?? null} slim={skinVariant === "slim"} reason={noViewer} className={className} />;
  return <canvas ref={canvas} className={`player-model-view ${className}`.trim()} />;
}

// The flat front is drawn at the skin's own pixel size, with a margin above
// and below, and the page scales it up with sharp pixels: every canvas the
// page draws on and shows costs the web engine a copy of its pixels that it
// keeps after the canvas is gone, so a canvas the size of the preview (some
// hundreds of kB) left that much behind each time the skin editor opened.
const FLAT_MARGIN = 2;

function FlatSkinPreview({ skinUrl, slim, reason, className }: { skinUrl: string | null; slim: boolean; reason: string; className: string }) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx || !skinUrl) return;
    let current = true;
    const img = new Image();
    img.onload = () => {
      if (!current) return;
      ctx.clearRect(0, 0, el.width, el.height);
      drawSkinFront(ctx, img, img.naturalHeight, slim, 0, FLAT_MARGIN, 1);
    };
    img.src = skinUrl;
    return () => {
      current = false;
      img.onload = null;
    };
  }, [skinUrl, slim]);
  return (
    <div className={`player-model-view player-model-view--flat ${className}`.trim()} data-testid="skin-flat-preview">
      <canvas ref={canvas} className="player-model-view__flat-canvas" width={FIGURE_WIDTH} height={FIGURE_HEIGHT + 2 * FLAT_MARGIN} />
      <p className="player-model-view__reason" role="note">
        {reason}
      </p>
    </div>
  );
}
