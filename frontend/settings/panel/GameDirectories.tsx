// The game directories: choose, add, rename and remove. One action at a time.
import { useState } from "react";
import { useSettings } from "../../providers/SettingsProvider";
import { addGameInstance, removeGameInstance, renameGameInstance, setActiveGameInstance } from "../../providers/gameDirectories";
import { openFileDialog } from "../fileDialog";
import { playClick } from "../../components/sounds";
import { directoryNameFromPath } from "../settingsLogic";

const failure = (e: unknown, fallback: string) => (typeof e === "string" ? e : fallback);

export function GameDirectories() {
  const { gameInstances, refreshGameInstances } = useSettings();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);

  if (!gameInstances) return <div className="settings-skeleton settings-skeleton--sm" />;

  // An action that answers false was called off (a cancelled dialog).
  const run = async (action: () => Promise<unknown>, fallback: string, sound = true) => {
    if (busy) return false;
    setBusy(true);
    setError(null);
    try {
      if ((await action()) === false) return false;
      await refreshGameInstances();
      if (sound) playClick();
      return true;
    } catch (e) {
      setError(failure(e, fallback));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const add = () =>
    run(async () => {
      // Starts in the active directory; the shell falls back to the home folder.
      const current = gameInstances.instances.find((i) => i.id === gameInstances.active_id)?.path;
      const chosen = await openFileDialog({
        directory: true,
        multiple: false,
        title: "Choose game directory",
        ...(current ? { defaultPath: current } : {}),
      });
      if (typeof chosen !== "string") return false;
      await addGameInstance(directoryNameFromPath(chosen), chosen);
    }, "Could not add directory.");

  const commitRename = async () => {
    if (!renaming) return;
    const name = renaming.text.trim();
    if (name === "") return;
    const id = renaming.id;
    if (await run(() => renameGameInstance(id, name), "Could not rename.", false)) setRenaming(null);
  };

  return (
    <div className="game-instances">
      <ul className="game-instances__list">
        {gameInstances.instances.map((inst) => {
          const active = inst.id === gameInstances.active_id;
          const isRenaming = renaming?.id === inst.id;
          return (
            <li key={inst.id} className={`game-instances__item${active ? " game-instances__item--active" : ""}`}>
              {isRenaming ? (
                <input
                  className="game-instances__rename-input"
                  autoFocus
                  value={renaming.text}
                  aria-label={`Name of ${inst.name}`}
                  onChange={(e) => setRenaming({ id: inst.id, text: e.target.value })}
                  onBlur={() => void commitRename()}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void commitRename();
                    if (e.key === "Escape") setRenaming(null);
                  }}
                />
              ) : (
                <button
                  type="button"
                  className="game-instances__select"
                  aria-pressed={active}
                  disabled={busy || active}
                  onClick={() => void run(() => setActiveGameInstance(inst.id), "Could not switch directory.")}
                >
                  <span className={`game-instances__radio${active ? " game-instances__radio--on" : ""}`} />
                  <span className="game-instances__text">
                    <span className="game-instances__name">{inst.name}</span>
                    <span className="game-instances__path" title={inst.path}>
                      {inst.path}
                    </span>
                  </span>
                </button>
              )}
              <div className="game-instances__actions">
                <button
                  type="button"
                  className="game-instances__action"
                  aria-label={`Rename ${inst.name}`}
                  disabled={busy}
                  onClick={() => setRenaming({ id: inst.id, text: inst.name })}
                >
                  Rename
                </button>
                {inst.id !== "default" ? (
                  <button
                    type="button"
                    className="game-instances__action game-instances__action--danger"
                    aria-label={`Remove ${inst.name}`}
                    disabled={busy}
                    onClick={() => void run(() => removeGameInstance(inst.id), "Could not remove directory.")}
                  >
                    Remove
                  </button>
                ) : null}
              </div>
            </li>
          );
        })}
      </ul>
      <button type="button" className="game-instances__add" disabled={busy} onClick={() => void add()}>
        + Add game directory
      </button>
      {error ? <p className="game-instances__error">{error}</p> : null}
    </div>
  );
}
