// The settings panel's rules without a screen.

// Where a value sits on the memory slider's track, as a CSS length: the thumb
// is 20 px wide, so the track's usable width is 100% less 20 px.
export function ramFraction(value: number, min: number, max: number): number {
  const span = max - min;
  return span <= 0 ? 0 : (value - min) / span;
}
export const ramTrackPosition = (value: number, min: number, max: number) =>
  `calc((100% - 20px) * ${ramFraction(value, min, max)} + 10px)`;

// A new game directory is named after the chosen folder.
export function directoryNameFromPath(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : "Game directory";
}

export interface JavaChoice {
  value: string;
  label: string;
}

// Automatic always; a fixed major only when it can run the version.
export function javaChoices(requiredJava: number | null): JavaChoice[] {
  const floor = requiredJava ?? 21;
  return [
    { value: "", label: "Auto (recommended for game version)" },
    ...[21, 25].filter((n) => n >= floor).map((n) => ({ value: String(n), label: `Java ${n}` })),
  ];
}

// A stored Java major that cannot run the version falls back to automatic.
export const javaMajorIsTooLow = (stored: unknown, requiredJava: number | null) =>
  typeof stored === "number" && requiredJava !== null && stored < requiredJava;

export interface JavaInfo {
  launch_path?: string | null;
  launch_version?: string | null;
  launch_source?: string | null;
  target_major?: number | null;
  detected_path?: string | null;
  detected_version?: string | null;
}

export const willLaunchWith = (i: JavaInfo) =>
  i.launch_path ? `Java ${i.launch_version ?? ""} · ${i.launch_source ?? ""} · ${i.launch_path}` : `Java ${i.target_major ?? ""} (downloaded on first launch)`;

export const highestOnSystem = (i: JavaInfo) => (i.detected_path ? `Java ${i.detected_version ?? ""} — ${i.detected_path}` : "none");

// The per-version JVM arguments after saving a text for `version`: an empty
// text removes the version's entry.
export function withJvmArgs(all: unknown, version: string, text: string): Record<string, string> {
  const copy: Record<string, string> = {};
  if (all && typeof all === "object" && !Array.isArray(all))
    for (const [k, v] of Object.entries(all as Record<string, unknown>)) if (typeof v === "string") copy[k] = v;
  const trimmed = text.trim();
  if (trimmed === "") delete copy[version];
  else copy[version] = trimmed;
  return copy;
}

export type StatusTone = "ok" | "idle" | "busy" | "error" | "off";

export function kevouiTone(kind: string | undefined): StatusTone {
  switch (kind) {
    case "installed":
      return "ok";
    case "installing":
    case "checking":
      return "busy";
    case "error":
    case "unchecked":
      return "error";
    case "disabled":
      return "off";
    default:
      return "idle";
  }
}

export interface KevoUiStatus {
  kind: string;
  message?: string;
  version?: string | null;
  error?: string | null;
  progress?: number | null;
  downloadedBytes?: number | null;
  totalBytes?: number | null;
  downloadedAt?: string | null;
  uploadedAt?: string | null;
  source?: string | null;
  filename?: string | null;
}

export function kevouiStatusText(s: KevoUiStatus): string {
  const message = s.message ?? "";
  if ((s.kind === "installed" || s.kind === "installing") && s.version) return `${message} · v${s.version}`;
  if ((s.kind === "error" || s.kind === "unchecked") && s.error && s.error.trim() !== "") {
    const e = s.error.trim();
    return `${message} · ${e.length > 90 ? `${e.slice(0, 89)}…` : e}`;
  }
  return message;
}

export function formatBytes(n: number | null | undefined): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return "—";
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

export function progressLabel(s: KevoUiStatus): string {
  let label = `${Math.round((s.progress ?? 0) * 100)}%`;
  if (typeof s.downloadedBytes === "number") {
    label += ` · ${formatBytes(s.downloadedBytes)}`;
    if (typeof s.totalBytes === "number") label += ` / ${formatBytes(s.totalBytes)}`;
  }
  return label;
}

export function formatWhen(text: string): string {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return d.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

// Launch log lines get a mark for standard error and for errors.
export function logLineClass(line: string): string {
  let c = "launch-log-window__line";
  if (line.startsWith("[STDERR]")) c += " launch-log-window__line--stderr";
  if (line.startsWith("[ERROR]")) c += " launch-log-window__line--error";
  return c;
}

// The log follows new lines only while the reader is at the bottom.
export const FOLLOW_SLACK_PX = 40;
export const nearBottom = (scrollTop: number, clientHeight: number, scrollHeight: number) =>
  scrollHeight - (scrollTop + clientHeight) <= FOLLOW_SLACK_PX;
