// The skin editor's rules without a screen: what is selected, what the model
// shows, whether anything differs from what is worn, and file names.
import { errorText } from "../lib/errorText";
import { withRequestTimeout } from "../lib/requestTimeout";
import { serviceFetch } from "../lib/serviceFetch";

export type Variant = "classic" | "slim";

export interface OwnedCape {
  id: string;
  state: string;
  url: string;
  alias: string;
}

export interface SavedSkin {
  id: string;
  label: string;
  url: string;
  variant: Variant;
  head_icon: string;
  source_uuid?: string | null;
  added_at?: string;
}

export interface SkinEditorState {
  account_id: string;
  username: string;
  active_skin_url: string | null;
  active_skin_variant: Variant | null;
  active_cape: OwnedCape | null;
  capes: OwnedCape[];
  saved_skins: SavedSkin[];
}

export type Selection =
  | { kind: "skin"; url: string; variant: Variant; label: string; sourceUuid: string | null }
  | { kind: "upload"; file: File; previewUrl: string; variant: Variant; label: string }
  | { kind: "cape"; capeId: string | null; url: string | null; label: string };

export interface WornLook {
  url: string;
  variant: Variant;
  capeId: string | null;
  capeUrl: string | null;
}

export function wornLook(state: SkinEditorState | null): WornLook {
  return {
    url: state?.active_skin_url ?? "",
    variant: state?.active_skin_variant === "slim" ? "slim" : "classic",
    capeId: state?.active_cape?.id ?? null,
    capeUrl: state?.active_cape?.url ?? null,
  };
}

export function shownLook(worn: WornLook, sel: Selection | null): { skinUrl: string | null; variant: Variant; capeUrl: string | null } {
  const skinUrl = sel?.kind === "skin" ? sel.url : sel?.kind === "upload" ? sel.previewUrl : worn.url || null;
  const variant = sel?.kind === "skin" || sel?.kind === "upload" ? sel.variant : worn.variant;
  const capeUrl = sel?.kind === "cape" ? sel.url : worn.capeUrl;
  return { skinUrl, variant, capeUrl };
}

export function hasPendingChange(worn: WornLook, sel: Selection | null): boolean {
  if (!sel) return false;
  if (sel.kind === "upload") return true;
  if (sel.kind === "skin") return !(sel.url === worn.url && sel.variant === worn.variant);
  return sel.capeId !== worn.capeId;
}

// Clicking a saved skin: the worn one keeps the worn variant.
export function selectSaved(skin: SavedSkin, worn: WornLook): Selection {
  return {
    kind: "skin",
    url: skin.url,
    variant: skin.url === worn.url ? worn.variant : skin.variant === "slim" ? "slim" : "classic",
    label: skin.label,
    sourceUuid: skin.source_uuid ?? null,
  };
}

// A variant button: a pending skin or upload takes it; otherwise the worn
// skin with the new variant becomes the selection.
export function withVariant(sel: Selection | null, variant: Variant, worn: WornLook, username: string | null | undefined): Selection {
  if (sel && (sel.kind === "skin" || sel.kind === "upload")) return { ...sel, variant };
  return { kind: "skin", url: worn.url, variant, label: username || "your skin", sourceUuid: null };
}

export function saveBarQuestion(sel: Selection): string {
  if (sel.kind === "skin") return `Apply ${sel.label}'s skin?`;
  if (sel.kind === "cape") return sel.capeId === null ? "Remove cape?" : `Wear ${sel.label} as your cape?`;
  return "";
}

// The game services refused the account's token (HTTP 401, in the native
// side's "Could not load profile: 401 Unauthorized" or "Could not activate
// cape (401 Unauthorized): {reply}"): no retry can help, only a new sign-in.
const SIGN_IN_REFUSED = /^Could not [a-z ]+(?:: | \()401 Unauthorized(?:$|\))/i;
export const signInRefused = (e: unknown): boolean => SIGN_IN_REFUSED.test(errorText(e).trim());
export const SIGN_IN_AGAIN = "This account's sign-in has expired. Sign in again to change its skin or cape.";

export const isPngFile = (f: { type: string; name: string }) => f.type === "image/png" || /\.png$/i.test(f.name);
export const labelFromFileName = (name: string) => name.replace(/\.png$/i, "");

// A download's file name from a skin's label: no folders, no characters that
// file systems refuse, no leading dots (hidden files) and a bounded length;
// ".png" once at the end.
export function skinDownloadName(label: string): string {
  let base = label.replace(/\.png$/i, "");
  base = base.replace(/[\u0000-\u001f\u007f/\\:*?"<>|]+/g, "_");
  base = base.replace(/^[\s.]+|[\s.]+$/g, "");
  if (base.length > 80) base = base.slice(0, 80).replace(/[\s.]+$/, "");
  if (base === "" || /^(con|prn|aux|nul|com\d|lpt\d)$/i.test(base)) base = base === "" ? "skin" : `${base}_`;
  return `${base}.png`;
}

// The texture a download saves: its bytes, or none when the request fails,
// times out or answers with an error (a failed download is not reported).
export type TextureFetch = (url: string, init: { signal: AbortSignal }) => Promise<Pick<Response, "ok" | "blob">>;
export async function fetchSkinTexture(url: string, fetchFn: TextureFetch = (u, init) => serviceFetch(u, init)): Promise<Blob | null> {
  try {
    return await withRequestTimeout(async (signal) => {
      const res = await fetchFn(url, { signal });
      return res.ok ? await res.blob() : null;
    });
  } catch {
    return null;
  }
}

// Picture cache of the small previews: at most 8, the oldest leaves first.
export const MINI_PREVIEW_LIMIT = 8;
export class MiniPreviewCache {
  private map = new Map<string, string>();
  get(key: string): string | undefined {
    return this.map.get(key);
  }
  set(key: string, value: string): void {
    this.map.delete(key);
    this.map.set(key, value);
    while (this.map.size > MINI_PREVIEW_LIMIT) this.map.delete(this.map.keys().next().value as string);
  }
  clear(): void {
    this.map.clear();
  }
  keys(): string[] {
    return [...this.map.keys()];
  }
}
export const miniPreviewKey = (skinUrl: string, variant: string, capeUrl: string | null | undefined) => `${skinUrl}|${variant}|${capeUrl ?? ""}`;
export const miniPreviews = new MiniPreviewCache();

// Standard Base64 of a file's bytes.
export function base64OfBytes(bytes: Uint8Array): string {
  let bin = "";
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) bin += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(bin);
}
