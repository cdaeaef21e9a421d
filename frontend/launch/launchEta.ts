// The launch-time estimate: what earlier launches of the same setup took on
// this machine (kept in local storage, warm launches apart from launches that
// downloaded), corrected live from the progress values of the running one.
import { LOCAL_KEYS, localStore, readJson, writeJson } from "../lib/storage";

export interface EtaProfile {
  warm: number[];
  downloads: number[];
  updatedAt: number;
}

export type EtaStore = Record<string, EtaProfile>;

export interface EtaPrior {
  priorSeconds: number;
  downloadPriorSeconds: number | null;
  expectDownload: boolean;
}

export interface EtaModpack {
  id: string;
  performance_enabled?: boolean;
}

export interface EtaMod {
  slug: string;
  enabled?: boolean;
}

export const DEFAULT_PRIOR: EtaPrior = Object.freeze({ priorSeconds: 45, downloadPriorSeconds: null, expectDownload: false });
export const MAX_PROFILES = 40;
export const MAX_SAMPLES = 6;

export const isValidSample = (s: unknown): s is number => typeof s === "number" && Number.isFinite(s) && s >= 3 && s <= 2700;

export function launchProfileKey(
  versionId: string | null | undefined,
  activeModpack: EtaModpack | null | undefined,
  canCarryMods: boolean,
  effectiveMods: readonly EtaMod[] = [],
): string {
  const version = (versionId ?? "").trim() || "unknown";
  if (!canCarryMods || !activeModpack) return `${version}|vanilla`;
  const slugs = effectiveMods
    .filter((m) => m.enabled !== false)
    .map((m) => m.slug)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return `${version}|${activeModpack.id}|${activeModpack.performance_enabled === true ? "1" : "0"}|${slugs.join(",")}`;
}

export function isDownloadMessage(message: unknown): boolean {
  if (typeof message !== "string") return false;
  const m = message.toLowerCase();
  if (m.includes("already cached") || m.includes("fabric loader libraries")) return false;
  return ["downloading", "extracting java", "fetching java", "preparing mods"].some((w) => m.includes(w));
}

// Nearest-rank 80th percentile.
export function p80(samples: readonly number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  const n = sorted.length;
  return sorted[Math.min(n - 1, Math.max(0, Math.ceil(0.8 * n) - 1))];
}

export function readEtaStore(storage: Storage | null = localStore()): EtaStore {
  const v = readJson<unknown>(storage, LOCAL_KEYS.launchEta);
  return v && typeof v === "object" && !Array.isArray(v) ? (v as EtaStore) : {};
}

function writeEtaStore(store: EtaStore, storage: Storage | null): void {
  const keys = Object.keys(store);
  if (keys.length > MAX_PROFILES) {
    const stamp = (k: string) => (typeof store[k]?.updatedAt === "number" ? store[k].updatedAt : 0);
    keys.sort((a, b) => stamp(a) - stamp(b));
    for (const k of keys.slice(0, keys.length - MAX_PROFILES)) delete store[k];
  }
  writeJson(storage, LOCAL_KEYS.launchEta, store);
}

const validList = (v: unknown): number[] => (Array.isArray(v) ? v.filter(isValidSample) : []);

export function launchEtaPrior(
  key: string,
  { expectDownload }: { expectDownload?: unknown } = {},
  storage: Storage | null = localStore(),
): EtaPrior {
  const profile = readEtaStore(storage)[key] as Partial<EtaProfile> | undefined;
  const warm = validList(profile?.warm);
  const downloads = validList(profile?.downloads);
  return {
    priorSeconds: warm.length ? Math.max(20, 1.4 * p80(warm) + 10) : 45,
    downloadPriorSeconds: downloads.length ? Math.max(45, 1.15 * p80(downloads) + 8) : null,
    expectDownload: expectDownload === true,
  };
}

export function initialEstimate(prior: EtaPrior): number {
  return prior.expectDownload ? Math.max(prior.priorSeconds, prior.downloadPriorSeconds ?? 80, 45) : prior.priorSeconds;
}

export function recordLaunchDuration(
  key: string,
  seconds: number,
  hadDownloads: boolean,
  storage: Storage | null = localStore(),
  now: number = Date.now(),
): void {
  if (!isValidSample(seconds)) return;
  const list: keyof Pick<EtaProfile, "warm" | "downloads"> = hadDownloads || seconds >= 90 ? "downloads" : "warm";
  const store = readEtaStore(storage);
  const old = store[key];
  const profile: EtaProfile = {
    warm: validList(old?.warm),
    downloads: validList(old?.downloads),
    updatedAt: now,
  };
  profile[list] = [...profile[list], seconds].slice(-MAX_SAMPLES);
  store[key] = profile;
  writeEtaStore(store, storage);
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

// The live estimate of one Play button, fed once per animation frame.
export class LiveEta {
  remaining = 0;
  private anchorT = 0;
  private anchorV = 0;
  private lastFrame = 0;
  private rate = 0;
  private rateSamples = 0;
  private download = false;
  private priorOf: () => EtaPrior = () => DEFAULT_PRIOR;

  reset(): void {
    this.remaining = 0;
    this.anchorT = 0;
    this.anchorV = 0;
    this.lastFrame = 0;
    this.rate = 0;
    this.rateSamples = 0;
    this.download = false;
  }

  start(hint?: () => EtaPrior | null | undefined): void {
    if (hint) this.priorOf = () => hint() ?? DEFAULT_PRIOR;
    const prior = this.priorOf();
    this.download = prior.expectDownload;
    this.remaining = initialEstimate(prior);
  }

  private noteDownload(): void {
    if (this.download) return;
    this.download = true;
    const prior = this.priorOf();
    this.remaining = Math.max(this.remaining, Math.max(prior.downloadPriorSeconds ?? 80, 45));
  }

  // `complete`: the run has reached its end already.
  update(v: number, message: string, frameMs: number, complete = false): void {
    if (v >= 0.98 || complete) {
      this.reset();
      return;
    }
    const t = frameMs / 1000;
    if (isDownloadMessage(message)) this.noteDownload();
    if (this.remaining <= 0) this.start();
    const hasAnchor = this.anchorT !== 0;
    if (hasAnchor && v + 0.03 < this.anchorV) {
      this.anchorT = t;
      this.anchorV = v;
      this.rate = 0;
      this.rateSamples = 0;
    } else if (!hasAnchor) {
      this.anchorT = t;
      this.anchorV = v;
    } else if (v > this.anchorV + 0.003) {
      const dt = t - this.anchorT;
      if (dt >= 0.8) {
        const r = (v - this.anchorV) / dt;
        const w = clamp(dt / 4, 0.2, 0.5);
        this.rate = this.rate === 0 ? r : this.rate * (1 - w) + r * w;
        this.rateSamples += 1;
        if (this.rateSamples >= 2 && !(v < 0.18 && !this.download)) {
          const projection = clamp(((1 - v) / Math.max(this.rate, 0.000001)) * (this.download ? 1.55 : 1.4), 6, 3600);
          if (projection > this.remaining) this.remaining += (projection - this.remaining) * (this.download ? 0.55 : 0.35);
        }
        this.anchorT = t;
        this.anchorV = v;
      }
    }
    if (this.lastFrame !== 0 && this.remaining > 0) {
      const step = clamp(t - this.lastFrame, 0, 0.25);
      if (t - this.anchorT > 1.5) this.remaining = Math.min(3600, this.remaining + step * (this.download ? 1.25 : 1.12));
      else this.remaining = Math.max(1, this.remaining - step);
    }
    this.lastFrame = t;
  }
}

// "45 seconds...", "1 min...", "1 min 1 second...".
export function formatEta(seconds: number): string {
  const total = Math.max(0, Math.round(seconds));
  const m = Math.floor(total / 60);
  const r = total % 60;
  const parts: string[] = [];
  if (m > 0) parts.push(m === 1 ? "1 min" : `${m} min`);
  if (r > 0 || m === 0) parts.push(r === 1 ? "1 second" : `${r} seconds`);
  return `${parts.join(" ")}...`;
}
