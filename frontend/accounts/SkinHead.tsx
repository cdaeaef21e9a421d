import { useEffect, useState } from "react";
import { LazyImage } from "../components/LazyImage";
import { cachedSkinHead, loadSkinHead, skinHeadKey } from "./skinHeads";

export interface SkinHeadProps {
  uuid: string;
  size: number;
  className?: string;
  alt?: string;
  version?: number;
}

// A player's head; the placeholder while there is none or the fetch failed.
export function SkinHead({ uuid, size, className = "", alt = "", version = 0 }: SkinHeadProps) {
  const key = skinHeadKey(uuid, version);
  const [shown, setShown] = useState<{ key: string; src: string | null }>(() => ({
    key,
    src: cachedSkinHead(uuid, version) ?? null,
  }));

  useEffect(() => {
    const cached = cachedSkinHead(uuid, version);
    if (cached !== undefined) {
      setShown({ key, src: cached });
      return;
    }
    let current = true;
    setShown({ key, src: null });
    loadSkinHead(uuid, version).then(
      (src) => current && setShown({ key, src }),
      () => current && setShown({ key, src: null }),
    );
    return () => {
      current = false;
    };
  }, [key, uuid, version]);

  const src = shown.key === key ? shown.src : null;
  const classes = (base: string) => (className ? `${base} ${className}` : base);
  if (src) return <LazyImage src={src} className={classes("skin-head")} alt={alt} width={size} height={size} />;
  return (
    <span
      className={classes("skin-head skin-head--placeholder")}
      style={{ width: size, height: size }}
      aria-hidden={alt === "" ? true : undefined}
      aria-label={alt || undefined}
    />
  );
}
