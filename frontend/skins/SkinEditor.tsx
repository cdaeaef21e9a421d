// The skin editor dialog: search players, the skin library and capes on the
// left, the live model on the right, and a save bar for pending changes.
import { useEffect, useRef, useState, type DragEvent, type FormEvent } from "react";
import { useAccount } from "../accounts/AccountProvider";
import { searchPlayer } from "../accounts/accountsApi";
import { LazyImage } from "../components/LazyImage";
import { SearchIcon } from "../components/icons";
import { useVideo } from "../media/VideoProvider";
import { reasonIn, reasonText } from "../lib/errorText";
import { playClick, playWoosh } from "../components/sounds";
import { useSkinEditor } from "./SkinEditorProvider";
import { PlayerModelView } from "./PlayerModelView";
import {
  base64OfBytes,
  fetchSkinTexture,
  hasPendingChange,
  isPngFile,
  labelFromFileName,
  SIGN_IN_AGAIN,
  saveBarQuestion,
  selectSaved,
  shownLook,
  signInRefused,
  skinDownloadName,
  withVariant,
  wornLook,
  type SavedSkin,
  type Selection,
  type Variant,
} from "./skinLogic";
import "./skins.css";

export const CLOSE_MS = 360;

interface PlayerSearchResult {
  uuid: string;
  username: string;
  skin_url: string;
  skin_variant: Variant;
  cape_url?: string | null;
}


// Classic or slim from the picture's arms; anything unreadable is classic.
async function detectVariant(previewUrl: string): Promise<Variant> {
  try {
    const { inferModelType, loadImage, loadSkinToCanvas } = await import("skinview-utils");
    const img = await loadImage(previewUrl);
    const canvas = document.createElement("canvas");
    // Square skins and the older 2:1 ones draw; any other size throws.
    loadSkinToCanvas(canvas, img);
    return inferModelType(canvas) === "slim" ? "slim" : "classic";
  } catch {
    return "classic";
  }
}

async function downloadSkin(skin: SavedSkin): Promise<void> {
  const texture = await fetchSkinTexture(skin.url);
  if (!texture) return;
  try {
    const url = URL.createObjectURL(texture);
    const a = document.createElement("a");
    a.href = url;
    a.download = skinDownloadName(skin.label);
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  } catch {
    // a failed download is not reported
  }
}

export default function SkinEditor() {
  const editor = useSkinEditor();
  const { isOpen, state, loading, error, needsSignIn } = editor;
  const account = useAccount();
  const { focused, mediaActive } = useVideo();
  const [mounted, setMounted] = useState(false);
  const [phase, setPhase] = useState<"in" | "out">("in");
  const [tab, setTab] = useState<"skins" | "capes">("skins");
  const [selection, setSelection] = useState<Selection | null>(null);
  const [busy, setBusy] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  // The save bar's error is the game services refusing the sign-in.
  const [saveNeedsSignIn, setSaveNeedsSignIn] = useState(false);
  const [dragging, setDragging] = useState(false);
  const dragCount = useRef(0);
  const [menu, setMenu] = useState<{ skinId: string; x: number; y: number } | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const [query, setQuery] = useState("");
  const [result, setResult] = useState<PlayerSearchResult | null>(null);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const searchSeq = useRef(0);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (!isOpen) return;
    setMounted(true);
    setPhase("in");
    setTab("skins");
    setSelection(null);
    setSaveError(null);
    setSaveNeedsSignIn(false);
    setQuery("");
    setResult(null);
    setSearchError(null);
    setMenu(null);
    setRenaming(null);
    playWoosh();
  }, [isOpen]);

  useEffect(() => () => void (closeTimer.current && clearTimeout(closeTimer.current)), []);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    window.addEventListener("click", close);
    window.addEventListener("scroll", close, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("click", close);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [menu]);

  if (!mounted) return null;

  const close = () => {
    if (phase === "out") return;
    playWoosh();
    setPhase("out");
    closeTimer.current = setTimeout(() => {
      closeTimer.current = null;
      editor.close();
      setMounted(false);
    }, CLOSE_MS);
  };

  // Only a new sign-in helps: the editor leaves, and the account menu shows
  // the sign-in under way.
  const signInAgain = () => {
    close();
    if (!account.isDropdownOpen) account.toggleDropdown();
    void account.startLogin();
  };
  const signInButton = (
    <button type="button" className="skin-editor__sign-in retry-button" disabled={account.isLoggingIn} onClick={signInAgain}>
      Sign in again
    </button>
  );

  const worn = wornLook(state);
  const look = shownLook(worn, selection);
  const pending = hasPendingChange(worn, selection);

  const choose = (sel: Selection) => {
    playClick();
    setSaveError(null);
    setSaveNeedsSignIn(false);
    setSelection(sel);
  };

  const search = async (e: FormEvent) => {
    e.preventDefault();
    const name = query.trim();
    if (name === "") return;
    const mine = ++searchSeq.current;
    setSearching(true);
    setSearchError(null);
    setResult(null);
    try {
      const r = await searchPlayer<PlayerSearchResult>(name);
      if (mine === searchSeq.current) setResult(r);
    } catch (err) {
      if (mine === searchSeq.current) setSearchError(reasonIn("Player search failed", err));
    } finally {
      if (mine === searchSeq.current) setSearching(false);
    }
  };

  const discard = () => {
    playClick();
    if (selection?.kind === "upload") URL.revokeObjectURL(selection.previewUrl);
    setSelection(null);
    setSaveError(null);
    setSaveNeedsSignIn(false);
  };

  // Apply and save share the busy flag and the outcome: woosh and a cleared
  // selection, or the error in the save bar.
  const settle = async (work: () => Promise<void>) => {
    setBusy(true);
    setSaveError(null);
    setSaveNeedsSignIn(false);
    try {
      await work();
      playWoosh();
      setSelection(null);
    } catch (err) {
      const refused = signInRefused(err);
      setSaveNeedsSignIn(refused);
      setSaveError(refused ? SIGN_IN_AGAIN : reasonIn("The change could not be saved", err));
    } finally {
      setBusy(false);
    }
  };

  const apply = () =>
    selection &&
    settle(async () => {
      if (selection.kind === "skin") {
        await editor.applyAndRefreshSkin(selection.url, selection.variant, selection.label, selection.sourceUuid);
      } else if (selection.kind === "upload") {
        const bytes = new Uint8Array(await selection.file.arrayBuffer());
        await editor.uploadAndRefreshSkin(base64OfBytes(bytes), selection.variant, selection.label.trim() || "Uploaded skin");
        URL.revokeObjectURL(selection.previewUrl);
      } else {
        await editor.applyAndRefreshCape(selection.capeId);
      }
    });

  const saveOnly = () =>
    selection?.kind === "skin" && settle(() => editor.saveSkinToLibrary(selection.url, selection.variant, selection.label, selection.sourceUuid));

  const commitRename = async () => {
    if (!renaming) return;
    const { id, text } = renaming;
    setRenaming(null);
    const skin = state?.saved_skins.find((s) => s.id === id);
    const label = text.trim();
    if (label === "" || !skin || skin.label === label) return;
    try {
      await editor.renameAndRefreshSkin(id, label);
    } catch (err) {
      setSaveError(reasonText(err));
    }
  };

  const removeSkin = async (skin: SavedSkin) => {
    setMenu(null);
    if (selection?.kind === "skin" && selection.url === skin.url) setSelection(null);
    try {
      await editor.removeAndRefreshSkin(skin.id);
    } catch (err) {
      setSaveError(reasonText(err));
    }
  };

  const onDrop = async (e: DragEvent) => {
    e.preventDefault();
    dragCount.current = 0;
    setDragging(false);
    if (tab !== "skins") return;
    const file = Array.from(e.dataTransfer.files).find(isPngFile);
    if (!file) return;
    const previewUrl = URL.createObjectURL(file);
    const variant = await detectVariant(previewUrl);
    playClick();
    setSaveError(null);
    setSaveNeedsSignIn(false);
    setSelection({ kind: "upload", file, previewUrl, variant, label: labelFromFileName(file.name) });
  };

  const menuSkin = menu ? state?.saved_skins.find((s) => s.id === menu.skinId) ?? null : null;

  return (
    <div className={`skin-editor skin-editor--${phase}`} role="dialog" aria-modal="true" aria-label="Skin editor">
      <button type="button" className="skin-editor__backdrop" aria-label="Close" onClick={close} />
      <div className="skin-editor__panel glass-panel">
        <button type="button" className="skin-editor__close glass-pill" aria-label="Close" onClick={close}>
          ✕
        </button>
        {error ? (
          <div className="skin-editor__error" role="alert">
            <span className="skin-editor__error-text">{error}</span>
            {needsSignIn ? (
              signInButton
            ) : (
              <button type="button" className="skin-editor__retry retry-button" onClick={() => void editor.refresh()}>
                Retry
              </button>
            )}
          </div>
        ) : null}
        <div className="skin-editor__columns">
          <div className="skin-editor__left">
            <form className="skin-editor__search glass-pill" onSubmit={(e) => void search(e)}>
              <SearchIcon size={15} />
              <input type="search" placeholder="Search for a player…" value={query} onChange={(e) => setQuery(e.target.value)} aria-label="Search for a player" />
              {query !== "" ? (
                <button
                  type="button"
                  className="skin-editor__search-clear"
                  aria-label="Clear"
                  onClick={() => {
                    setQuery("");
                    setResult(null);
                    setSearchError(null);
                  }}
                >
                  ✕
                </button>
              ) : null}
            </form>
            {searching || searchError || result ? (
              <div className="skin-editor__search-result">
                {searching ? <p className="skin-editor__hint">Searching…</p> : null}
                {searchError ? <p className="skin-editor__hint skin-editor__hint--error">{searchError}</p> : null}
                {result ? (
                  <button
                    type="button"
                    className="skin-editor__result-row"
                    disabled={!result.skin_url}
                    onClick={() => result.skin_url && choose({ kind: "skin", url: result.skin_url, variant: result.skin_variant === "slim" ? "slim" : "classic", label: result.username, sourceUuid: result.uuid })}
                  >
                    <span className="skin-editor__result-avatar">
                      {mediaActive && result.skin_url ? (
                        <PlayerModelView skinUrl={result.skin_url} skinVariant={result.skin_variant} headLook={false} focused={focused} zoom={1.9} fov={30} />
                      ) : null}
                    </span>
                    <span className="skin-editor__result-name">{result.username}</span>
                    <span className="skin-editor__result-hint">{result.skin_url ? "Try this skin" : "No skin available"}</span>
                  </button>
                ) : null}
              </div>
            ) : null}
            <div className="skin-editor__tabs glass-pill">
              <span className="skin-editor__tabs-indicator" style={{ transform: tab === "capes" ? "translateX(100%)" : "translateX(0)" }} />
              <button type="button" className={`skin-editor__tab${tab === "skins" ? " skin-editor__tab--active" : ""}`} onClick={() => setTab("skins")}>
                Skins
              </button>
              <button type="button" className={`skin-editor__tab${tab === "capes" ? " skin-editor__tab--active" : ""}`} onClick={() => setTab("capes")}>
                Cape
              </button>
            </div>
            <div
              className={`skin-editor__grid-scroll${dragging ? " skin-editor__grid-scroll--drag" : ""}`}
              onDragEnter={(e) => {
                e.preventDefault();
                dragCount.current++;
                setDragging(true);
              }}
              onDragOver={(e) => e.preventDefault()}
              onDragLeave={() => {
                dragCount.current = Math.max(0, dragCount.current - 1);
                if (dragCount.current === 0) setDragging(false);
              }}
              onDrop={(e) => void onDrop(e)}
            >
              {dragging && tab === "skins" ? (
                <div className="skin-editor__drop-hint">
                  <svg width="26" height="26" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
                    <path d="M12 3v12m0 0l-4-4m4 4l4-4M4 17v3h16v-3" />
                  </svg>
                  <span>Drop a skin file to add it</span>
                </div>
              ) : null}
              {loading && !state ? <p className="skin-editor__hint">Loading…</p> : null}
              {state && tab === "skins" ? (
                <div className="skin-editor__grid">
                  {state.saved_skins.map((skin) => {
                    const isWorn = skin.url === worn.url;
                    if (renaming?.id === skin.id) {
                      return (
                        <div key={skin.id} className="skin-tile skin-tile--renaming">
                          <LazyImage className="skin-tile__icon" src={skin.head_icon} alt={skin.label} />
                          <input
                            className="skin-tile__rename-input"
                            autoFocus
                            value={renaming.text}
                            aria-label="Skin name"
                            onChange={(e) => setRenaming({ id: skin.id, text: e.target.value })}
                            onBlur={() => void commitRename()}
                            onKeyDown={(e) => {
                              if (e.key === "Enter") {
                                e.preventDefault();
                                void commitRename();
                              } else if (e.key === "Escape") setRenaming(null);
                            }}
                          />
                          {isWorn ? <span className="skin-tile__badge">Active</span> : null}
                        </div>
                      );
                    }
                    const selected = selection?.kind === "skin" && selection.url === skin.url;
                    return (
                      <button
                        key={skin.id}
                        type="button"
                        className={`skin-tile${selected ? " skin-tile--selected" : ""}`}
                        onClick={() => {
                          if (renaming) return;
                          choose(selectSaved(skin, worn));
                        }}
                        onContextMenu={(e) => {
                          e.preventDefault();
                          setMenu({ skinId: skin.id, x: e.clientX, y: e.clientY });
                        }}
                      >
                        <LazyImage className="skin-tile__icon" src={skin.head_icon} alt={skin.label} />
                        <span className="skin-tile__label">{skin.label}</span>
                        {isWorn ? <span className="skin-tile__badge">Active</span> : null}
                      </button>
                    );
                  })}
                </div>
              ) : null}
              {state && tab === "capes" ? (
                <div className="skin-editor__grid">
                  <button
                    type="button"
                    className={`skin-tile${selection?.kind === "cape" && selection.capeId === null ? " skin-tile--selected" : ""}`}
                    onClick={() => choose({ kind: "cape", capeId: null, url: null, label: "No cape" })}
                  >
                    <span className="skin-tile__cape-none">✕</span>
                    <span className="skin-tile__label">No cape</span>
                    {worn.capeId === null ? <span className="skin-tile__badge">Active</span> : null}
                  </button>
                  {state.capes.map((cape) => (
                    <button
                      key={cape.id}
                      type="button"
                      className={`skin-tile${selection?.kind === "cape" && selection.capeId === cape.id ? " skin-tile--selected" : ""}`}
                      onClick={() => choose({ kind: "cape", capeId: cape.id, url: cape.url, label: cape.alias || "Cape" })}
                    >
                      <span className="skin-tile__cape-preview">
                        {mediaActive ? (
                          <PlayerModelView skinUrl={worn.url || null} skinVariant={worn.variant} capeUrl={cape.url} initialYaw={Math.PI} headLook={false} zoom={2.35} fov={26} />
                        ) : null}
                      </span>
                      <span className="skin-tile__label">{cape.alias || "Cape"}</span>
                      {worn.capeId === cape.id ? <span className="skin-tile__badge">Active</span> : null}
                    </button>
                  ))}
                  {state.capes.length === 0 ? <p className="skin-editor__hint">You don't own any capes yet.</p> : null}
                </div>
              ) : null}
            </div>
          </div>
          <div className="skin-editor__right">
            <div className="skin-editor__variant-pill glass-pill">
              {(["classic", "slim"] as const).map((v) => (
                <button
                  key={v}
                  type="button"
                  className={`skin-editor__variant${look.variant === v ? " skin-editor__variant--active" : ""}`}
                  onClick={() => {
                    if (look.variant === v) return;
                    choose(withVariant(selection, v, worn, state?.username));
                  }}
                >
                  {v === "classic" ? "Classic" : "Slim"}
                </button>
              ))}
            </div>
            {mediaActive ? (
              <PlayerModelView
                className="skin-editor__viewer"
                skinUrl={look.skinUrl}
                skinVariant={look.variant}
                capeUrl={look.capeUrl}
                interactive
                keyboardControls
                headLook
                headAnchorY={0.38}
                focused={focused}
                autoRotate={tab === "capes"}
                zoom={0.72}
                fov={40}
              />
            ) : (
              <div className="skin-editor__viewer" />
            )}
            <p className="skin-editor__controls-hint">WASD to walk · Shift to sneak · Space to jump</p>
          </div>
        </div>
        {selection?.kind === "upload" ? (
          <div className="skin-editor__save-bar skin-editor__save-bar--upload glass-panel">
            <input
              className="skin-editor__upload-name"
              placeholder="Name this skin…"
              value={selection.label}
              aria-label="Skin name"
              onChange={(e) => setSelection({ ...selection, label: e.target.value })}
            />
            {saveError ? <p className="skin-editor__save-error">{saveError}</p> : null}
            <div className="skin-editor__save-actions">
              <button type="button" className="skin-editor__discard" disabled={busy} onClick={discard}>
                Discard
              </button>
              {saveNeedsSignIn ? (
                signInButton
              ) : (
                <button type="button" className="skin-editor__apply" disabled={busy} onClick={() => void apply()}>
                  {busy ? "Uploading…" : "Upload & apply"}
                </button>
              )}
            </div>
          </div>
        ) : selection && pending ? (
          <div className="skin-editor__save-bar glass-panel">
            <span className="skin-editor__save-label">{saveBarQuestion(selection)}</span>
            {saveError ? <p className="skin-editor__save-error">{saveError}</p> : null}
            <div className="skin-editor__save-actions">
              {selection.kind === "skin" ? (
                <button
                  type="button"
                  className="skin-editor__icon-btn"
                  title="Save to library without wearing it"
                  aria-label="Save to library without wearing it"
                  disabled={busy}
                  onClick={() => void saveOnly()}
                >
                  <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
                    <path d="M6 3h12v18l-6-4-6 4z" />
                  </svg>
                </button>
              ) : null}
              <button type="button" className="skin-editor__discard" disabled={busy} onClick={discard}>
                Discard
              </button>
              {saveNeedsSignIn ? (
                signInButton
              ) : (
                <button type="button" className="skin-editor__apply" disabled={busy} onClick={() => void apply()}>
                  {busy ? "Applying…" : "Apply"}
                </button>
              )}
            </div>
          </div>
        ) : null}
      </div>
      {menu && menuSkin ? (
        <div className="skin-editor__context-menu glass-panel" style={{ left: menu.x, top: menu.y }} onClick={(e) => e.stopPropagation()}>
          <button
            type="button"
            onClick={() => {
              setMenu(null);
              setRenaming({ id: menuSkin.id, text: menuSkin.label });
            }}
          >
            Rename
          </button>
          <button
            type="button"
            onClick={() => {
              setMenu(null);
              void downloadSkin(menuSkin);
            }}
          >
            Download skin texture
          </button>
          <button
            type="button"
            className="skin-editor__context-menu-danger"
            disabled={menuSkin.url === worn.url}
            title={menuSkin.url === worn.url ? "Can't remove the skin you're currently wearing" : undefined}
            onClick={() => void removeSkin(menuSkin)}
          >
            Remove
          </button>
        </div>
      ) : null}
    </div>
  );
}
