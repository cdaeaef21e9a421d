// A mod's icon: a lazy picture with a skeleton until it has loaded once in
// this run (the last 64 loaded addresses show at once); one that cannot load
// shows the placeholder, so no skeleton shimmers on for good.
import { useState } from "react";
import { LazyImage } from "../components/LazyImage";
import { safeIconUrl } from "./openUrl";

const loadedIcons: string[] = [];
function rememberIcon(url: string): void {
  if (loadedIcons.includes(url)) return;
  loadedIcons.push(url);
  if (loadedIcons.length > 64) loadedIcons.shift();
}

export function ModIcon({ url, className = "mod-row__icon" }: { url: string | null | undefined; className?: string }) {
  const src = safeIconUrl(url);
  const [loaded, setLoaded] = useState(() => (src ? loadedIcons.includes(src) : false));
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  return (
    <span className={className}>
      {src && failedSrc !== src ? (
        <>
          <LazyImage
            src={src}
            alt=""
            draggable={false}
            className={loaded ? "mod-row__icon-img--loaded" : "mod-row__icon-img--loading"}
            onLoad={() => {
              rememberIcon(src);
              setLoaded(true);
            }}
            onError={() => setFailedSrc(src)}
          />
          {loaded ? null : <span className="mod-row__icon-skeleton mod-row__icon-skeleton--overlay" />}
        </>
      ) : (
        <span className="mod-row__icon-placeholder" />
      )}
    </span>
  );
}

export function wiggleDelay(slug: string): string {
  let h = 0;
  for (let i = 0; i < slug.length; i++) h = (Math.imul(h, 31) + slug.charCodeAt(i)) >>> 0;
  const d = h % 420;
  return d === 0 ? "0ms" : `-${d}ms`;
}
