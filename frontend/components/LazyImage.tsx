import { useEffect, useRef, useState, type ImgHTMLAttributes, type Ref } from "react";
import { useVideo } from "../media/VideoProvider";
import { pictureKeeper } from "../media/pictureKeeper";
import { marginPixels, nearViewport } from "./lazyImage";

export interface LazyImageProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, "src"> {
  src: string;
  rootMargin?: string;
  imgRef?: Ref<HTMLImageElement>;
}

function assignRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref) (ref as { current: T | null }).current = value;
}

// A picture that loads only while it is near the visible area and media may
// play; otherwise the element has no source, so the picture is unloaded again.
export function LazyImage({ src, rootMargin = "80px 0px", alt = "", imgRef, ...rest }: LazyImageProps) {
  const { mediaActive } = useVideo();
  const el = useRef<HTMLImageElement | null>(null);
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    const node = el.current;
    if (!node) return;
    const margin = marginPixels(rootMargin);
    if (nearViewport(node.getBoundingClientRect(), margin, window.innerWidth, window.innerHeight)) setVisible(true);
    if (typeof IntersectionObserver === "undefined") {
      setVisible(true);
      return;
    }
    const observer = new IntersectionObserver((entries) => setVisible(entries.some((e) => e.isIntersecting)), {
      root: null,
      rootMargin,
      threshold: 0.01,
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [src, rootMargin]);

  const show = src !== "" && visible && mediaActive;
  useEffect(() => {
    if (show) pictureKeeper.keep(src);
  }, [show, src]);
  return (
    <img
      {...rest}
      ref={(node) => {
        el.current = node;
        assignRef(imgRef, node);
      }}
      alt={alt}
      decoding="async"
      draggable={false}
      src={show ? src : undefined}
    />
  );
}
