// The launch sequence behind the Play button: one run at a time, from the
// press to the running game (version, blacklist pins, mods, the native
// launch), and the reactions to the game's exit and crash.
//
// The running flag alone keeps a second run out. A run that was overtaken by
// the game's end (an exit or crash event before its launch call came back)
// no longer touches the button; a press made meanwhile waits for that run to
// finish and then starts, so the button is never left spinning.
import type { UnlistenFn } from "../bridge/event";
import { isDownloadMessage, launchProfileKey } from "./launchEta";
import type { CrashAnalysis, CrashReport, LaunchProgress } from "./launchApi";
import { parseCrashReport } from "./launchApi";
import type { LaunchMods } from "./launchMods";
import type { ManifestVersion } from "./versions/manifest";
import { isPlayableVersionType } from "./versions/manifest";

export interface CrashScreenProps {
  logs: string[];
  error: string;
  subtitle: string;
  analysis: CrashAnalysis | null;
  versionId: string | null;
}

export interface PlayButtonHandle {
  updateProgress(message: string, value: number): void;
  reset(): void;
  triggerPlay(): void;
}

export interface LaunchSequenceDeps {
  activeAccountId(): string | null;
  waitUntilReady(): Promise<ManifestVersion>;
  mods(): LaunchMods;
  button(): PlayButtonHandle | null;
  setPlaybackBoost(on: boolean): void;
  launchMinecraft(accountId: string, versionId: string, modsDir: string | null): Promise<unknown>;
  killMinecraft(): Promise<unknown>;
  onLaunchProgress(handler: (p: LaunchProgress) => void): Promise<UnlistenFn>;
  onModsProgress(handler: (p: LaunchProgress) => void): Promise<UnlistenFn>;
  // Pending settings changes (version choice, memory) reach the file first.
  flushSettings(): Promise<void>;
  recordLaunchDuration(key: string, seconds: number, hadDownloads: boolean): void;
  openCrashScreen(props: CrashScreenProps): void;
  closeCrashScreen(): void;
  now(): number;
}

export const FAILED_SUBTITLE = "Minecraft failed to start";
export const CRASHED_SUBTITLE = "Minecraft quit unexpectedly";

function typeName(e: unknown): string {
  if (e === null) return "null";
  if (typeof e === "object") return (e as object).constructor?.name ?? "Object";
  return typeof e;
}

function errorContent(e: unknown): string {
  let text: string;
  if (typeof e === "object" && e !== null) {
    try {
      text = JSON.stringify(e, null, 2) ?? String(e);
    } catch {
      text = String(e);
    }
    if (e instanceof Error && text === "{}") text = String(e);
  } else text = String(e);
  return text.slice(0, 800);
}

// The crash screen's view of a failed start.
export function failureScreen(error: unknown): CrashScreenProps {
  const report = parseCrashReport(error);
  if (report) return reportScreen(report, FAILED_SUBTITLE);
  return {
    logs: [`[DEBUG] Error type:    ${typeName(error)}`, `[DEBUG] Error content: ${errorContent(error)}`],
    error: typeof error === "string" ? error : "Unknown error – see debug logs",
    subtitle: FAILED_SUBTITLE,
    analysis: null,
    versionId: null,
  };
}

export function reportScreen(report: CrashReport, subtitle: string): CrashScreenProps {
  return {
    logs: Array.isArray(report.logs) ? report.logs.map(String) : [],
    error: typeof report.message === "string" ? report.message : String(report.message ?? ""),
    subtitle,
    analysis: report.analysis ?? null,
    versionId: typeof report.version_id === "string" ? report.version_id : null,
  };
}

export class LaunchSequence {
  running = false;
  private run = 0;
  private activeRun = 0;
  private pressWaiting = false;
  private progressOff: Promise<UnlistenFn> | null = null;

  constructor(private readonly deps: LaunchSequenceDeps) {}

  private show(message: string, value: number): void {
    this.deps.button()?.updateProgress(message, value);
  }

  private endProgress(): void {
    const off = this.progressOff;
    this.progressOff = null;
    off?.then((f) => f()).catch(() => {});
  }

  private resetButton(): void {
    this.deps.button()?.reset();
    this.deps.setPlaybackBoost(false);
  }

  // The Play button reports a press (or the crash screen's retry).
  async start(): Promise<void> {
    if (this.running) {
      // The running run still owns the button: a second press is ignored.
      // An overtaken one no longer does, so this press starts after it.
      if (this.activeRun !== this.run) this.pressWaiting = true;
      return;
    }
    const accountId = this.deps.activeAccountId();
    if (!accountId) {
      this.resetButton();
      return;
    }
    this.running = true;
    const run = ++this.run;
    this.activeRun = run;
    const current = () => run === this.run;
    const startedAt = this.deps.now();
    let downloads = this.deps.mods().installing;
    const installingAtPress = downloads;
    this.endProgress();
    this.progressOff = this.deps.onLaunchProgress((p) => {
      if (!current()) return;
      if (isDownloadMessage(p.message)) downloads = true;
      this.show(p.message, p.progress);
    });
    this.progressOff.catch(() => {});
    try {
      this.show("Loading Minecraft versions…", 0);
      // The version list's failure reaches the crash screen as its text.
      const version = await this.deps.waitUntilReady().catch((e: unknown) => {
        throw e instanceof Error ? e.message : e;
      });
      let modsDir: string | null = null;
      const canCarryMods = isPlayableVersionType(version.type);
      if (canCarryMods) {
        const modsOff = this.deps.onModsProgress((p) => {
          if (current() && p.message !== "Done") this.show(p.message, 0.05 + 0.1 * p.progress);
        });
        modsOff.catch(() => {});
        try {
          this.show("Checking mod compatibility…", 0.03);
          const mods = this.deps.mods();
          await mods.applyLaunchBlacklist(version.id);
          if (installingAtPress) {
            const latest = this.deps.mods().latestInstall;
            this.show(latest.message ?? "Preparing mods…", 0.05 + 0.1 * (latest.progress ?? 0));
          } else this.show("Verifying mods…", 0.05);
          modsDir = (await this.deps.mods().waitForLaunchReady(version.id)).modsFolder ?? null;
        } finally {
          modsOff.then((f) => f()).catch(() => {});
        }
      }
      this.show("Starting launcher…", 0.1);
      await this.deps.flushSettings().catch(() => {});
      await this.deps.launchMinecraft(accountId, version.id, modsDir);
      if (current()) {
        this.show("Minecraft started!", 1);
        const mods = this.deps.mods();
        const key = launchProfileKey(version.id, mods.activeModpack, canCarryMods, mods.effectiveMods);
        this.deps.recordLaunchDuration(key, (this.deps.now() - startedAt) / 1000, downloads);
      }
    } catch (error) {
      if (current()) {
        this.deps.openCrashScreen(failureScreen(error));
        this.resetButton();
      }
    } finally {
      if (current()) this.endProgress();
      this.running = false;
      if (this.pressWaiting) {
        this.pressWaiting = false;
        void this.start();
      }
    }
  }

  // The game ended normally (or was stopped).
  handleExit(): void {
    this.run++;
    this.resetButton();
    this.endProgress();
  }

  handleCrash(report: CrashReport): void {
    this.run++;
    this.deps.openCrashScreen(reportScreen(report, CRASHED_SUBTITLE));
    this.resetButton();
    this.endProgress();
  }

  // The Play button's stop: only reachable once the game runs.
  stop(): void {
    this.deps.killMinecraft().catch(() => {});
  }

  // The crash screen's retry: close it and press Play again.
  retry(): void {
    this.deps.closeCrashScreen();
    this.deps.button()?.triggerPlay();
  }
}
