// The in-game interface mod from the maker's web site: which build of the
// site's list serves a game version, the rules an entry must meet before it
// may reach the native installer, and the status texts of the install.
import { invoke } from "../bridge/core";
import { errorText, reasonText } from "../lib/errorText";

export interface KevoUiEntry {
  version?: unknown;
  filename?: unknown;
  download_url?: unknown;
  sha256?: unknown;
  last_updated?: unknown;
  filesize?: unknown;
}

export interface KevoUiManifest {
  versions: KevoUiEntry[];
}

export interface KevoUiExternalSpec {
  version: string;
  filename: string;
  url: string;
  minecraft: string;
  size: number | null;
  last_updated: string | null;
  sha256: string | null;
}

export interface KevoUiInstallReply {
  status: "installed" | "up_to_date" | "failed";
  filename: string | null;
  version: string | null;
  error: string | null;
  last_updated: string | null;
  downloaded_at: string | null;
}

// "unavailable": the builds were checked and none serves the game version;
// "unchecked": the list of builds could not be fetched (and no recent copy
// was at hand), so nobody knows, and the next Play or a Retry asks again.
export type KevoUiKind = "disabled" | "idle" | "checking" | "installing" | "installed" | "unavailable" | "unchecked" | "error";
export type KevoUiSource = "modrinth" | "kevolauncher" | null;

export interface KevoUiStatus {
  kind: KevoUiKind;
  source: KevoUiSource;
  message: string;
  version: string | null;
  error: string | null;
  uploadedAt: string | null;
  downloadedAt: string | null;
  filename: string | null;
  progress: number | null;
  downloadedBytes: number | null;
  totalBytes: number | null;
}

const EMPTY = {
  source: null,
  version: null,
  error: null,
  uploadedAt: null,
  downloadedAt: null,
  filename: null,
  progress: null,
  downloadedBytes: null,
  totalBytes: null,
} as const;

export const disabledStatus = (): KevoUiStatus => ({ ...EMPTY, kind: "disabled", message: "Auto-install is off" });
export const idleStatus = (): KevoUiStatus => ({ ...EMPTY, kind: "idle", message: "Waiting for a Minecraft version…" });
export const checkingStatus = (source: "modrinth" | "kevolauncher"): KevoUiStatus => ({
  ...EMPTY,
  kind: "checking",
  source,
  message: source === "modrinth" ? "Checking Modrinth…" : "Checking KevoLauncher…",
});
export const unavailableStatus = (mc: string): KevoUiStatus => ({
  ...EMPTY,
  kind: "unavailable",
  message: `No KevoUI build for Minecraft ${mc}`,
});
export const uncheckedStatus = (mc: string, reason: string | null | undefined): KevoUiStatus => ({
  ...EMPTY,
  kind: "unchecked",
  message: `KevoUI builds for Minecraft ${mc} could not be checked`,
  error: reason && reason.trim() ? reason : null,
});
export const errorStatus = (error: string | null | undefined): KevoUiStatus => ({
  ...EMPTY,
  kind: "error",
  message: "Could not install KevoUI",
  error: error && error.trim() ? error : null,
});

export function installedStatus(o: {
  source: "modrinth" | "kevolauncher";
  upToDate: boolean;
  modrinthFailed?: boolean;
  version: string | null;
  filename?: string | null;
  uploadedAt?: string | null;
  downloadedAt?: string | null;
  message?: string;
}): KevoUiStatus {
  const lead = o.upToDate ? "Up to date" : "Installed";
  const where = o.source === "modrinth" ? "Modrinth" : o.modrinthFailed ? "KevoLauncher (Modrinth unavailable)" : "KevoLauncher";
  return {
    ...EMPTY,
    kind: "installed",
    source: o.source,
    message: o.message ?? `${lead} via ${where}`,
    version: o.version,
    filename: o.filename ?? null,
    uploadedAt: o.uploadedAt ?? null,
    downloadedAt: o.downloadedAt ?? null,
  };
}

export function installingStatus(prev: KevoUiStatus, p: { phase?: string; filename?: string; version?: string; downloaded?: number; total?: number; progress?: number }): KevoUiStatus {
  const progress = p.phase === "verify" ? 1 : typeof p.progress === "number" ? p.progress : null;
  return {
    kind: "installing",
    source: "kevolauncher",
    message: progress === null ? "Downloading from KevoLauncher…" : `Downloading from KevoLauncher… ${Math.round(progress * 100)}%`,
    version: p.version || prev.version,
    error: null,
    uploadedAt: prev.uploadedAt,
    downloadedAt: prev.downloadedAt,
    filename: p.filename || prev.filename,
    progress,
    downloadedBytes: typeof p.downloaded === "number" ? p.downloaded : null,
    totalBytes: typeof p.total === "number" ? p.total : null,
  };
}

export function formatByteSize(n: number | null | undefined): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return "—";
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

function websiteHost(): string {
  const g = globalThis as unknown as { __QUORVANE_ENDPOINTS__?: Record<string, unknown> };
  const base = g.__QUORVANE_ENDPOINTS__?.website_base;
  try {
    return new URL(typeof base === "string" && base ? base : "https://www.quorvane.example").hostname.toLowerCase().replace(/^www\./, "");
  } catch {
    return "quorvane.example";
  }
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const SHA256 = /^[0-9a-f]{64}$/;

export function isValidEntry(e: KevoUiEntry, host = websiteHost()): boolean {
  if (!str(e.version).trim()) return false;
  const name = str(e.filename).trim();
  const lower = name.toLowerCase();
  if (!name || /[/\\\0]/.test(name) || name.includes("..") || !lower.startsWith("kevoui") || !lower.endsWith(".jar")) return false;
  let url: URL;
  try {
    url = new URL(str(e.download_url).trim());
  } catch {
    return false;
  }
  const h = url.hostname.toLowerCase();
  if (url.protocol !== "https:" || (h !== host && h !== `www.${host}`) || !url.pathname.startsWith("/kevoui/")) return false;
  return SHA256.test(str(e.sha256).trim().toLowerCase());
}

export function kevoUiVersionSet(list: readonly KevoUiEntry[] | null | undefined): Set<string> {
  return new Set((list ?? []).map((e) => str(e.version).trim().toLowerCase()).filter((v) => v));
}

export function pickKevoUiBuild(manifest: { versions?: unknown } | null | undefined, mc: string, host = websiteHost()): KevoUiEntry | null {
  const list = manifest?.versions;
  if (!Array.isArray(list) || !mc.trim()) return null;
  const suffix = `+${mc.toLowerCase()}.jar`;
  const matching = (list as KevoUiEntry[]).filter(
    (e) => e && isValidEntry(e, host) && (e.version === mc || str(e.filename).trim().toLowerCase().endsWith(suffix)),
  );
  const date = (e: KevoUiEntry) => Date.parse(str(e.last_updated)) || 0;
  const size = (e: KevoUiEntry) => (typeof e.filesize === "number" ? e.filesize : 0);
  matching.sort((a, b) => date(b) - date(a) || size(b) - size(a));
  return matching[0] ?? null;
}

export function buildSpec(e: KevoUiEntry, mc: string): KevoUiExternalSpec {
  const sha = str(e.sha256).trim().toLowerCase();
  const updated = str(e.last_updated).trim();
  return {
    version: str(e.version).trim(),
    filename: str(e.filename).trim(),
    url: str(e.download_url).trim(),
    last_updated: updated || null,
    size: typeof e.filesize === "number" && e.filesize > 0 ? e.filesize : null,
    sha256: SHA256.test(sha) ? sha : null,
    minecraft: mc,
  };
}

const log = (...args: unknown[]) => console.log("[KevoUI]", ...args);

export async function fetchKevoUiManifest(url: string | null = null): Promise<KevoUiManifest> {
  const reply = await invoke<{ versions?: unknown }>("fetch_kevoui_manifest", { url });
  if (!reply || !Array.isArray(reply.versions)) throw new Error("KevoUI versions API invalid: missing versions[]");
  return reply as KevoUiManifest;
}

// What the list of builds says for a game version: a build, no build, or
// nothing at all because the list could not be fetched.
export type KevoUiBuildLookup =
  | { kind: "found"; spec: KevoUiExternalSpec }
  | { kind: "none" }
  | { kind: "unchecked"; reason: string };

export async function findKevoUiSpec(mc: string, fetchList: () => Promise<KevoUiManifest> = fetchKevoUiManifest): Promise<KevoUiBuildLookup> {
  log(`Prüfe KevoLauncher-API für Minecraft ${mc}`);
  let manifest: KevoUiManifest;
  try {
    manifest = await fetchList();
  } catch (e) {
    const reason = reasonText(e);
    log(`KevoUI-API nicht erreichbar/ungültig: ${errorText(e)}`);
    return { kind: "unchecked", reason };
  }
  const entry = pickKevoUiBuild(manifest, mc);
  if (!entry) {
    log(`Keine KevoUI-Version in der API für Minecraft ${mc}`);
    return { kind: "none" };
  }
  const updated = str(entry.last_updated);
  log(`Passende KevoUI-Version gefunden: ${str(entry.filename)}${updated ? ` (last_updated=${updated})` : ""}`);
  return { kind: "found", spec: buildSpec(entry, mc) };
}

export const NO_BUILD_PREFIX = "No compatible KevoUI version found for Minecraft ";

// The native install's reply, or a failure before it: `builds` tells "the
// list has no build" apart from "the list could not be fetched".
export interface KevoUiSiteReply extends KevoUiInstallReply {
  builds?: "none" | "unchecked";
}

const failedReply = (error: string, builds: "none" | "unchecked"): KevoUiSiteReply => ({
  status: "failed",
  error,
  builds,
  filename: null,
  version: null,
  last_updated: null,
  downloaded_at: null,
});

export async function installKevoUiFromSite(
  folder: string,
  mc: string,
  fetchList: () => Promise<KevoUiManifest> = fetchKevoUiManifest,
): Promise<KevoUiSiteReply> {
  const found = await findKevoUiSpec(mc, fetchList);
  if (found.kind === "none") return failedReply(`${NO_BUILD_PREFIX}${mc}`, "none");
  if (found.kind === "unchecked") return failedReply(found.reason, "unchecked");
  const spec = found.spec;
  try {
    return await invoke<KevoUiInstallReply>("ensure_kevoui_external", { folder, spec });
  } catch (e) {
    log(`KevoLauncher-Install fehlgeschlagen: ${errorText(e)}`);
    return { status: "failed", version: spec.version, error: reasonText(e), last_updated: spec.last_updated, filename: null, downloaded_at: null };
  }
}
