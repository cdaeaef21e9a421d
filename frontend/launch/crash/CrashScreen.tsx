// The crash screen: the error, the local diagnosis with at most one
// one-click repair, and the backend's detailed analysis with its batch of
// automatic repairs ("Apply fix & retry"). Loaded on demand.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { invoke } from "../../bridge/core";
import { ChevronIcon } from "../../components/icons";
import { useDismiss } from "../../components/useDismiss";
import { useSettings } from "../../providers/SettingsProvider";
import {
  analyzeCrashLogs,
  clearLaunchCaches,
  clearNativesCache,
  executeCrashFixCommands,
  type CrashAnalysis,
  type CrashAnalysisReply,
} from "../launchApi";
import { useLaunchMods, type LaunchMod } from "../launchMods";
import { useVersion } from "../versions/VersionProvider";
import { reasonText } from "../../lib/errorText";
import {
  analysisFailureText,
  analysisNotConfigured,
  cacheClearMessage,
  crashVersion,
  disableCandidates,
  fixResultMessage,
  fixStepText,
  increaseAllocatedRam,
  likelyCause,
  reportLines,
  reportText,
  requiringModName,
} from "./crashLogic";
import "../../styles/crash-screen.css";

export interface CrashScreenProps {
  logs: string[];
  error: string;
  subtitle?: string;
  analysis: CrashAnalysis | null;
  versionId: string | null;
  onClose: () => void;
  onRetryLaunch: () => void;
}

type Status = "idle" | "loading" | "done" | "error";

const ClipboardIcon = () => (
  <svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
    <rect x="8" y="3" width="8" height="4" rx="1" />
    <path d="M16 5h2a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2h2" />
  </svg>
);
const CheckIcon = () => (
  <svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" aria-hidden="true">
    <path d="M5 12l5 5 9-10" />
  </svg>
);

const textOr = (e: unknown, fallback: string) => (typeof e === "string" ? e : fallback);

function useDetailedAnalysis(error: string, lines: string[]) {
  const [status, setStatus] = useState<"loading" | "done" | "error" | "not-configured">("loading");
  const [result, setResult] = useState<CrashAnalysisReply | null>(null);
  const [errorMsg, setErrorMsg] = useState("");
  const [fixStatus, setFixStatus] = useState<Status>("idle");
  const [fixMessage, setFixMessage] = useState("");
  const request = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const run = useCallback(
    (always: boolean) => {
      const id = ++request.current;
      setStatus("loading");
      setResult(null);
      setErrorMsg("");
      setFixStatus("idle");
      setFixMessage("");
      analyzeCrashLogs(error, lines).then(
        (reply) => {
          if (!alive.current || (!always && id !== request.current)) return;
          setResult(reply);
          setStatus("done");
        },
        (e) => {
          if (!alive.current || (!always && id !== request.current)) return;
          if (analysisNotConfigured(e)) return setStatus("not-configured");
          setErrorMsg(analysisFailureText(e));
          setStatus("error");
        },
      );
    },
    [error, lines],
  );
  useEffect(() => run(false), [run]);
  return { status, result, errorMsg, fixStatus, setFixStatus, fixMessage, setFixMessage, retry: () => run(true) };
}

function ModPicker({
  mods,
  chosen,
  onChoose,
  disabled,
}: {
  mods: LaunchMod[];
  chosen: LaunchMod | null;
  onChoose: (m: LaunchMod) => void;
  disabled: boolean;
}) {
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement | null>(null);
  const menu = useRef<HTMLDivElement | null>(null);
  const [pos, setPos] = useState<{ left: number; width: number; top: number } | null>(null);
  const place = useCallback(() => {
    const t = trigger.current?.getBoundingClientRect();
    if (!t) return;
    const need = 212;
    const below = window.innerHeight - t.bottom;
    const above = t.top;
    const up = below < need && above > below;
    setPos({ left: t.left, width: t.width, top: up ? t.top - 6 - need + 12 : t.bottom + 6 });
  }, []);
  useLayoutEffect(() => {
    if (!open) return;
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, place]);
  useDismiss(open, (t) => trigger.current?.contains(t) === true || menu.current?.contains(t) === true, () => setOpen(false));
  return (
    <>
      <button
        ref={trigger}
        type="button"
        className="cs-mod-picker glass-pill"
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        <span>{chosen ? (chosen.title ?? chosen.slug) : "Choose a mod to disable…"}</span>
        <ChevronIcon />
      </button>
      {open &&
        pos &&
        createPortal(
          <div
            ref={menu}
            role="listbox"
            className="cs-mod-menu glass-panel"
            style={{ position: "fixed", left: pos.left, width: pos.width, top: pos.top, zIndex: 9100 }}
          >
            {mods.map((m) => (
              <button
                key={m.slug}
                type="button"
                role="option"
                aria-selected={chosen?.slug === m.slug}
                className="cs-mod-menu__item"
                onClick={() => {
                  onChoose(m);
                  setOpen(false);
                }}
              >
                {m.title ?? m.slug}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}

function LocalRepair({ analysis, version }: { analysis: CrashAnalysis; version: string }) {
  const mods = useLaunchMods();
  const { commitSettings } = useSettings();
  const [status, setStatus] = useState<Status>("idle");
  const [message, setMessage] = useState<string | null>(null);
  const [chosen, setChosen] = useState<LaunchMod | null>(null);
  const action = analysis.action;
  if (!action || typeof action !== "object") return null;

  const repair = async (work: () => Promise<string>) => {
    setStatus("loading");
    setMessage(null);
    try {
      setMessage(await work());
      setStatus("done");
    } catch (e) {
      setMessage(textOr(e, "This fix couldn't be applied. Please try it manually."));
      setStatus("error");
    }
  };

  const pack = mods.activeModpack;
  let label: [string, string, string];
  let work: () => Promise<string>;
  let disabled = status === "loading" || status === "done";
  let extra: ReactNode = null;

  switch (action.type) {
    case "IncreaseRam":
      label = ["Increase allocated RAM (+2 GB)", "Increasing…", "✓ RAM increased"];
      // Through the settings provider, which owns every write of the file.
      work = () => increaseAllocatedRam({ invoke, commitSettings });
      break;
    case "ClearNativesCache":
      label = ["Clear natives cache", "Clearing…", "✓ Natives cache cleared"];
      disabled ||= version === "";
      work = async () => {
        if (!version) throw "No Minecraft version could be determined for this crash.";
        await clearNativesCache(version);
        return `Natives cache cleared for ${version} — native libraries will be re-extracted on the next launch.`;
      };
      break;
    case "ClearLaunchCaches":
      label = ["Clear caches", "Clearing…", "✓ Caches cleared"];
      work = async () => {
        const { cleared } = await clearLaunchCaches(version);
        await mods.refresh();
        if (!cleared || cleared.length === 0) throw "No caches found to clear.";
        return cacheClearMessage(cleared);
      };
      break;
    case "DisableMod": {
      const candidates = disableCandidates(pack?.mods);
      const cause = likelyCause(candidates, (action as { slug_guess?: string }).slug_guess);
      if (!cause && candidates.length === 0) return null;
      const target = cause ?? chosen;
      label = [cause ? `Disable "${cause.title ?? cause.slug}" (likely cause)` : "Disable selected mod", "Disabling…", "✓ Mod disabled"];
      disabled ||= !target;
      if (!cause) extra = <ModPicker mods={candidates} chosen={chosen} onChoose={setChosen} disabled={status === "loading" || status === "done"} />;
      work = async () => {
        if (!pack) throw "No active modpack selected.";
        await mods.toggleModEnabled(pack.id, target!.slug, false);
        return "Mod disabled — try launching again.";
      };
      break;
    }
    case "AddMissingDependency": {
      const { mod_id, dependency_id } = action as { mod_id: string; dependency_id: string };
      const dependency = String(dependency_id ?? "").replace(/_/g, " ");
      const modName = requiringModName(pack?.mods, String(mod_id ?? ""));
      label = [`Add dependency "${dependency}" for ${modName}`, "Adding…", "✓ Dependency added"];
      disabled ||= !pack;
      work = async () => {
        if (!pack) throw "No active modpack selected.";
        const project = await mods.findDependency(dependency_id, {
          requiringModId: mod_id,
          gameVersion: version || undefined,
        });
        if (!project) throw `Could not find "${dependency_id}" on Modrinth — please install it manually or remove "${modName}".`;
        const has = mods.effectiveMods.some((m) => m.slug === project.slug || m.slug === project.id);
        if (!has) {
          await mods.addMod(pack.id, {
            slug: project.slug,
            title: project.title,
            icon_url: project.icon_url ?? null,
            enabled: true,
            local_file: null,
          });
        }
        return `"${project.title}" added to your modpack — try launching again.`;
      };
      break;
    }
    default:
      return null;
  }
  const text = status === "loading" ? label[1] : status === "done" ? label[2] : label[0];
  return (
    <div className="cs-card-actions">
      <div className="cs-action">
        {extra}
        <button type="button" className="cs-action-btn" disabled={disabled} onClick={() => void repair(work)}>
          {text}
        </button>
        {message && <p className={`cs-action-message${status === "error" ? " cs-action-message--error" : ""}`}>{message}</p>}
      </div>
    </div>
  );
}

export default function CrashScreen({
  logs,
  error,
  subtitle = "Minecraft failed to start",
  analysis,
  versionId,
  onClose,
  onRetryLaunch,
}: CrashScreenProps) {
  const { settings, reloadFromActiveInstance } = useSettings();
  const { displayVersionId, followSettings } = useVersion();
  const mods = useLaunchMods();
  const lines = useMemo(() => reportLines(logs, error), [logs, error]);
  const deep = useDetailedAnalysis(error, lines);
  const [copied, setCopied] = useState(false);
  const version = crashVersion(versionId, lines, settings?.selected_version, displayVersionId);
  const hasDirectFix = deep.result?.direct_fix === true && (deep.result.commands?.length ?? 0) > 0;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const applyFix = async () => {
    const commands = deep.result?.commands ?? [];
    if (commands.length === 0) return;
    deep.setFixStatus("loading");
    deep.setFixMessage("");
    try {
      const result = await executeCrashFixCommands(commands);
      // A repair may switch the game version: the selection follows the
      // stored choice before the retry starts.
      await Promise.all([mods.refresh(), reloadFromActiveInstance(), followSettings()]);
      deep.setFixMessage(fixResultMessage(result.applied ?? [], result.warnings ?? []));
      deep.setFixStatus("done");
    } catch (e) {
      deep.setFixMessage(textOr(e, "The fix could not be applied."));
      deep.setFixStatus("error");
      return;
    }
    onRetryLaunch();
  };

  const copy = () => {
    navigator.clipboard
      ?.writeText(reportText(analysis, error, lines))
      .then(() => {
        setCopied(true);
        setTimeout(() => setCopied(false), 2000);
      })
      .catch(() => {});
  };

  // On the page's top layer, above the bottom navigation.
  return createPortal(
    <div className="cs-overlay" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="cs-panel glass-panel" role="dialog" aria-modal="true" aria-labelledby="cs-title">
        <header className="cs-header">
          <span className="cs-warning-icon" aria-hidden="true">
            ⚠
          </span>
          <div className="cs-heading">
            <h2 className="cs-title" id="cs-title">
              Oops… this wasn't supposed to happen
            </h2>
            <p className="cs-subtitle">{subtitle}</p>
          </div>
          <button type="button" className="cs-close-x" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </header>
        <div className="cs-body">
          {error && (
            <div className="cs-error-summary">
              <span className="cs-error-label">Error</span>
              <p className="cs-error-text">{reasonText(error)}</p>
            </div>
          )}
          {analysis && (
            <section className="cs-card cs-card--local">
              <h3 className="cs-card-title">
                <span className="cs-card-icon" aria-hidden="true">
                  ✦
                </span>
                Crash Assistant
              </h3>
              <p className="cs-local-cause">{analysis.title}</p>
              <p className="cs-local-detail">{analysis.detail}</p>
              {analysis.suggestions?.length > 0 && (
                <ul className="cs-local-suggestions">
                  {analysis.suggestions.map((s, i) => (
                    <li key={i}>{s}</li>
                  ))}
                </ul>
              )}
              <LocalRepair analysis={analysis} version={version} />
            </section>
          )}
          {deep.status !== "not-configured" && (
            <section className="cs-card cs-card--deep">
              <h3 className="cs-card-title">
                <span className="cs-card-icon" aria-hidden="true">
                  ◎
                </span>
                Detailed Log Analysis
                {deep.status === "loading" && <span className="cs-analyze-spinner" aria-hidden="true" />}
              </h3>
              {deep.status === "loading" && <p className="cs-deep-loading">Analyzing crash logs…</p>}
              {deep.status === "error" && (
                <>
                  <p className="cs-deep-error">{deep.errorMsg}</p>
                  <button type="button" className="cs-retry-btn" onClick={deep.retry}>
                    Retry analysis
                  </button>
                </>
              )}
              {deep.status === "done" && deep.result && (
                <>
                  <dl className="cs-deep-facts">
                    <dt>Cause</dt>
                    <dd className="cs-deep-cause">{deep.result.cause}</dd>
                    <dt>Suggested fix</dt>
                    <dd className="cs-deep-fix">{deep.result.fix}</dd>
                  </dl>
                  {hasDirectFix && (
                    <div className="cs-deep-changes">
                      <p className="cs-deep-changes-title">Automatic changes</p>
                      <ul>
                        {deep.result.commands.map((c, i) => (
                          <li key={i}>{fixStepText(c)}</li>
                        ))}
                      </ul>
                    </div>
                  )}
                  {deep.fixMessage !== "" && (
                    <p className={`cs-fix-message${deep.fixStatus === "error" ? " cs-fix-message--error" : ""}`}>{deep.fixMessage}</p>
                  )}
                </>
              )}
            </section>
          )}
        </div>
        <footer className="cs-footer">
          <button type="button" className={`cs-report-btn${copied ? " cs-report-btn--copied" : ""}`} onClick={copy}>
            {copied ? <CheckIcon /> : <ClipboardIcon />}
            {copied ? "Report copied" : "Copy full crash report"}
          </button>
          <div className="cs-footer-actions">
            {hasDirectFix && (
              <button
                type="button"
                className="cs-fix-btn"
                disabled={deep.fixStatus === "loading" || deep.fixStatus === "done"}
                onClick={() => void applyFix()}
              >
                {deep.fixStatus === "loading" ? "Applying fix…" : deep.fixStatus === "done" ? "✓ Fix applied" : "Apply fix & retry"}
              </button>
            )}
            <button type="button" className="cs-close-btn" onClick={onClose}>
              Close
            </button>
          </div>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
