// A still picture of a player model, rendered once on a detached canvas and
// kept in a small cache. The viewer library loads with the first picture.
// Where the viewer cannot run (no WebGL), the picture is the player's head
// drawn flat from the texture; `fallback` shows when neither can be made.
import { useEffect, useState, type ReactNode } from "react";
import { LazyImage } from "../components/LazyImage";
import { useVideo } from "../media/VideoProvider";
import { miniPreviewKey, miniPreviews } from "./skinLogic";
import { releaseViewer } from "./viewerLifecycle";

const SIZE = 96;
const HEAD = { face: [8, 8], hat: [40, 8] } as const;

function loadTexture(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("The skin could not be loaded"));
    img.src = url;
  });
}

// The face with the hat layer over it, pixels kept sharp.
export async function renderFlatHead(skinUrl: string): Promise<string> {
  const img = await loadTexture(skinUrl);
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = SIZE;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("No 2-D canvas");
  ctx.imageSmoothingEnabled = false;
  const scale = Math.floor(SIZE / 12); // a margin, so the corners stay inside a round button
  const at = (SIZE - 8 * scale) / 2;
  for (const [sx, sy] of [HEAD.face, HEAD.hat]) ctx.drawImage(img, sx, sy, 8, 8, at, at, 8 * scale, 8 * scale);
  return canvas.toDataURL("image/png");
}

async function renderPreview(skinUrl: string, variant: string, capeUrl: string | null): Promise<string> {
  return renderModel(skinUrl, variant, capeUrl).catch(() => renderFlatHead(skinUrl));
}

async function renderModel(skinUrl: string, variant: string, capeUrl: string | null): Promise<string> {
  const { SkinViewer } = await import("skinview3d/libs/viewer.js");
  const canvas = document.createElement("canvas");
  const viewer = new SkinViewer({ canvas, width: SIZE, height: SIZE, zoom: 0.92, fov: 42, renderPaused: true, enableControls: false, preserveDrawingBuffer: true });
  try {
    viewer.playerObject.rotation.y = Math.PI / 8;
    await viewer.loadSkin(skinUrl, { model: variant === "slim" ? "slim" : "default" });
    if (capeUrl) await viewer.loadCape(capeUrl).catch(() => {});
    viewer.render();
    return canvas.toDataURL("image/png");
  } finally {
    releaseViewer(viewer);
  }
}

export interface SkinMiniPreviewProps {
  skinUrl: string;
  skinVariant: string;
  capeUrl?: string | null;
  size?: number;
  className?: string;
  alt?: string;
  fallback?: ReactNode;
}

export function SkinMiniPreview({ skinUrl, skinVariant, capeUrl = null, size = 28, className = "", alt = "", fallback = null }: SkinMiniPreviewProps) {
  const { mediaActive } = useVideo();
  const key = miniPreviewKey(skinUrl, skinVariant, capeUrl);
  const [picture, setPicture] = useState<string | null>(() => miniPreviews.get(key) ?? null);
  const [failed, setFailed] = useState<string | null>(null);

  useEffect(() => {
    const cached = miniPreviews.get(key);
    if (cached) {
      setPicture(cached);
      return;
    }
    if (!skinUrl || !mediaActive) return;
    let current = true;
    renderPreview(skinUrl, skinVariant, capeUrl)
      .then((png) => {
        miniPreviews.set(key, png);
        if (current) setPicture(png);
      })
      .catch(() => {
        if (!current) return;
        setPicture(null);
        setFailed(key);
      });
    return () => {
      current = false;
    };
  }, [key, skinUrl, skinVariant, capeUrl, mediaActive]);

  if (!picture) {
    if (failed === key && fallback) return fallback;
    return (
      <span
        className={`skin-mini-preview skin-mini-preview--placeholder ${className}`.trim()}
        style={{ width: size, height: size }}
        aria-hidden={alt === "" ? true : undefined}
      />
    );
  }
  return <LazyImage className={`skin-mini-preview ${className}`.trim()} src={picture} alt={alt} width={size} height={size} />;
}
