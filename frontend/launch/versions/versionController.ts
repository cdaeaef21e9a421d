// Which game versions can be played and which one the player chose. The
// choice lives in the settings' `selected_version` and is written only
// through the settings provider's patch, so this never races the provider's
// own save of the whole record.
import { Observable } from "../../lib/observable";
import { isOffline, serviceReason } from "../../lib/errorText";
import { browserTimers, type Timers } from "../../lib/timers";
import { LOCAL_KEYS, readText, removeKey } from "../../lib/storage";
import type { Settings } from "../../providers/settingsStore";
import { playableVersions, type ManifestVersion, type VersionManifest } from "./manifest";

export interface VersionState {
  versions: readonly ManifestVersion[];
  latestRelease: string;
  selectedId: string | null;
  isLoading: boolean;
  isPickerOpen: boolean;
  // Why the list is empty after a failed load (null once a load succeeded):
  // `short` fits the version pill, `text` is the whole reason.
  loadError: { short: string; text: string } | null;
  // A retry of a failed load is under way.
  isRetrying: boolean;
}

export interface VersionDeps {
  loadManifest(): Promise<VersionManifest>;
  loadCatalog(): Promise<unknown>;
  getSettings(): Promise<Settings>;
  patchSettings(patch: Partial<Settings>): void;
  listen(event: string, handler: () => void): Promise<() => void>;
  storage: Storage | null;
  log?: Pick<Console, "warn">;
  // Calls `handler` when the network may be back (the window regains focus,
  // the browser reports it online); answers the unsubscribe.
  onNetworkHint?(handler: () => void): () => void;
  timers?: Pick<Timers, "setTimeout" | "clearTimeout">;
}

export const NO_PLAYABLE = "No playable Minecraft release was found in the version manifest.";
export const VERSIONS_NOT_LOADED = "Minecraft versions could not be loaded.";
export const OFFLINE_SHORT = "No connection";
export const FAILED_SHORT = "Versions unavailable";
// A failed load is tried again on its own after these pauses (the last one
// repeats), besides on every network hint and on demand.
export const RETRY_DELAYS_MS = [5_000, 15_000, 30_000, 60_000, 120_000];

// A failed request names the player's reason in the list's frame; anything
// else (a manifest without a release) keeps its own text.
export function loadFailure(e: unknown): { error: Error; short: string } {
  const reason = serviceReason(e);
  if (reason !== null)
    return { error: new Error(`${VERSIONS_NOT_LOADED.slice(0, -1)}: ${reason}.`), short: isOffline(reason) ? OFFLINE_SHORT : FAILED_SHORT };
  return { error: e instanceof Error ? e : new Error(VERSIONS_NOT_LOADED), short: FAILED_SHORT };
}

export class VersionController extends Observable<VersionState> {
  private waiters: { resolve: (v: ManifestVersion) => void; reject: (e: unknown) => void }[] = [];
  private loadError: unknown = null;
  private disposed = false;
  private unlisten: (() => void) | null = null;
  private unhint: (() => void) | null = null;
  private loading: Promise<void> | null = null;
  private retryTimer: unknown = null;
  private failures = 0;
  private readonly timers: Pick<Timers, "setTimeout" | "clearTimeout">;
  // Readable at once by asynchronous code, ahead of the next render.
  selectedEntry: ManifestVersion | null = null;

  constructor(private readonly deps: VersionDeps) {
    super({
      versions: [],
      latestRelease: "",
      selectedId: null,
      isLoading: true,
      isPickerOpen: false,
      loadError: null,
      isRetrying: false,
    });
    this.timers = deps.timers ?? browserTimers;
  }

  private patch(next: Partial<VersionState>): void {
    this.publish({ ...this.snapshot, ...next });
  }

  start(): void {
    this.disposed = false;
    this.deps.loadCatalog().catch(() => {});
    void this.load();
    this.deps
      .listen("game-instance:changed", () => void this.followInstance())
      .then((off) => (this.disposed ? off() : (this.unlisten = off)))
      .catch(() => {});
    this.unhint = this.deps.onNetworkHint?.(() => {
      if (this.loadError && !this.loading) void this.retry();
    }) ?? null;
  }

  dispose(): void {
    this.disposed = true;
    this.unlisten?.();
    this.unlisten = null;
    this.unhint?.();
    this.unhint = null;
    this.cancelRetry();
  }

  private cancelRetry(): void {
    if (this.retryTimer !== null) this.timers.clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  // Tries a failed load again (the picker's retry, a network hint, a press
  // of Play); joins a load already under way. Nothing to do once loaded.
  retry = (): Promise<void> => {
    if (this.loading) return this.loading;
    if (!this.loadError) return Promise.resolve();
    this.cancelRetry();
    this.patch({ isRetrying: true });
    return this.load();
  };

  private choose(versions: readonly ManifestVersion[], latest: string, wanted: string | undefined | null): ManifestVersion | null {
    return versions.find((v) => v.id === wanted) ?? versions.find((v) => v.id === latest) ?? null;
  }

  load(): Promise<void> {
    if (!this.loading) this.loading = this.loadOnce().finally(() => (this.loading = null));
    return this.loading;
  }

  private async loadOnce(): Promise<void> {
    try {
      const [manifest, settings] = await Promise.all([this.deps.loadManifest(), this.deps.getSettings()]);
      const versions = playableVersions(manifest);
      const fallback = readText(this.deps.storage, LOCAL_KEYS.selectedVersion);
      const wanted = settings.selected_version || fallback;
      const entry = this.choose(versions, manifest.latest.release, wanted);
      if (!entry) throw new Error(NO_PLAYABLE);
      if (this.disposed) return;
      this.loadError = null;
      this.failures = 0;
      this.cancelRetry();
      this.selectedEntry = entry;
      this.patch({
        versions,
        latestRelease: manifest.latest.release,
        selectedId: entry.id,
        isLoading: false,
        loadError: null,
        isRetrying: false,
      });
      if (settings.selected_version !== entry.id) this.deps.patchSettings({ selected_version: entry.id });
      if (fallback !== null) removeKey(this.deps.storage, LOCAL_KEYS.selectedVersion);
      for (const w of this.waiters.splice(0)) w.resolve(entry);
    } catch (e) {
      const { error, short } = loadFailure(e);
      this.loadError = error;
      if (!this.disposed) {
        this.deps.log?.warn("[versions] The version list could not be loaded:", error.message);
        this.patch({ versions: [], isLoading: false, loadError: { short, text: error.message }, isRetrying: false });
        this.scheduleRetry();
      }
      for (const w of this.waiters.splice(0)) w.reject(error);
    }
  }

  private scheduleRetry(): void {
    this.cancelRetry();
    const delay = RETRY_DELAYS_MS[Math.min(this.failures, RETRY_DELAYS_MS.length - 1)];
    this.failures++;
    this.retryTimer = this.timers.setTimeout(() => {
      this.retryTimer = null;
      void this.retry();
    }, delay);
  }

  private async followInstance(): Promise<void> {
    try {
      await this.followSettings();
    } catch (e) {
      this.deps.log?.warn("[versions] Settings of the new game directory could not be read", e);
    }
  }

  // Reads the stored choice again and selects it (the latest release when it
  // is not playable). Whoever changes the stored version behind the picker's
  // back (another game directory, a crash repair) calls this before the next
  // start, so Play never starts the version the settings no longer name.
  followSettings = async (): Promise<void> => {
    const settings = await this.deps.getSettings();
    const { versions, latestRelease } = this.snapshot;
    const entry = this.choose(versions, latestRelease, settings.selected_version);
    if (!entry || this.disposed) return;
    this.selectedEntry = entry;
    this.patch({ selectedId: entry.id });
    if (settings.selected_version !== entry.id) this.deps.patchSettings({ selected_version: entry.id });
  };

  // The settings provider shows a stored choice that differs from the
  // selection (its record was reloaded after a change made elsewhere).
  adoptStoredChoice(id: string | undefined): void {
    if (!id || id === this.snapshot.selectedId) return;
    const entry = this.snapshot.versions.find((v) => v.id === id);
    if (!entry) return;
    this.selectedEntry = entry;
    this.patch({ selectedId: id });
  }

  // After a failed load the caller does not get the old failure: the load is
  // tried once more (or the retry under way is joined) and its outcome counts.
  waitUntilReady = (): Promise<ManifestVersion> => {
    if (this.selectedEntry) return Promise.resolve(this.selectedEntry);
    const waiting = new Promise<ManifestVersion>((resolve, reject) => this.waiters.push({ resolve, reject }));
    if (this.loadError) void this.retry();
    return waiting;
  };

  selectVersion = (id: string): void => {
    const entry = this.snapshot.versions.find((v) => v.id === id);
    if (!entry) return;
    this.selectedEntry = entry;
    this.patch({ selectedId: id });
    this.deps.patchSettings({ selected_version: id });
  };

  openPicker = (): void => this.patch({ isPickerOpen: true });
  closePicker = (): void => this.patch({ isPickerOpen: false });
}
