// The launch log over the whole window: the collected lines, following the
// newest one while the reader stays at the bottom.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { playClick } from "../../components/sounds";
import { logLineClass, nearBottom } from "../settingsLogic";

export interface LaunchLogSource {
  lines: readonly string[];
  clear: () => void;
  refreshRuntime: () => Promise<void>;
}

export function LaunchLogWindow({ log, onClose }: { log: LaunchLogSource; onClose: () => void }) {
  const body = useRef<HTMLPreElement | null>(null);
  const follow = useRef(true);
  const [copied, setCopied] = useState(false);
  const refresh = useRef(log.refreshRuntime);
  refresh.current = log.refreshRuntime;

  useEffect(() => {
    void refresh.current();
    const t = setInterval(() => void refresh.current(), 2000);
    return () => clearInterval(t);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  useLayoutEffect(() => {
    const el = body.current;
    if (el && follow.current) el.scrollTop = el.scrollHeight;
  }, [log.lines]);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);

  return createPortal(
    <div className="launch-log-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="launch-log-window glass-panel" role="dialog" aria-modal="true" aria-label="Launch logs">
        <header className="launch-log-window__head">
          <div>
            <h2 className="launch-log-window__title">Launch Logs</h2>
            <p className="launch-log-window__subtitle">Debug output from the launcher and Minecraft process</p>
          </div>
          <button type="button" className="launch-log-window__close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </header>
        <pre
          className="launch-log-window__body"
          ref={body}
          onScroll={(e) => {
            const el = e.currentTarget;
            follow.current = nearBottom(el.scrollTop, el.clientHeight, el.scrollHeight);
          }}
        >
          {log.lines.length === 0 ? (
            <span className="launch-log-window__empty">No logs yet. Start Minecraft to see output here.</span>
          ) : (
            log.lines.map((line, i) => (
              <span key={i} className={logLineClass(line)}>
                {line}
                {"\n"}
              </span>
            ))
          )}
        </pre>
        <footer className="launch-log-window__foot">
          <button
            type="button"
            className="settings-button launch-log-window__clear"
            onClick={() => {
              log.clear();
              playClick();
            }}
          >
            Clear
          </button>
          <button
            type="button"
            className="settings-button launch-log-window__copy"
            disabled={log.lines.length === 0}
            onClick={() => {
              playClick();
              navigator.clipboard
                ?.writeText(log.lines.join("\n"))
                .then(() => setCopied(true))
                .catch(() => {});
            }}
          >
            {copied ? "Copied!" : "Copy logs"}
          </button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
