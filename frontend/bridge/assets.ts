// Local files reach the page only through the asset:// scheme.

// Absolute sources under these prefixes are files of the embedded front end
// and load as they are. Every other absolute path is a file on this machine:
// on Linux those start with "/" too, so they must be converted, never passed
// through.
export const EMBEDDED_PREFIXES = ["/assets/", "/videos/", "/audio/", "/images/"] as const;

export function convertFileSrc(path: string, protocol = "asset"): string {
  return `${protocol}://localhost/${encodeURIComponent(path)}`;
}

export function isEmbeddedPath(src: string): boolean {
  return EMBEDDED_PREFIXES.some((p) => src.startsWith(p));
}

export type MediaKind = "video" | "image";

// A loadable URL for a media source: web and asset URLs (and data URLs for
// images) as they are, embedded paths as they are, native paths converted.
// An empty source gives none; a failed conversion falls back to the text
// itself for videos and to none for images.
export function toMediaSrc(
  src: string | null | undefined,
  kind: MediaKind,
  convert: (path: string) => string = convertFileSrc,
): string | null {
  if (!src) return null;
  if (src.startsWith("http") || src.startsWith("asset:")) return src;
  if (kind === "image" && (src.startsWith("data:") || src.startsWith("blob:"))) return src;
  if (isEmbeddedPath(src)) return src;
  try {
    return convert(src);
  } catch {
    return kind === "video" ? src : null;
  }
}
