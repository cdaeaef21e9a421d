// Opens a web page in the system browser. Only http(s) addresses pass: the
// address may come from the catalogue.
import { invoke } from "../bridge/core";

export function isWebUrl(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === "https:" || u.protocol === "http:";
  } catch {
    return false;
  }
}

export async function openWebUrl(url: string): Promise<void> {
  if (!isWebUrl(url)) {
    console.warn("[Mods] Refused to open a non-web address:", url);
    return;
  }
  await invoke("plugin:opener|open_url", { url });
}

// The catalogue's icon addresses go into <img> only when they are web or data
// addresses; anything else shows the placeholder.
export const safeIconUrl = (url: string | null | undefined): string | null =>
  url && (isWebUrl(url) || /^data:image\/(png|jpeg|gif|webp);/i.test(url)) ? url : null;
