// Modpacks handed on as a payload: the payload and its fingerprint, the two
// requests to the share service, the parser of share links and the import of
// a received payload into the local modpack store.
import { isLocalSlug, type Modpack } from "../../mods/modpacks";
import { withRequestTimeout } from "../../lib/requestTimeout";
import { serviceFetch } from "../../lib/serviceFetch";
import { ServiceStatusError, reasonText } from "../../lib/errorText";

export interface SharedMod {
  slug: string;
  enabled: boolean;
  version_id: string | null;
}

export interface SharePayload {
  schema_version: 1;
  minecraft_version: string;
  modpack: {
    base: string;
    performance_enabled: boolean;
    mods: SharedMod[];
    dependency_overrides: Record<string, string>;
  };
  meta: { name: string; mod_count: number };
}

export type ImportResult =
  | { status: "duplicate"; name: string; id: string; sharedVersion: string }
  | { status: "imported"; name: string; sharedVersion: string };

type Endpoints = { share_base?: unknown; backend_base?: unknown };
const endpoints = (): Endpoints =>
  (globalThis as unknown as { __QUORVANE_ENDPOINTS__?: Endpoints }).__QUORVANE_ENDPOINTS__ ?? {};

const DEFAULT_SHARE_BASE = "https://api.quorvane.example/share";

export function shareBaseUrl(): string {
  const v = endpoints().share_base;
  return (typeof v === "string" && v.trim() ? v.trim() : DEFAULT_SHARE_BASE).replace(/\/+$/, "");
}

// The host whose "/m/{id}" and "/share/{id}" pages are share links.
export function backendHost(): string {
  const v = endpoints().backend_base;
  try {
    return new URL(typeof v === "string" && v ? v : DEFAULT_SHARE_BASE).hostname.toLowerCase();
  } catch {
    return "";
  }
}

// A share id goes into a request path and into the import's bookkeeping; only
// plain ids count, anything else is no share link.
export const SHARE_ID = /^[A-Za-z0-9_-]{1,128}$/;
const valid = (id: string | undefined | null): string | null => (id && SHARE_ID.test(id) ? id : null);

const SCHEME_PREFIX = "quorvane://share/";

export function parseShareLink(text: unknown, host: string = backendHost()): string | null {
  if (typeof text !== "string") return null;
  const t = text.trim().replace(/^['"]+/, "").replace(/['"]+$/, "");
  if (!t) return null;
  if (t.slice(0, SCHEME_PREFIX.length).toLowerCase() === SCHEME_PREFIX) {
    return valid(/^[^/?#]+/.exec(t.slice(SCHEME_PREFIX.length))?.[0]);
  }
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return null;
  }
  const segments = url.pathname.split("/").slice(1);
  if (url.protocol === "quorvane:" && url.hostname.toLowerCase() === "share") return valid(segments[0]);
  if (host && url.hostname.toLowerCase() === host) {
    if (url.pathname.startsWith("/m/")) return valid(segments[1]);
    if (url.pathname.startsWith("/share/")) return valid(segments[1]);
  }
  return null;
}

// ---- payload and fingerprint ----

const byCode = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
const bySlug = (a: { slug: string }, b: { slug: string }) => a.slug.localeCompare(b.slug);

function textOverrides(v: unknown): Record<string, string> {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return {};
  const out: Record<string, string> = {};
  for (const k of Object.keys(v).sort(byCode)) {
    const val = (v as Record<string, unknown>)[k];
    if (typeof val === "string") out[k] = val;
  }
  return out;
}

const sharedMod = (m: { slug: string; enabled?: unknown; version_id?: unknown }): SharedMod => ({
  slug: m.slug,
  enabled: m.enabled !== false,
  version_id: typeof m.version_id === "string" && m.version_id ? m.version_id : null,
});

function fingerprintOf(mcVersion: string, base: unknown, perf: unknown, mods: SharedMod[], overrides: unknown): string {
  return JSON.stringify({
    mcVersion,
    base,
    performance_enabled: perf === true,
    mods: [...mods].sort(bySlug).map((m) => ({ slug: m.slug, enabled: m.enabled, version_id: m.version_id })),
    dependency_overrides: textOverrides(overrides),
  });
}

export const sharedModsOf = (pack: Modpack): SharedMod[] =>
  pack.mods.filter((m) => typeof m.slug === "string" && !isLocalSlug(m.slug)).map(sharedMod).sort(bySlug);

export function modpackFingerprint(mcVersion: string | null | undefined, pack: Modpack | null | undefined): string {
  if (!mcVersion || !pack) return "";
  return fingerprintOf(mcVersion, pack.base, pack.performance_enabled, sharedModsOf(pack), pack.dependency_overrides);
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// A payload names catalogue mods only; an entry posing as a local mod (whose
// file would be looked up on this machine) is dropped.
const isSharedEntry = (m: unknown): m is Record<string, unknown> & { slug: string } =>
  isObj(m) && typeof m.slug === "string" && m.slug !== "" && !isLocalSlug(m.slug);

function payloadMods(modpack: Record<string, unknown>): SharedMod[] {
  const list = Array.isArray(modpack.mods) ? modpack.mods : [];
  return list.filter(isSharedEntry).map(sharedMod);
}

export function payloadFingerprint(payload: unknown): string {
  if (!isObj(payload) || !isObj(payload.modpack) || typeof payload.minecraft_version !== "string") return "";
  const m = payload.modpack;
  return fingerprintOf(payload.minecraft_version, m.base, m.performance_enabled, payloadMods(m), m.dependency_overrides);
}

export function buildSharePayload(mcVersion: string, pack: Modpack): SharePayload {
  const mods = sharedModsOf(pack);
  return {
    schema_version: 1,
    minecraft_version: mcVersion,
    modpack: {
      base: pack.base,
      performance_enabled: pack.performance_enabled === true,
      mods,
      dependency_overrides: textOverrides(pack.dependency_overrides),
    },
    meta: { name: pack.name, mod_count: mods.length },
  };
}

// ---- the share service ----

export type FetchLike = (url: string, init?: RequestInit) => Promise<Pick<Response, "ok" | "status" | "text">>;

async function readReply(res: Awaited<ReturnType<FetchLike>>): Promise<Record<string, unknown>> {
  const reply: unknown = JSON.parse(await res.text());
  const o = isObj(reply) ? reply : {};
  if (!res.ok || o.ok === false) {
    const text = [o.message, o.error].find((v) => typeof v === "string" && v) as string | undefined;
    if (text) throw new Error(text);
    throw res.ok ? new Error(`Share API error (${res.status})`) : new ServiceStatusError(`Share API error (${res.status})`, res.status);
  }
  return o;
}

const defaultFetch: FetchLike = (url, init) => serviceFetch(url, init);

// One request and its reply, read within the request time-out.
const request = (fetchFn: FetchLike, url: string, init: RequestInit): Promise<Record<string, unknown>> =>
  withRequestTimeout(async (signal) => readReply(await fetchFn(url, { ...init, signal })));

// The toast after a link could not be made: the service's own message, or
// the player's reason why the request failed.
export const shareLinkFailure = (e: unknown): string => `Could not create share link: ${reasonText(e)}`;

export async function createShareLink(payload: SharePayload, fetchFn: FetchLike = defaultFetch, base = shareBaseUrl()): Promise<string> {
  const reply = await request(fetchFn, base, {
    method: "POST",
    headers: { "Content-Type": "application/json", Accept: "application/json" },
    body: JSON.stringify(payload),
  });
  if (typeof reply.url !== "string" || !reply.url) throw new Error("Share API error (no link)");
  return reply.url;
}

export function fetchSharedModpack(id: string, fetchFn: FetchLike = defaultFetch, base = shareBaseUrl()): Promise<Record<string, unknown>> {
  return request(fetchFn, `${base}/${encodeURIComponent(id)}`, { headers: { Accept: "application/json" } });
}

// ---- import ----

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export async function importSharedPayload(payload: unknown, invoke: Invoke): Promise<ImportResult> {
  if (!isObj(payload) || !isObj(payload.modpack) || typeof payload.minecraft_version !== "string")
    throw new Error("The shared modpack is not readable.");
  const sharedVersion = payload.minecraft_version;
  const wanted = payloadFingerprint(payload);
  const store = await invoke<{ modpacks?: Modpack[] }>("list_modpacks");
  const same = (store?.modpacks ?? []).find((p) => modpackFingerprint(sharedVersion, p) === wanted);
  if (same) return { status: "duplicate", name: same.name, id: same.id, sharedVersion };
  const m = payload.modpack;
  const meta = isObj(payload.meta) ? payload.meta : {};
  const created = await invoke<Modpack>("import_shared_modpack", {
    name: typeof meta.name === "string" ? meta.name : "",
    modpack: {
      base: m.base,
      performance_enabled: m.performance_enabled === true,
      mods: (Array.isArray(m.mods) ? m.mods : [])
        .filter(isSharedEntry)
        .map((e) => ({
          slug: e.slug,
          title: e.slug,
          icon_url: null,
          enabled: e.enabled !== false,
          local_file: null,
          version_id: typeof e.version_id === "string" ? e.version_id : null,
        })),
      dependency_overrides: textOverrides(m.dependency_overrides),
    },
  });
  return { status: "imported", name: created.name, sharedVersion };
}
