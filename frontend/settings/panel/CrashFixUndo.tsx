// The undo history of automatic crash fixes.
import { useCallback, useEffect, useState } from "react";
import { useSettings } from "../../providers/SettingsProvider";
import { playClick } from "../../components/sounds";
import { clearCrashFixUndoHistory, getCrashFixUndoInfo, undoCrashFix, type UndoEntry } from "../settingsApi";

// `refreshModpacks` reloads the modpack controller after an undo. The list is
// the active game directory's history: it is read again each time the panel
// is shown (a repair from the crash screen adds to it while the panel is
// hidden) and when the active directory changes.
export function CrashFixUndo({ refreshModpacks, visible = true }: { refreshModpacks?: () => Promise<void>; visible?: boolean }) {
  const { reloadFromActiveInstance, gameInstances } = useSettings();
  const activeInstance = gameInstances?.active_id;
  const [entries, setEntries] = useState<UndoEntry[]>([]);
  const [reverting, setReverting] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);

  const reload = useCallback(async () => {
    try {
      const info = await getCrashFixUndoInfo();
      setEntries(Array.isArray(info?.entries) ? info.entries : []);
    } catch {
      setEntries([]);
    }
  }, []);
  useEffect(() => {
    if (visible) void reload();
  }, [reload, visible, activeInstance]);

  const undo = async (id: string) => {
    setMessage(null);
    setReverting(id);
    try {
      const outcome = await undoCrashFix(id);
      await Promise.all([refreshModpacks?.(), reloadFromActiveInstance(), reload()]);
      setMessage(outcome?.summary || "Changes reverted.");
      playClick();
    } catch (e) {
      setMessage(typeof e === "string" ? e : "Undo failed.");
    } finally {
      setReverting(null);
    }
  };

  const clear = async () => {
    try {
      await clearCrashFixUndoHistory();
      setEntries([]);
      setMessage("History cleared.");
      playClick();
    } catch {
      setMessage("Could not clear history.");
    }
  };

  return (
    <div className="crash-fix-undo">
      {entries.length === 0 ? (
        <p className="crash-fix-undo__empty">No automatic crash fixes to undo yet.</p>
      ) : (
        <>
          <ul className="crash-fix-undo__list">
            {entries.map((e) => (
              <li key={e.id} className="crash-fix-undo__item">
                <div className="crash-fix-undo__text">
                  <span>{e.summary}</span>
                  {e.has_destructive_ops ? <span className="crash-fix-undo__note">Cache clears cannot be fully undone — relaunch to re-download.</span> : null}
                </div>
                <button type="button" className="settings-button" disabled={reverting === e.id} onClick={() => void undo(e.id)}>
                  {reverting === e.id ? "Reverting…" : "Undo"}
                </button>
              </li>
            ))}
          </ul>
          <button type="button" className="settings-button crash-fix-undo__clear" onClick={() => void clear()}>
            Clear history
          </button>
        </>
      )}
      {message ? <p className="crash-fix-undo__msg">{message}</p> : null}
    </div>
  );
}
