// A still picture of a player model, rendered once on a detached canvas and
// kept in a small cache. The viewer library loads with the first picture.
import { useEffect, useState } from "react";
import { LazyImage } from "../components/LazyImage";
import { useVideo } from "../media/VideoProvider";
import { miniPreviewKey, miniPreviews } from "./skinLogic";
import { releaseViewer } from "./viewerLifecycle";

const SIZE = 96;

async function renderPreview(skinUrl: string, variant: string, capeUrl: string | null): Promise<string> {
  const { SkinViewer } = await import("skinview3d");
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
}

export function SkinMiniPreview({ skinUrl, skinVariant, capeUrl = null, size = 28, className = "", alt = "" }: SkinMiniPreviewProps) {
  const { mediaActive } = useVideo();
  const key = miniPreviewKey(skinUrl, skinVariant, capeUrl);
  const [picture, setPicture] = useState<string | null>(() => miniPreviews.get(key) ?? null);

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
      .catch(() => current && setPicture(null));
    return () => {
      current = false;
    };
  }, [key, skinUrl, skinVariant, capeUrl, mediaActive]);

  if (!picture) {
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
