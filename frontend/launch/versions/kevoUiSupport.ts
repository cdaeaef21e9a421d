// Which versions the in-game interface mod supports: its version list,
// fetched once when the application starts, as a set of lower-cased ids.
import { invoke } from "../../bridge/core";

export function kevoUiVersionSet(list: unknown): Set<string> {
  const out = new Set<string>();
  if (!Array.isArray(list)) return out;
  for (const entry of list) {
    const v = entry && typeof entry === "object" ? (entry as { version?: unknown }).version : undefined;
    if (typeof v !== "string") continue;
    const id = v.trim().toLowerCase();
    if (id !== "") out.add(id);
  }
  return out;
}

let loading: Promise<ReadonlySet<string>> | null = null;

// The default list through the native side; a failure leaves the set empty
// for now and is forgotten, so the next call asks again.
export function loadKevoUiSupport(call: typeof invoke = invoke): Promise<ReadonlySet<string>> {
  const attempt = (loading ??= call<{ versions?: unknown }>("fetch_kevoui_manifest", { url: null })
    .then((reply) => {
      if (!reply || !Array.isArray(reply.versions)) throw new Error("KevoUI versions API invalid: missing versions[]");
      return kevoUiVersionSet(reply.versions);
    })
    .catch((e: unknown) => {
      console.warn("[versions] KevoUI-Versionen konnten nicht geladen werden", e);
      if (loading === attempt) loading = null;
      return new Set<string>();
    }));
  return attempt;
}
