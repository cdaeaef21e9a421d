// The front end's one owner of the modpack store: every edit invokes its
// native command and reloads the store; the controller adds the performance
// bundle, the automatic dependencies of a new mod, conflict checks before a
// copy and the mod clipboard. It also prepares the active pack's mod folder
// for the selected game version in the background and answers the launch's
// readiness question.
//
// A run is numbered; one that is no longer the latest stops touching state
// at its next await. Installs into one folder never overlap.
import { type ModCatalog, type ConflictEntry, type DependencyVersionConflict, type PackMod, type ResolvedFile } from "./catalog";
import { resolveBlacklistPins, type ModBlacklist } from "./blacklist";
import { LOCAL_KEYS, readJson, writeJson } from "../lib/storage";
import { Observable } from "../lib/observable";
import { downloadReason, isOffline, reasonText } from "../lib/errorText";
import {
  KEVOUI_SLUG,
  PERFORMANCE_BUNDLE,
  effectiveMods,
  isEnabled,
  isLocalEntry,
  isStagedSlug,
  packFingerprint,
  readinessKey,
  type ModEntry,
  type Modpack,
  type ModsStore,
} from "./modpacks";
import {
  checkingStatus,
  disabledStatus,
  errorStatus,
  idleStatus,
  installedStatus,
  installingStatus,
  unavailableStatus,
  uncheckedStatus,
  type KevoUiSiteReply,
  type KevoUiStatus,
} from "./kevoui";

export interface InstallProgress {
  message: string;
  progress: number;
}

export interface ModInstallResult {
  installed: string[];
  cached: string[];
  removed: string[];
  failed: string[];
  // Why each failed file failed, by its name (left out when none did).
  errors?: Record<string, string>;
}

export interface CopyModsResult {
  added: string[];
  skippedExisting: string[];
  skippedConflict: { slug: string; title: string; conflictsWith: string[] }[];
  skippedVersionConflict: { slug: string; title: string; conflict: DependencyVersionConflict }[];
}

export interface ModpackState {
  store: ModsStore | null;
  loading: boolean;
  // Why the store did not load, while it does not.
  loadError: string | null;
  mcVersion: string | null;
  clipboardMods: ModEntry[];
  clipboardSourceModpackId: string | null;
  reloadCounter: number;
  modsFolder: string | null;
  unavailableSlugs: ReadonlySet<string>;
  dependencyOf: ReadonlyMap<string, string[]>;
  excludedPerfSlugs: ReadonlySet<string>;
  installing: boolean;
  installProgress: InstallProgress | null;
  modsReady: boolean;
  kevoUiInstallStatus: KevoUiStatus;
}

export interface PrepareInputs {
  mcVersion: string | null;
  settingsLoaded: boolean;
  useKevoui: boolean;
  kevoUiUseModrinth: boolean;
}

interface Prepared {
  key: string;
  modsFolder: string | null;
  expectedFiles: ResolvedFile[];
  localFilenames: string[];
  // Made from the files a good run left on disk while the catalogue could
  // not be reached, with its reason: the launch only checks them and never
  // reinstalls (an install would prune what it cannot re-resolve).
  offline?: string;
}

// The files of the last good run per readiness key, kept across starts so a
// pack whose mods are all on disk still starts while the catalogue is away.
interface SavedRun {
  modsFolder: string;
  files: ResolvedFile[];
  ts: number;
}
const SAVED_RUNS_KEPT = 24;

export const OFFLINE_LAUNCH_TOAST = "The mod catalogue could not be reached — starting with the mods already installed.";

// The launch's notice that it starts with the installed mods, the
// catalogue's reason said where it answered with an error.
export const offlineLaunchToast = (reason: string): string =>
  isOffline(reason) ? OFFLINE_LAUNCH_TOAST : `The mod catalogue is unavailable (${reason}) — starting with the mods already installed.`;

// Why mods could not be prepared while the catalogue or its file host is
// away: one text whether the launcher started with it there or not.
const catalogueAway = (mc: string, reason: string, what: string): string =>
  `Mods for Minecraft ${mc} could not be prepared: the mod catalogue is unavailable (${reason}) and ${what}.`;
const missingFiles = (names: string[]): string => `these mod files are missing or damaged: ${names.join(", ")}`;

// The files an install could not bring, and why.
function installFailure(mc: string, r: ModInstallResult, failed: string[]): string {
  const why = failed.map((n) => r.errors?.[n]).find((e) => e);
  const reason = why ? downloadReason(why) : null;
  if (reason) return catalogueAway(mc, reason, missingFiles(failed));
  return `Failed to install mods: ${failed.join(", ")}${why ? ` (${why})` : ""}`;
}

// What a drop of mod files says when there is no pack to add them to.
export const noPackForDrop = (loadError: string | null): string =>
  `The mods could not be added: ${loadError ?? "no modpack is selected."}`;

export interface ModpackDeps {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  catalog(): ModCatalog;
  installKevoUiFromSite(folder: string, mc: string): Promise<KevoUiSiteReply>;
  prefetchKevoUiManifest(): Promise<unknown>;
  showToast(message: string, durationMs?: number): void;
  storage?: Storage | null;
  sleep(ms: number): Promise<void>;
  now(): number;
  log: Pick<Console, "log" | "warn">;
}

const READY_DEADLINE_MS = 900_000;
// How long the notice that the interface mod's builds could not be checked stays.
const UNCHECKED_TOAST_MS = 7000;
const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));
const emptyCopy = (): CopyModsResult => ({ added: [], skippedExisting: [], skippedConflict: [], skippedVersionConflict: [] });

class Superseded extends Error {}
// A preparation that failed on a service (no reply, or an error answered):
// it says nothing about the next Play, which prepares again.
class ServiceFailure extends Error {}

// Why the interface mod did not come from the maker's site: the list had no
// build ("none"), the list could not be fetched ("unchecked"), or the
// install itself failed (null).
interface SiteFailure {
  text: string;
  builds: "none" | "unchecked" | null;
}

export class ModpackController extends Observable<ModpackState> {
  private inputs: PrepareInputs = { mcVersion: null, settingsLoaded: false, useKevoui: false, kevoUiUseModrinth: false };
  private loadedOnce = false;
  private loadError: string | null = null;
  private lastActive: Modpack | null = null;
  private runId = 0;
  private progressSeen = false;
  private errors = new Map<string, { text: string; service: boolean }>();
  private prepared: Prepared | null = null;
  // The last good result per readiness key, for when the catalogue is away.
  private lastGood = new Map<string, Prepared>();
  private queues = new Map<string, Promise<unknown>>();
  private scrubbing = false;
  private trigger = "";
  private offs: (() => void)[] = [];
  private kevoSettingsKey = "";

  constructor(private deps: ModpackDeps) {
    super({
      store: null,
      loading: true,
      loadError: null,
      mcVersion: null,
      clipboardMods: [],
      clipboardSourceModpackId: null,
      reloadCounter: 0,
      modsFolder: null,
      unavailableSlugs: new Set(),
      dependencyOf: new Map(),
      excludedPerfSlugs: new Set(),
      installing: false,
      installProgress: null,
      modsReady: true,
      kevoUiInstallStatus: disabledStatus(),
    });
  }

  private set(patch: Partial<ModpackState>): void {
    this.publish({ ...this.snapshot, ...patch });
  }

  start(): void {
    const d = this.deps;
    this.offs.push(
      d.listen("mods:progress", (p) => {
        const payload = p as InstallProgress;
        if (!payload || typeof payload.message !== "string") return;
        const patch: Partial<ModpackState> = { installProgress: { message: payload.message, progress: Number(payload.progress) || 0 } };
        if (payload.message !== "Done") {
          this.progressSeen = true;
          patch.installing = true;
        }
        this.set(patch);
      }),
      d.listen("kevoui:progress", (p) => {
        const payload = (p ?? {}) as Parameters<typeof installingStatus>[1];
        if (payload.phase === "done") return;
        this.set({ kevoUiInstallStatus: installingStatus(this.snapshot.kevoUiInstallStatus, payload) });
      }),
      d.listen("game-instance:changed", () => void this.refresh().catch(() => {})),
      d.listen("launch-caches:cleared", () => {
        void this.refresh().catch(() => {});
        this.bumpReload();
      }),
    );
    void this.refresh().catch(() => {});
  }

  dispose(): void {
    for (const off of this.offs.splice(0)) off();
    this.runId++;
  }

  // ---- store ----

  get activeModpack(): Modpack | null {
    const s = this.snapshot.store;
    return s?.modpacks.find((m) => m.id === s.active_modpack_id) ?? null;
  }

  refresh = async (): Promise<void> => {
    try {
      const store = await this.deps.invoke<ModsStore>("list_modpacks");
      this.loadedOnce = true;
      this.loadError = null;
      this.set({ store, loading: false, loadError: null });
      this.lastActive = this.activeModpack ?? this.lastActive;
      this.maybePrepare();
    } catch (e) {
      this.loadError = e instanceof Error || typeof e === "string" ? messageOf(e) : "Modpacks could not be loaded.";
      this.set({ loading: false, loadError: this.loadError });
      throw e;
    }
  };

  private async run<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    const r = await this.deps.invoke<T>(cmd, args);
    await this.refresh();
    return r;
  }

  setActiveModpack = (id: string) => this.run<void>("set_active_modpack", { id });
  togglePerformance = async (enabled: boolean): Promise<void> => {
    const pack = this.activeModpack;
    if (pack) await this.run("set_modpack_performance", { modpackId: pack.id, enabled });
  };
  addNewModpack = (name: string) => this.run<Modpack>("create_modpack", { name });
  cloneModpack = (id: string) => this.run<Modpack>("clone_modpack", { id });
  removeModpack = (id: string) => this.run<void>("delete_modpack", { id });
  removeMod = (modpackId: string, slug: string) => this.run<void>("remove_mod_from_modpack", { modpackId, slug });
  toggleModEnabled = (modpackId: string, slug: string, enabled: boolean) => this.run<void>("set_mod_enabled", { modpackId, slug, enabled });
  setModVersion = (modpackId: string, slug: string, versionId: string | null) => this.run<void>("set_mod_version", { modpackId, slug, versionId });
  setDependencyOverride = (modpackId: string, projectKey: string, versionId: string) =>
    this.run<void>("set_dependency_override", { modpackId, projectKey, versionId });
  clearDependencyOverride = (modpackId: string, projectKey: string) => this.run<void>("clear_dependency_override", { modpackId, projectKey });
  addLocalMod = (modpackId: string, filename: string, dataBase64: string) =>
    this.run<ModEntry>("import_local_mod", { modpackId, filename, dataBase64 });
  importSharedModpack = (name: string, modpack: unknown) => this.deps.invoke<Modpack>("import_shared_modpack", { name, modpack });
  stageLocalModForClipboard = (modpackId: string, localFilename: string) =>
    this.deps.invoke<ModEntry>("stage_local_mod_for_clipboard", { modpackId, localFilename });

  addMod = async (modpackId: string, entry: ModEntry): Promise<void> => {
    await this.deps.invoke("add_mod_to_modpack", { modpackId, modEntry: entry });
    const mc = this.snapshot.mcVersion;
    if (mc && !isLocalEntry(entry)) await this.addRequiredDependencies(modpackId, [entry], mc);
    await this.refresh();
  };

  async addRequiredDependencies(modpackId: string, entries: readonly ModEntry[], mc: string): Promise<void> {
    let store: ModsStore;
    try {
      store = await this.deps.invoke<ModsStore>("list_modpacks");
    } catch {
      return;
    }
    const pack = store.modpacks.find((m) => m.id === modpackId);
    if (!pack) return;
    const cat = this.deps.catalog();
    const slugs = effectiveMods(pack).filter((m) => !isLocalEntry(m)).map((m) => m.slug);
    const known = new Set(slugs);
    for (const p of await cat.getProjects(slugs).catch(() => [])) {
      known.add(p.id);
      known.add(p.slug);
    }
    const walk = async (slug: string, pin: string | null): Promise<void> => {
      for (const p of await cat.requiredDependencyProjects(slug, mc, pin)) {
        if (known.has(p.slug) || known.has(p.id)) continue;
        await this.deps.invoke("add_mod_to_modpack", {
          modpackId,
          modEntry: { slug: p.slug, title: p.title, icon_url: p.icon_url ?? null, enabled: true, local_file: null },
        });
        known.add(p.slug);
        known.add(p.id);
        await walk(p.slug, null);
      }
    };
    for (const e of entries) if (!isLocalEntry(e)) await walk(e.slug, e.version_id ?? null);
  }

  // ---- checks ----

  private packMods(pack: Modpack, without?: string): PackMod[] {
    return effectiveMods(pack)
      .filter((m) => !isLocalEntry(m) && m.slug !== without)
      .map((m) => ({ slug: m.slug, title: m.title, versionId: m.version_id ?? null }));
  }

  checkDependencyVersionConflict = async (modpackId: string, slug: string, title: string): Promise<DependencyVersionConflict[]> => {
    const pack = this.snapshot.store?.modpacks.find((m) => m.id === modpackId);
    const mc = this.snapshot.mcVersion;
    if (!pack || !mc) return [];
    const mods = this.packMods(pack, slug);
    if (mods.length === 0) return [];
    return this.deps
      .catalog()
      .findDependencyVersionConflicts(slug, title, mc, mods, pack.dependency_overrides ?? {})
      .catch(() => []);
  };

  checkVersionConflictForProject = async (modpackId: string, projectId: string): Promise<DependencyVersionConflict | null> => {
    const pack = this.snapshot.store?.modpacks.find((m) => m.id === modpackId);
    const mc = this.snapshot.mcVersion;
    if (!pack || !mc) return null;
    const mods = this.packMods(pack);
    if (mods.length === 0) return null;
    return this.deps
      .catalog()
      .findProjectVersionConflict(projectId, mc, mods, pack.dependency_overrides ?? {})
      .catch(() => null);
  };

  // ---- clipboard and copying ----

  copyToClipboard = (entries: ModEntry[], sourceModpackId?: string | null): void =>
    this.set({ clipboardMods: entries, clipboardSourceModpackId: sourceModpackId ?? null });

  pasteClipboard = (targetModpackId: string): Promise<CopyModsResult> =>
    this.copyModsTo(this.snapshot.clipboardMods, targetModpackId, this.snapshot.clipboardSourceModpackId);

  copyModsTo = async (entries: readonly ModEntry[], targetId: string, sourceId?: string | null): Promise<CopyModsResult> => {
    const out = emptyCopy();
    const target = this.snapshot.store?.modpacks.find((m) => m.id === targetId);
    if (!target || entries.length === 0) return out;
    const mods = effectiveMods(target);
    const known = new Set(mods.map((m) => m.slug));
    const titles = new Set(mods.filter(isLocalEntry).map((m) => m.title.toLowerCase()));
    const pending: ModEntry[] = [];
    const mc = this.snapshot.mcVersion;
    for (const e of entries) {
      if (isLocalEntry(e)) {
        if (!e.local_file) continue;
        if (titles.has(e.title.toLowerCase())) {
          out.skippedExisting.push(e.slug);
          continue;
        }
        try {
          let adopted: ModEntry | null = null;
          if (isStagedSlug(e.slug)) adopted = await this.deps.invoke<ModEntry>("adopt_staged_local_mod", { targetModpackId: targetId, stagedFilename: e.local_file });
          else if (sourceId)
            adopted = await this.deps.invoke<ModEntry>("copy_local_mod_to_modpack", { sourceModpackId: sourceId, targetModpackId: targetId, localFilename: e.local_file });
          if (!adopted) continue;
          await this.deps.invoke("add_mod_to_modpack", { modpackId: targetId, modEntry: adopted });
          out.added.push(adopted.slug);
          known.add(adopted.slug);
          titles.add(adopted.title.toLowerCase());
        } catch {
          // passed over
        }
        continue;
      }
      if (known.has(e.slug)) {
        out.skippedExisting.push(e.slug);
        continue;
      }
      if (mc) {
        const conflicts: ConflictEntry[] = await this.deps.catalog().findModConflicts(e.slug, mc, [...known]).catch(() => []);
        if (conflicts.length > 0) {
          out.skippedConflict.push({ slug: e.slug, title: e.title, conflictsWith: conflicts.map((c) => c.title) });
          continue;
        }
        const clashes = await this.checkDependencyVersionConflict(targetId, e.slug, e.title);
        if (clashes.length > 0) {
          out.skippedVersionConflict.push({ slug: e.slug, title: e.title, conflict: clashes[0] });
          continue;
        }
      }
      pending.push(e);
      known.add(e.slug);
    }
    for (const e of pending) {
      await this.deps.invoke("add_mod_to_modpack", { modpackId: targetId, modEntry: e });
      out.added.push(e.slug);
    }
    if (pending.length > 0 || out.added.length > 0) {
      if (mc && pending.length > 0) await this.addRequiredDependencies(targetId, pending, mc);
      await this.refresh();
    }
    return out;
  };

  // ---- blacklist ----

  applyLaunchBlacklist = async (mc: string): Promise<number> => {
    const log = this.deps.log;
    const pack = this.activeModpack ?? this.lastActive;
    if (!pack || !mc) {
      log.log("[Blacklist] Skip — no active modpack or Minecraft version");
      return 0;
    }
    log.log(`[Blacklist] Checking for Minecraft ${mc} (modpack: ${pack.name})…`);
    let doc: ModBlacklist | null = null;
    try {
      doc = await this.deps.invoke<ModBlacklist | null>("fetch_mod_blacklist");
    } catch (e) {
      log.warn("[Blacklist] Fetch invoke failed:", e);
    }
    if (!doc) {
      log.log("[Blacklist] No document received — continuing launch without changes");
      return 0;
    }
    log.log(`[Blacklist] Document for MC ${doc.minecraft_version}:`, doc.incompatible_pairs?.length ?? 0, "pair(s)", doc);
    let pins: { slug: string; versionId: string }[] = [];
    try {
      pins = await resolveBlacklistPins(doc, mc, pack, this.deps.catalog(), log);
    } catch (e) {
      log.warn("[Blacklist] resolveBlacklistPins failed:", e);
    }
    if (pins.length === 0) {
      log.log("[Blacklist] No pins to apply for this launch");
      return 0;
    }
    log.log("[Blacklist] Applying pins:", pins);
    for (const p of pins) {
      await this.deps.invoke("set_mod_version", { modpackId: pack.id, slug: p.slug, versionId: p.versionId });
      log.log(`[Blacklist] Pinned ${p.slug} → ${p.versionId}`);
    }
    await this.refresh().catch(() => {});
    this.prepared = null;
    this.set({ modsReady: false });
    this.bumpReload();
    return pins.length;
  };

  // ---- preparation ----

  setInputs(inputs: PrepareInputs): void {
    const kevoKey = `${inputs.useKevoui}:${inputs.kevoUiUseModrinth}`;
    if (kevoKey !== this.kevoSettingsKey && inputs.settingsLoaded) {
      this.kevoSettingsKey = kevoKey;
      if (!inputs.useKevoui) this.set({ kevoUiInstallStatus: disabledStatus() });
      else if (this.snapshot.kevoUiInstallStatus.kind === "disabled") this.set({ kevoUiInstallStatus: idleStatus() });
      if (inputs.useKevoui && !inputs.kevoUiUseModrinth) void this.deps.prefetchKevoUiManifest().catch(() => {});
    }
    this.inputs = inputs;
    if (inputs.mcVersion !== this.snapshot.mcVersion) this.set({ mcVersion: inputs.mcVersion });
    this.maybePrepare();
  }

  setScrubbing = (flag: boolean): void => {
    if (this.scrubbing === flag) return;
    this.scrubbing = flag;
    this.maybePrepare();
  };

  // The player's Retry after the interface mod's builds could not be
  // checked (or its install failed): the preparation runs again.
  retryKevoUi = (): void => {
    const k = this.snapshot.kevoUiInstallStatus.kind;
    if (k === "unchecked" || k === "error") this.bumpReload();
  };

  // A check that fails as the one before did while that one's toast is still
  // up adds no second copy of it: a Play right after a failed background
  // check would otherwise stack two identical notices.
  private uncheckedToast: { text: string; until: number } | null = null;
  private toastUnchecked(reason: string): void {
    const text = `KevoUI builds could not be checked (${reason}). They are checked again on the next Play.`;
    const now = this.deps.now();
    if (this.uncheckedToast && this.uncheckedToast.text === text && now < this.uncheckedToast.until) return;
    this.uncheckedToast = { text, until: now + UNCHECKED_TOAST_MS };
    this.deps.showToast(text, UNCHECKED_TOAST_MS);
  }

  private bumpReload(): void {
    this.set({ reloadCounter: this.snapshot.reloadCounter + 1 });
    this.maybePrepare();
  }

  private maybePrepare(): void {
    const i = this.inputs;
    const t = [packFingerprint(this.activeModpack), i.mcVersion, this.scrubbing, this.snapshot.reloadCounter, i.settingsLoaded, i.useKevoui, i.kevoUiUseModrinth].join("\u0001");
    if (t === this.trigger) return;
    this.trigger = t;
    this.prepare();
  }

  private queueInstall<T>(folder: string, job: () => Promise<T>): Promise<T> {
    const prev = this.queues.get(folder) ?? Promise.resolve();
    const next = prev.catch(() => {}).then(job);
    const settled = next.catch(() => {});
    this.queues.set(folder, settled);
    void settled.then(() => {
      if (this.queues.get(folder) === settled) this.queues.delete(folder);
    });
    return next;
  }

  private async queuesSettled(): Promise<void> {
    await Promise.all([...this.queues.values()]);
  }

  private prepare(): void {
    const pack = this.activeModpack;
    const mc = this.inputs.mcVersion;
    const auto = this.inputs.useKevoui;
    if (!pack || !mc) {
      this.runId++;
      this.prepared = { key: readinessKey(pack?.id ?? "", null), modsFolder: null, expectedFiles: [], localFilenames: [] };
      this.set({
        modsFolder: null,
        modsReady: true,
        unavailableSlugs: new Set(),
        dependencyOf: new Map(),
        excludedPerfSlugs: new Set(),
        ...(auto && this.inputs.settingsLoaded ? { kevoUiInstallStatus: idleStatus() } : {}),
      });
      return;
    }
    if (!this.inputs.settingsLoaded) {
      this.runId++;
      this.prepared = null;
      this.set({ modsReady: false });
      return;
    }
    const key = readinessKey(pack.id, mc);
    this.errors.delete(key);
    this.prepared = null;
    this.set({ modsReady: false, dependencyOf: new Map(), unavailableSlugs: new Set() });
    if (this.scrubbing) {
      this.runId++;
      return;
    }
    const run = ++this.runId;
    this.progressSeen = false;
    void this.prepareRun(run, pack, mc, key, auto, this.inputs.kevoUiUseModrinth);
  }

  private async prepareRun(run: number, pack: Modpack, mc: string, key: string, auto: boolean, viaModrinth: boolean): Promise<void> {
    const d = this.deps;
    const current = () => run === this.runId;
    const check = () => {
      if (!current()) throw new Superseded();
    };
    const setKevo = (s: KevoUiStatus) => current() && this.set({ kevoUiInstallStatus: s });
    try {
      const cat = d.catalog();
      // Performance exclusions.
      let excluded = new Set<string>();
      if (pack.base === "custom" && pack.performance_enabled && pack.mods.length > 0) {
        const bundle = PERFORMANCE_BUNDLE.map((m) => m.slug).filter((s) => !pack.mods.some((m) => m.slug === s));
        const kept = await cat
          .filterCompatiblePerformanceMods(pack.mods.map((m) => m.slug), bundle, mc)
          .catch(() => bundle);
        check();
        excluded = new Set(bundle.filter((s) => !kept.includes(s)));
      }
      this.set({ excludedPerfSlugs: excluded });
      const toInstall = effectiveMods(pack).filter((m) => !excluded.has(m.slug) && isEnabled(m));
      const catalogMods = toInstall.filter((m) => !isLocalEntry(m));
      let localNames = toInstall.filter((m) => isLocalEntry(m) && m.local_file).map((m) => m.local_file!);

      // Interface mod.
      const packHasKevo = pack.mods.some((m) => m.slug === KEVOUI_SLUG);
      let kevoFrom: "modrinth" | "site" | null = null;
      let kevoVersion: string | null = null;
      let modrinthFailed = false;
      if (auto && !packHasKevo) {
        if (viaModrinth) {
          setKevo(checkingStatus("modrinth"));
          const v = await cat.pickProjectVersion(KEVOUI_SLUG, mc).catch(() => null);
          check();
          if (v) {
            catalogMods.push({ slug: KEVOUI_SLUG, title: "KevoUI", icon_url: null, enabled: true, local_file: null });
            kevoFrom = "modrinth";
            kevoVersion = v.version_number;
          } else {
            kevoFrom = "site";
            modrinthFailed = true;
          }
        } else {
          kevoFrom = "site";
          setKevo(checkingStatus("kevolauncher"));
        }
      } else if (auto && packHasKevo) {
        setKevo(installedStatus({ source: "modrinth", upToDate: true, version: null, message: "Installed (present in modpack)" }));
      } else {
        setKevo(disabledStatus());
      }

      if (localNames.length > 0) {
        const fabric = await d.invoke<boolean>("check_fabric_available", { mcVersion: mc }).catch(() => true);
        check();
        if (fabric === false) {
          localNames = await d.invoke<string[]>("filter_non_fabric_local_mods", { modpackId: pack.id, filenames: localNames }).catch(() => localNames);
          check();
        }
      }

      const folder = await d.invoke<string>("get_modpack_folder", { modpack: pack, mcVersion: mc });
      check();
      const res = await cat.resolveModFiles(
        catalogMods.map((m) => ({ slug: m.slug, versionId: m.version_id ?? null })),
        mc,
        pack.dependency_overrides ?? {},
      );
      check();
      if (kevoFrom === "modrinth") {
        if (!res.files.some((f) => f.slug === KEVOUI_SLUG) && !res.failed.some((f) => f.key === KEVOUI_SLUG)) {
          kevoFrom = "site";
          modrinthFailed = true;
        } else {
          res.unavailable = res.unavailable.filter((k) => k !== KEVOUI_SLUG);
          for (const [k, list] of [...res.dependencyOf]) {
            const rest = list.filter((s) => s !== KEVOUI_SLUG);
            if (rest.length === 0) res.dependencyOf.delete(k);
            else res.dependencyOf.set(k, rest);
          }
        }
      }
      this.set({ unavailableSlugs: new Set(res.unavailable), dependencyOf: res.dependencyOf });

      // A failed lookup says nothing about what the pack needs: nothing is
      // pruned, no override is dropped, and the folder is not touched.
      if (res.failed.length > 0) {
        const first = res.failed[0];
        const reuse = this.lastGood.get(key);
        d.log.warn(`[Mods] Catalogue lookup failed for ${res.failed.map((f) => f.key).join(", ")}: ${first.error}`);
        if (reuse) {
          d.log.warn(`[Mods] Using the last prepared mods for ${key}`);
          this.prepared = { ...reuse, offline: first.error };
          this.set({ modsFolder: reuse.modsFolder, modsReady: true });
          if (this.snapshot.kevoUiInstallStatus.kind === "checking") setKevo(errorStatus(first.error));
          return;
        }
        // No good run in this session: the files an earlier one left in this
        // folder, when every mod the pack needs is among them and checks out.
        const saved = this.savedRun(key);
        // The interface mod is optional: it neither counts nor is checked here.
        const onDisk = saved && saved.modsFolder === folder ? saved.files.filter((f) => f.slug !== KEVOUI_SLUG) : [];
        const present = new Set(onDisk.map((f) => f.slug));
        const absent = catalogMods.filter((m) => m.slug !== KEVOUI_SLUG && !present.has(m.slug));
        if (absent.length > 0) {
          const names = absent.map((m) => m.title || m.slug).join(", ");
          throw new ServiceFailure(catalogueAway(mc, first.error, `these mods are not installed: ${names}`));
        }
        const missing = onDisk.length + localNames.length === 0
          ? []
          : await d
              .invoke<string[]>("verify_mod_files", { folder, files: onDisk, keep: localNames })
              .catch(() => onDisk.map((f) => f.filename));
        check();
        const bad = missing;
        if (bad.length > 0) {
          throw new ServiceFailure(catalogueAway(mc, first.error, missingFiles(bad)));
        }
        d.log.warn(`[Mods] Using the installed mods for ${key}`);
        this.prepared = { key, modsFolder: folder, expectedFiles: onDisk, localFilenames: localNames, offline: first.error };
        this.set({ modsFolder: folder, modsReady: true });
        if (this.snapshot.kevoUiInstallStatus.kind === "checking") setKevo(errorStatus(first.error));
        return;
      }

      const stale = Object.keys(pack.dependency_overrides ?? {}).filter((k) => !res.dependencyOf.has(k));
      if (stale.length > 0) {
        void Promise.all(
          stale.map((projectKey) => d.invoke("clear_dependency_override", { modpackId: pack.id, projectKey }).catch(() => {})),
        ).then(() => {
          if (current()) void this.refresh().catch(() => {});
        });
      }

      let files = res.files;
      const siteNames: string[] = [];
      let siteFailure: SiteFailure | null = null;
      const siteInstall = async () => {
        d.log.log("[KevoUI] Checking KevoLauncher API for", mc);
        setKevo(checkingStatus("kevolauncher"));
        const r = await d.installKevoUiFromSite(folder, mc);
        d.log.log("[KevoUI] API result:", r.status, r.version);
        if (r.status === "failed") {
          const text = reasonText(r.error ?? "");
          siteFailure = { text, builds: r.builds ?? null };
          d.log.warn("[KevoUI] KevoLauncher-API fehlgeschlagen:", text);
          if (current()) {
            if (r.builds === "none") setKevo(unavailableStatus(mc));
            else if (r.builds === "unchecked") {
              this.toastUnchecked(text);
              setKevo(uncheckedStatus(mc, text));
            } else {
              d.showToast("KevoUI could not be installed automatically. The KevoLauncher download is unavailable or failed verification.", 7000);
              setKevo(errorStatus(text));
            }
          }
        } else if (!r.filename) {
          siteFailure = { text: "KevoUI API returned no filename", builds: null };
          setKevo(errorStatus(siteFailure.text));
        } else {
          siteNames.push(r.filename);
          setKevo(
            installedStatus({
              source: "kevolauncher",
              upToDate: r.status === "up_to_date",
              modrinthFailed,
              version: r.version,
              filename: r.filename,
              uploadedAt: r.last_updated,
              downloadedAt: r.downloaded_at,
            }),
          );
        }
      };
      const kevoFiles = () => files.filter((f) => f.slug === KEVOUI_SLUG).map((f) => f.filename);
      let droppedKevo: string[] = [];
      const result = await this.queueInstall(folder, async () => {
        if (kevoFrom === "site") await siteInstall();
        const r = await d.invoke<ModInstallResult>("install_mod_files", {
          folder,
          files,
          keep: [...localNames, ...siteNames],
          preserveKevoui: auto && !packHasKevo,
        });
        if (kevoFrom === "modrinth" && kevoFiles().some((n) => r.failed.includes(n))) {
          droppedKevo = kevoFiles();
          files = files.filter((f) => f.slug !== KEVOUI_SLUG);
          d.log.log("[KevoUI] Modrinth-Download fehlgeschlagen, versuche KevoLauncher-API");
          kevoFrom = "site";
          modrinthFailed = true;
          await siteInstall();
        }
        return r;
      });
      check();
      await d.invoke("sync_local_mods", { modpackId: pack.id, folder, filenames: localNames });
      check();
      const failed = result.failed.filter((n) => !droppedKevo.includes(n));
      if (failed.length > 0) throw new ServiceFailure(installFailure(mc, result, failed));
      const keep = [...localNames, ...siteNames];
      const missing = await d
        .invoke<string[]>("verify_mod_files", { folder, files, keep })
        .catch(() => files.map((f) => f.filename));
      check();
      const ignored = new Set([...kevoFiles(), ...siteNames]);
      const bad = missing.filter((n) => !ignored.has(n));
      if (bad.length > 0) throw new Error(`Missing or corrupt mod files: ${bad.join(", ")}`);

      if (auto && !packHasKevo) {
        const failure = siteFailure as SiteFailure | null;
        if (failure?.builds === "none") setKevo(unavailableStatus(mc));
        else if (failure?.builds === "unchecked") setKevo(uncheckedStatus(mc, failure.text));
        else if (failure) setKevo(errorStatus(failure.text));
        else if (kevoFrom === "modrinth") {
          const names = kevoFiles();
          setKevo(
            installedStatus({
              source: "modrinth",
              version: kevoVersion,
              filename: names[0] ?? null,
              upToDate: names.every((n) => result.cached.includes(n)) && !names.some((n) => result.installed.includes(n)),
            }),
          );
        }
      }
      const done: Prepared = { key, modsFolder: folder, expectedFiles: files, localFilenames: keep };
      this.prepared = done;
      this.lastGood.set(key, done);
      this.saveRun(key, folder, files);
      this.set({ modsFolder: folder, modsReady: true });
      if (this.progressSeen && result.installed.length > 0) {
        this.set({ installProgress: { message: "Download finished", progress: 1 } });
        await d.sleep(500);
      }
    } catch (e) {
      if (e instanceof Superseded || !current()) return;
      const text = e instanceof Error ? e.message : typeof e === "string" ? e : `Mods for Minecraft ${mc} could not be prepared.`;
      this.errors.set(key, { text, service: e instanceof ServiceFailure });
      this.set({ modsReady: false });
      const k = this.snapshot.kevoUiInstallStatus.kind;
      if (k === "checking" || k === "installing") setKevo(errorStatus(messageOf(e) || "KevoUI check interrupted"));
    } finally {
      if (current()) this.set({ installing: false, installProgress: null });
    }
  }

  private savedRuns(): Record<string, SavedRun> {
    const all = readJson<Record<string, SavedRun>>(this.deps.storage ?? null, LOCAL_KEYS.preparedMods);
    return all && typeof all === "object" && !Array.isArray(all) ? all : {};
  }

  private savedRun(key: string): SavedRun | null {
    const run = this.savedRuns()[key];
    return run && typeof run.modsFolder === "string" && Array.isArray(run.files) ? run : null;
  }

  private saveRun(key: string, modsFolder: string, files: ResolvedFile[]): void {
    const storage = this.deps.storage ?? null;
    if (!storage) return;
    const all = { ...this.savedRuns(), [key]: { modsFolder, files, ts: this.deps.now() } };
    const newest = Object.entries(all)
      .sort(([, a], [, b]) => (b.ts ?? 0) - (a.ts ?? 0))
      .slice(0, SAVED_RUNS_KEPT);
    writeJson(storage, LOCAL_KEYS.preparedMods, Object.fromEntries(newest));
  }

  waitForLaunchReady = async (version?: string): Promise<{ modsFolder: string | null }> => {
    const d = this.deps;
    const deadline = d.now() + READY_DEADLINE_MS;
    while (d.now() < deadline) {
      if (this.loadError && !this.loadedOnce) throw this.loadError;
      if (this.loadedOnce && (!version || this.snapshot.mcVersion === version)) break;
      await d.sleep(25);
    }
    if (!this.loadedOnce) throw this.loadError ?? "Modpacks did not finish loading.";
    const pack = this.activeModpack ?? this.lastActive;
    const mc = this.snapshot.mcVersion;
    if (version && version !== mc) throw `Mods did not initialize for Minecraft ${version}.`;
    if (!pack || !mc) return { modsFolder: null };
    if (this.scrubbing) {
      this.setScrubbing(false);
      await d.sleep(0);
    }
    // Builds that could not be checked before are checked again now; the
    // launch goes on without the interface mod when they still cannot be.
    if (this.inputs.useKevoui && this.snapshot.kevoUiInstallStatus.kind === "unchecked") this.bumpReload();
    await this.queuesSettled();
    const key = readinessKey(pack.id, mc);
    // A run that failed on a service is not this Play's answer: the service
    // may be back, so the Play prepares again.
    if (this.errors.get(key)?.service) this.bumpReload();
    while (this.prepared?.key !== key) {
      const err = this.errors.get(key);
      if (err) throw err.text;
      if (d.now() >= deadline) throw `Timed out while preparing mods for Minecraft ${mc}.`;
      await d.sleep(100);
      await this.queuesSettled();
    }
    const { modsFolder, expectedFiles, localFilenames, offline } = this.prepared;
    if (offline !== undefined) {
      const missing =
        modsFolder && expectedFiles.length + localFilenames.length > 0
          ? await d
              .invoke<string[]>("verify_mod_files", { folder: modsFolder, files: expectedFiles, keep: localFilenames })
              .catch(() => expectedFiles.map((f) => f.filename))
          : [];
      if (missing.length > 0) {
        // As a failure on the service: the catalogue may be back by the
        // next Play, which prepares again.
        const text = catalogueAway(mc, offline, missingFiles(missing));
        this.errors.set(key, { text, service: true });
        this.prepared = null;
        this.set({ modsReady: false });
        throw text;
      }
      d.showToast(offlineLaunchToast(offline), 7000);
      return { modsFolder };
    }
    if (modsFolder && (expectedFiles.length > 0 || localFilenames.length > 0)) {
      const verify = () =>
        d.invoke<string[]>("verify_mod_files", { folder: modsFolder, files: expectedFiles, keep: localFilenames }).catch(() => null);
      const missing = (await verify()) ?? expectedFiles.map((f) => f.filename);
      if (missing.length > 0) {
        const r = await d.invoke<ModInstallResult>("install_mod_files", {
          folder: modsFolder,
          files: expectedFiles,
          keep: localFilenames,
          preserveKevoui: false,
        });
        if (r.failed.length > 0) throw installFailure(mc, r, r.failed);
        await d.invoke("sync_local_mods", { modpackId: pack.id, folder: modsFolder, filenames: localFilenames });
        const still = (await verify()) ?? missing;
        if (still.length > 0) throw `Missing or corrupt mod files: ${still.join(", ")}`;
      }
    }
    return { modsFolder };
  };
}
