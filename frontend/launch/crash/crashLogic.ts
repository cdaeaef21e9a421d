// The crash screen's rules that need no screen: wording of repair steps, the
// copied report, the crash's version, and which mod a guess names.
import type { CrashAnalysis, CrashFixCommand } from "../launchApi";
import type { LaunchMod } from "../launchMods";
import type { RamInfo, Settings } from "../../providers/settingsStore";
import { reasonIn } from "../../lib/errorText";

export const ANALYSIS_UNAVAILABLE = "Analysis is currently unavailable. Please try again later.";

// Why the detailed analysis failed: the service's own texts (its refusal, a
// reply it could not read) as they are, a request that reached no service or
// an error status in the player's words, anything that is no text as the
// general notice.
export const analysisFailureText = (e: unknown): string =>
  typeof e === "string" ? reasonIn("The crash logs could not be analyzed", e) : ANALYSIS_UNAVAILABLE;

// A deployment without an analysis service (no key): no request was made and
// none ever will be, so there is no failure to show and nothing to retry;
// the screen keeps to the local diagnosis.
const NOT_CONFIGURED = /: no service key is configured$/;
export const analysisNotConfigured = (e: unknown): boolean => typeof e === "string" && NOT_CONFIGURED.test(e);

const str = (v: unknown): string => (v === null || v === undefined ? "" : String(v));
const present = (v: unknown): boolean => v !== null && v !== undefined && v !== "";

export function fixStepText(c: CrashFixCommand): string {
  switch (c.op) {
    case "set_ram_gb":
      return `Set RAM to ${str(c.value)} GB`;
    case "increase_ram_gb":
      return `Increase RAM by ${str(c.by)} GB`;
    case "set_java_major":
      return present(c.version) ? `Set Java to ${str(c.version)}` : "Reset Java to Auto";
    case "set_java_executable":
      return present(c.path) ? `Set Java path: ${str(c.path)}` : "Clear manual Java path";
    case "set_jvm_args":
      return `Set JVM args for ${str(c.version_id)}`;
    case "clear_jvm_args":
      return `Reset JVM args for ${str(c.version_id)}`;
    case "set_selected_version":
      return `Switch version to ${str(c.version_id)}`;
    case "disable_mod":
      return `Disable mod: ${str(c.slug)}`;
    case "enable_mod":
      return `Enable mod: ${str(c.slug)}`;
    case "add_mod": {
      const title = present(c.title) ? str(c.title) : str(c.slug);
      return present(c.version_id)
        ? `Add mod: ${title} (${str(c.slug)}) @ ${str(c.version_id)}`
        : `Add mod: ${title} (${str(c.slug)})`;
    }
    case "remove_mod":
      return `Remove mod: ${str(c.slug)}`;
    case "set_mod_version":
      return present(c.version_id) ? `Pin ${str(c.slug)} to ${str(c.version_id)}` : `Unpin ${str(c.slug)}`;
    case "set_modpack_performance":
      return `Performance bundle: ${c.enabled === true ? "on" : "off"}`;
    case "set_active_modpack":
      return `Switch modpack to ${str(c.id)}`;
    case "clear_dependency_override":
      return `Clear override: ${str(c.project_key)}`;
    case "set_dependency_override":
      return `Set ${str(c.project_key)} → ${str(c.version_id)}`;
    case "clear_natives_cache":
    case "clear_launch_caches":
      return present(c.version_id) ? `Clear launch caches (${str(c.version_id)})` : "Clear launch caches";
    case "clear_modpack_cache":
      return "Clear launch caches";
    case "clear_java_runtime_cache":
      return "Clear launch caches (Java)";
    case "set_active_game_instance":
      return `Switch game dir to ${str(c.id)}`;
    default:
      return "Unknown command";
  }
}

export function reportLines(logs: readonly string[], error: string | null | undefined): string[] {
  return error ? [...logs, `[ERROR] ${error}`] : [...logs];
}

export function reportText(analysis: CrashAnalysis | null | undefined, error: string | null | undefined, lines: readonly string[]): string {
  const sections: string[] = [];
  if (analysis) sections.push(`Crash Assistant: ${analysis.title}\n${analysis.detail}`);
  const suggestions = analysis?.suggestions ?? [];
  if (suggestions.length) sections.push(["Suggestions:", ...suggestions.map((s) => `- ${s}`)].join("\n"));
  if (error) sections.push(`Error:\n${error}`);
  sections.push(["Logs:", ...lines].join("\n"));
  return sections.filter((s) => s !== "").join("\n\n");
}

// The version the cache repairs act on.
export function crashVersion(
  versionId: string | null | undefined,
  lines: readonly string[],
  selectedVersion: string | null | undefined,
  displayVersionId: string | null | undefined,
): string {
  if (versionId) return versionId;
  for (const line of lines) {
    const m = /^\s*Version:\s+(\S+)/.exec(line);
    if (m) return m[1];
  }
  return selectedVersion || displayVersionId || "";
}

export const normaliseName = (s: string | null | undefined): string => (s ?? "").toLowerCase().replace(/[^a-z0-9]/g, "");

export function disableCandidates(mods: readonly LaunchMod[] | null | undefined): LaunchMod[] {
  return (mods ?? []).filter((m) => m.enabled !== false);
}

export function likelyCause(candidates: readonly LaunchMod[], guess: string | null | undefined): LaunchMod | null {
  const g = normaliseName(guess);
  if (!g) return null;
  return (
    candidates.find((m) => {
      const s = normaliseName(m.slug);
      return s.length > 2 && (s.includes(g) || g.includes(s));
    }) ?? null
  );
}

export function requiringModName(mods: readonly LaunchMod[] | null | undefined, modId: string): string {
  const n = normaliseName(modId);
  const found = (mods ?? []).find((m) => {
    const s = normaliseName(m.slug);
    return n !== "" && s !== "" && (s === n || s.includes(n) || n.includes(s));
  });
  return found?.title ?? modId.replace(/_/g, " ");
}

export function cacheClearMessage(cleared: readonly string[]): string {
  const n = cleared.length;
  return `Cleared ${n} cache${n > 1 ? "s" : ""} (${cleared.join(", ")}) — everything will be re-downloaded on the next launch.`;
}

export function fixResultMessage(applied: readonly string[], warnings: readonly string[]): string {
  return [...applied, ...warnings.map((w) => `⚠ ${w}`)].join("\n");
}

// The memory repair: two more gigabytes, at most the machine's limit. Its
// outcome is the save's outcome.
export async function increaseAllocatedRam(d: {
  invoke<T>(cmd: string): Promise<T>;
  commitSettings(patch: Partial<Settings>): Promise<void>;
}): Promise<string> {
  const [info, settings] = await Promise.all([d.invoke<RamInfo>("get_system_info"), d.invoke<Settings>("get_settings")]);
  const n = Math.min(settings.ram_gb + 2, info.max_ram_gb);
  await d.commitSettings({ ram_gb: n });
  return `RAM limit increased to ${n} GB — this applies on the next launch.`;
}
