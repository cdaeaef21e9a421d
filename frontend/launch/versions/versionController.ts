// Which game versions can be played and which one the player chose. The
// choice lives in the settings' `selected_version` and is written only
// through the settings provider's patch, so this never races the provider's
// own save of the whole record.
import { Observable } from "../../lib/timers";
import { LOCAL_KEYS, readText, removeKey } from "../../lib/storage";
import type { Settings } from "../../providers/settingsStore";
import { playableVersions, type ManifestVersion, type VersionManifest } from "./manifest";

export interface VersionState {
  versions: readonly ManifestVersion[];
  latestRelease: string;
  selectedId: string | null;
  isLoading: boolean;
  isPickerOpen: boolean;
}

export interface VersionDeps {
  loadManifest(): Promise<VersionManifest>;
  loadCatalog(): Promise<unknown>;
  getSettings(): Promise<Settings>;
  patchSettings(patch: Partial<Settings>): void;
  listen(event: string, handler: () => void): Promise<() => void>;
  storage: Storage | null;
  log?: Pick<Console, "warn">;
}

export const NO_PLAYABLE = "No playable Minecraft release was found in the version manifest.";
export const VERSIONS_NOT_LOADED = "Minecraft versions could not be loaded.";

export class VersionController extends Observable<VersionState> {
  private waiters: { resolve: (v: ManifestVersion) => void; reject: (e: unknown) => void }[] = [];
  private loadError: unknown = null;
  private disposed = false;
  private unlisten: (() => void) | null = null;
  // Readable at once by asynchronous code, ahead of the next render.
  selectedEntry: ManifestVersion | null = null;

  constructor(private readonly deps: VersionDeps) {
    super({ versions: [], latestRelease: "", selectedId: null, isLoading: true, isPickerOpen: false });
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
  }

  dispose(): void {
    this.disposed = true;
    this.unlisten?.();
    this.unlisten = null;
  }

  private choose(versions: readonly ManifestVersion[], latest: string, wanted: string | undefined | null): ManifestVersion | null {
    return versions.find((v) => v.id === wanted) ?? versions.find((v) => v.id === latest) ?? null;
  }

  async load(): Promise<void> {
    try {
      const [manifest, settings] = await Promise.all([this.deps.loadManifest(), this.deps.getSettings()]);
      const versions = playableVersions(manifest);
      const fallback = readText(this.deps.storage, LOCAL_KEYS.selectedVersion);
      const wanted = settings.selected_version || fallback;
      const entry = this.choose(versions, manifest.latest.release, wanted);
      if (!entry) throw new Error(NO_PLAYABLE);
      if (this.disposed) return;
      this.loadError = null;
      this.selectedEntry = entry;
      this.patch({ versions, latestRelease: manifest.latest.release, selectedId: entry.id, isLoading: false });
      if (settings.selected_version !== entry.id) this.deps.patchSettings({ selected_version: entry.id });
      if (fallback !== null) removeKey(this.deps.storage, LOCAL_KEYS.selectedVersion);
      for (const w of this.waiters.splice(0)) w.resolve(entry);
    } catch (e) {
      const error = e instanceof Error ? e : new Error(VERSIONS_NOT_LOADED);
      this.loadError = error;
      if (!this.disposed) this.patch({ versions: [], isLoading: false });
      for (const w of this.waiters.splice(0)) w.reject(error);
    }
  }

  private async followInstance(): Promise<void> {
    try {
      const settings = await this.deps.getSettings();
      const { versions, latestRelease } = this.snapshot;
      const entry = this.choose(versions, latestRelease, settings.selected_version);
      if (!entry || this.disposed) return;
      this.selectedEntry = entry;
      this.patch({ selectedId: entry.id });
      if (settings.selected_version !== entry.id) this.deps.patchSettings({ selected_version: entry.id });
    } catch (e) {
      this.deps.log?.warn("[versions] Settings of the new game directory could not be read", e);
    }
  }

  waitUntilReady = (): Promise<ManifestVersion> => {
    if (this.selectedEntry) return Promise.resolve(this.selectedEntry);
    if (this.loadError) return Promise.reject(this.loadError);
    return new Promise((resolve, reject) => this.waiters.push({ resolve, reject }));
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
