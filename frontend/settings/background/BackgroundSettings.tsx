// Choosing the background: style, default video, own files, colour, accent,
// slideshow and the dimming while unfocused. Loaded with its own chunk the
// first time the settings show it.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";
import { toMediaSrc } from "../../bridge/assets";
import { pictureKeeper } from "../../media/pictureKeeper";
import { useSettings } from "../../providers/SettingsProvider";
import { backgroundMode, type Settings } from "../../providers/settingsStore";
import { PRODUCT_NAME } from "../../lib/product";
import { LazyImage } from "../../components/LazyImage";
import { useVideo } from "../../media/VideoProvider";
import { useNativeEvents, usePlaybackImageSrc } from "../../media/mediaSources";
import { listBackgrounds, prioritizeDefaultVideoDownload } from "../../media/mediaApi";
import { pickDefaultVideo } from "../../media/defaultVideos";
import { DEFAULT_BACKGROUND_COLOR } from "../../media/accent";
import { SettingsToggle } from "../SettingsToggle";
import { openFileDialog } from "../fileDialog";
import { playClick } from "../../components/sounds";
import { IMPORT_EXTENSIONS, accentView, afterDelete, clampMenu, displayName, newestListReader, type SavedBackground } from "./backgroundLogic";
import {
  deleteBackground,
  ensureDefaultVideoPoster,
  importBackgroundFromPath,
  listDefaultVideoPreviews,
  type DefaultVideoPreview,
} from "./backgroundApi";
import "./background-settings.css";

const STYLES = [
  { id: "default", label: "Default" },
  { id: "classic", label: "Static" },
  { id: "custom", label: "Custom" },
  { id: "color", label: "Color" },
] as const;

const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

function BackgroundPreview({
  fallback,
  src,
  posterSrc,
  mediaType,
  solidColor,
  className = "",
}: {
  fallback: string;
  src?: string | null;
  posterSrc?: string | null;
  mediaType?: string | null;
  solidColor?: string | null;
  className?: string;
}) {
  const thumb = usePlaybackImageSrc(mediaType === "image" && src && !src.includes("://") ? src : null, "thumb");
  const root = `bg-preview-media ${className}`.trim();
  if (solidColor) {
    return (
      <div className={root}>
        <div className="bg-preview-media__fill" style={{ background: solidColor }} />
      </div>
    );
  }
  if (mediaType === "image") {
    return (
      <div className={root}>
        <div className="bg-preview-media__fill bg-preview-media__fill--custom" />
        {thumb ? <LazyImage className="bg-preview-media__img" src={thumb} alt="" /> : null}
      </div>
    );
  }
  if (mediaType === "video") {
    const poster = toMediaSrc(posterSrc ?? null, "image");
    return (
      <div className={root}>
        {poster ? (
          <LazyImage className="bg-preview-media__img" src={poster} alt="" />
        ) : (
          <div className="bg-preview-media__fill bg-preview-media__fill--custom">
            <span className="bg-preview-media__video-badge">▶</span>
          </div>
        )}
      </div>
    );
  }
  if (fallback === "default") {
    return (
      <div className={root}>
        <div className="bg-preview-media__fill bg-preview-media__fill--default" />
      </div>
    );
  }
  return (
    <div className={`${root} bg-preview-media--fallback-${fallback}`}>
      <div className={`bg-preview-media__fill bg-preview-media__fill--${fallback}`} />
    </div>
  );
}

// A default video's poster: asked for once the entry is near the visible
// area while media may load.
function useDefaultVideoPoster(filename: string, posterPath: string | null, el: RefObject<HTMLElement | null>) {
  const { mediaActive } = useVideo();
  const [poster, setPoster] = useState<string | null>(() => toMediaSrc(posterPath, "image"));
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => setPoster(toMediaSrc(posterPath, "image")), [posterPath]);
  useEffect(() => {
    const node = el.current;
    if (!node || typeof IntersectionObserver === "undefined") return;
    const o = new IntersectionObserver((es) => setNear(es.some((e) => e.isIntersecting)), { rootMargin: "80px 0px", threshold: 0.01 });
    o.observe(node);
    return () => o.disconnect();
  }, [el]);
  useEffect(() => {
    if (!near || !mediaActive || poster) return;
    let alive = true;
    ensureDefaultVideoPoster(filename)
      .then((p) => alive && typeof p === "string" && p !== "" && setPoster(toMediaSrc(p, "image")))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [near, mediaActive, poster, filename]);
  useNativeEvents(
    {
      "video-playback:poster-ready": (p) => {
        const pl = p as { filename?: string; poster?: string } | null;
        if (pl && (!pl.filename || pl.filename === filename) && pl.poster) setPoster(toMediaSrc(pl.poster, "image"));
      },
    },
    [filename],
  );
  const shown = near && mediaActive ? poster : null;
  useEffect(() => pictureKeeper.keep(shown), [shown]);
  return shown;
}

function DefaultVideoEntry({ entry, active, onPick }: { entry: DefaultVideoPreview; active: boolean; onPick: () => void }) {
  const ref = useRef<HTMLLIElement | null>(null);
  const poster = useDefaultVideoPoster(entry.filename, entry.poster, ref);
  return (
    <li ref={ref} className={`bg-settings__library-item${active ? " bg-settings__library-item--active" : ""}`} role="option" aria-selected={active}>
      <button type="button" className="bg-settings__library-select" title={entry.label} onClick={onPick}>
        <span className="bg-settings__library-media-wrap">
          {poster ? <img className="bg-settings__library-media" src={poster} alt="" decoding="async" draggable={false} /> : <span className="bg-settings__library-media bg-settings__library-media--empty" />}
          {entry.downloading ? <span className="bg-settings__library-downloading" aria-label="Downloading" /> : null}
        </span>
        <span className="bg-settings__library-name">{entry.label}</span>
      </button>
    </li>
  );
}

const MONO_SWATCHES = [
  { name: "black", label: "Black", value: "#000000" },
  { name: "white", label: "White", value: "#ffffff" },
] as const;

interface AccentControlProps {
  value: number;
  override: string | null;
  autoHex: string | null;
  onChange: (c: { shift?: number; override?: string | null }) => void;
  autoHint: string;
}

function AccentControl({ value, override, autoHex, onChange, autoHint }: AccentControlProps) {
  const view = accentView(value, override, autoHex);
  const blackOverride = override?.toLowerCase() === "#000000";
  const whiteOverride = override?.toLowerCase() === "#ffffff";
  return (
    <div className="bg-settings__accent">
      <div className="bg-settings__accent-head">
        <span className="bg-settings__accent-label">Accent color</span>
        <div className="bg-settings__accent-meta">
          {MONO_SWATCHES.map((m) => {
            const active = m.value === "#000000" ? view.black : view.white;
            const overridden = m.value === "#000000" ? blackOverride : whiteOverride;
            return (
              <button
                key={m.value}
                type="button"
                className={`bg-settings__accent-swatch bg-settings__accent-swatch--${m.name}${active ? " bg-settings__accent-swatch--active" : ""}`}
                aria-label={`${m.label} accent`}
                aria-pressed={active}
                title={m.label}
                onClick={() => {
                  if (overridden) return;
                  onChange({ override: m.value });
                  playClick();
                }}
              />
            );
          })}
          <button
            type="button"
            className={`bg-settings__accent-auto${view.auto ? " bg-settings__accent-auto--active" : ""}`}
            onClick={() => {
              if (view.auto) return;
              onChange({ override: null, shift: 0 });
              playClick();
            }}
          >
            Auto
          </button>
          <span className="bg-settings__accent-value">{view.label}</span>
        </div>
      </div>
      <input
        type="range"
        min={-100}
        max={100}
        step={1}
        value={value}
        aria-label="Accent color adjustment"
        className={`bg-settings__accent-slider${blackOverride || whiteOverride ? " bg-settings__accent-slider--locked" : ""}`}
        onChange={(e) => {
          onChange({ override: null, shift: Number(e.target.value) });
          playClick();
        }}
      />
      <p className="bg-settings__hint">{autoHint}</p>
    </div>
  );
}

export function BackgroundSettings() {
  const { settings, gameInstances, patchSettings } = useSettings();
  const mode = backgroundMode(settings);
  const [importing, setImporting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<SavedBackground[]>([]);
  const [defaults, setDefaults] = useState<DefaultVideoPreview[]>([]);
  const [menu, setMenu] = useState<{ x: number; y: number; entry: SavedBackground } | null>(null);
  const [currentPoster, setCurrentPoster] = useState<string | null>(null);
  const colorInput = useRef<HTMLInputElement | null>(null);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  // The saved list is the active game directory's: read when the section
  // comes up and again whenever another directory becomes active.
  const [loadSaved] = useState(() => newestListReader(() => listBackgrounds<SavedBackground>(), setSaved));
  const activeDirectory = gameInstances?.active_id ?? null;
  useEffect(() => {
    void loadSaved();
  }, [loadSaved, activeDirectory]);
  const loadDefaults = useCallback(() => {
    listDefaultVideoPreviews()
      .then((l) => setDefaults(Array.isArray(l) ? l : []))
      .catch(() => setDefaults([]));
  }, []);
  useEffect(() => {
    loadDefaults();
  }, [loadDefaults]);
  useNativeEvents({ "default-videos:manifest-updated": loadDefaults, "default-videos:progress": loadDefaults }, []);

  const storedDefault = text(settings?.background_default_video);
  const currentDefault = pickDefaultVideo(defaults, storedDefault);
  const currentEntry = defaults.find((d) => d.filename === currentDefault) ?? null;
  useEffect(() => {
    if (!currentDefault) return setCurrentPoster(null);
    if (currentEntry?.poster) return setCurrentPoster(currentEntry.poster);
    let alive = true;
    ensureDefaultVideoPoster(currentDefault)
      .then((p) => alive && setCurrentPoster(typeof p === "string" && p !== "" ? p : null))
      .catch(() => alive && setCurrentPoster(null));
    return () => {
      alive = false;
    };
  }, [currentDefault, currentEntry?.poster]);

  // The context menu closes on any other press, any scroll and a lost focus.
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener("pointerdown", close);
    window.addEventListener("scroll", close, true);
    window.addEventListener("blur", close);
    return () => {
      window.removeEventListener("pointerdown", close);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("blur", close);
    };
  }, [menu]);

  const patch = (p: Partial<Settings>) => patchSettings(p);
  const customPath = text(settings?.background_custom_path);
  const color = text(settings?.background_color) ?? DEFAULT_BACKGROUND_COLOR;
  const shift = typeof settings?.background_accent_shift === "number" ? settings.background_accent_shift : 0;
  const override = text(settings?.background_accent_override);
  const accentChange = (c: { shift?: number; override?: string | null }) => {
    const p: Partial<Settings> = {};
    if (c.shift !== undefined) p.background_accent_shift = c.shift;
    if (c.override !== undefined) p.background_accent_override = c.override;
    patch(p);
  };

  const pickStyle = (id: string) => {
    if (id === mode) return;
    playClick();
    setError(null);
    patch({ background_mode: id, background_video_enabled: id === "default" });
  };

  const pickDefault = (filename: string) => {
    if (filename === currentDefault && mode === "default") return;
    playClick();
    prioritizeDefaultVideoDownload(filename).catch(() => {});
    patch({ background_mode: "default", background_video_enabled: true, background_default_video: filename, background_default_accent: null });
  };

  const pickSaved = (entry: SavedBackground) => {
    if (entry.path === customPath) return;
    playClick();
    patch({
      background_mode: "custom",
      background_video_enabled: false,
      background_custom_path: entry.path,
      background_custom_type: entry.media_type,
      background_custom_accent: null,
    });
  };

  const addFiles = async () => {
    setError(null);
    let chosen: string | string[] | null;
    try {
      chosen = await openFileDialog({ multiple: true, title: "Choose backgrounds", filters: [{ name: "Images & Videos", extensions: IMPORT_EXTENSIONS }] });
    } catch (e) {
      setError(messageOf(e));
      return;
    }
    const paths = Array.isArray(chosen) ? chosen : typeof chosen === "string" ? [chosen] : [];
    if (paths.length === 0) return;
    setImporting(true);
    let last: (SavedBackground & { accent_color: string | null }) | null = null;
    try {
      for (const sourcePath of paths) last = await importBackgroundFromPath(sourcePath);
      if (last) {
        patch({
          background_mode: "custom",
          background_video_enabled: false,
          background_custom_path: last.path,
          background_custom_type: last.media_type,
          background_custom_accent: last.accent_color ?? null,
        });
      }
      await loadSaved();
      playClick();
    } catch (e) {
      await loadSaved();
      setError(messageOf(e));
    } finally {
      setImporting(false);
    }
  };

  const remove = async (entry: SavedBackground) => {
    setError(null);
    try {
      await deleteBackground(entry.path);
      const remaining = await loadSaved();
      if (entry.path === text(settingsRef.current?.background_custom_path)) patch({ ...afterDelete(remaining) });
      playClick();
    } catch (e) {
      setError(messageOf(e));
    }
  };

  const currentCustom = saved.find((s) => s.path === customPath) ?? null;
  const customPreview = currentCustom ?? saved[0] ?? null;
  const backendBase = (globalThis as { __QUORVANE_ENDPOINTS__?: { backend_base?: string } }).__QUORVANE_ENDPOINTS__?.backend_base ?? "";

  return (
    <div className="bg-settings">
      <div className="bg-settings__modes" role="radiogroup" aria-label="Background style">
        {STYLES.map((style) => {
          const active = style.id === mode;
          return (
            <button
              key={style.id}
              type="button"
              role="radio"
              aria-checked={active}
              className={`bg-settings__mode${active ? " bg-settings__mode--active" : ""}`}
              onClick={() => pickStyle(style.id)}
            >
              {style.id === "default" ? (
                <BackgroundPreview className="bg-settings__preview" fallback="default" mediaType={currentPoster ? "video" : null} posterSrc={currentPoster} />
              ) : style.id === "classic" ? (
                <BackgroundPreview className="bg-settings__preview" fallback="classic" />
              ) : style.id === "color" ? (
                <BackgroundPreview className="bg-settings__preview" fallback="color" solidColor={text(settings?.background_color)} />
              ) : (
                <BackgroundPreview className="bg-settings__preview" fallback="custom" src={customPreview?.path} mediaType={customPreview?.media_type} />
              )}
              <span className="bg-settings__mode-label">{style.label}</span>
            </button>
          );
        })}
      </div>

      <div className="bg-settings__panel bg-settings__panel--toggle">
        <SettingsToggle
          label="Unfocus video when window unfocused"
          description={`Dim the background with an accent fog when ${PRODUCT_NAME} loses focus. Playback always pauses and frees RAM when minimized or in the background.`}
          checked={settings?.unfocus_video_when_window_unfocused === true}
          onChange={(v) => patch({ unfocus_video_when_window_unfocused: v })}
        />
      </div>

      {mode === "default" ? (
        <>
          <div className="bg-settings__panel">
            <SettingsToggle
              label="Background slideshow"
              description={`Switch to the next default background video each time ${PRODUCT_NAME} starts.`}
              checked={settings?.background_slideshow_enabled !== false}
              onChange={(v) => patch({ background_slideshow_enabled: v })}
            />
          </div>
          <div className="bg-settings__panel">
            {defaults.length > 0 ? (
              <ul className="bg-settings__library" role="listbox" aria-label="Default videos">
                {defaults.map((d) => (
                  <DefaultVideoEntry key={d.filename} entry={d} active={d.filename === currentDefault} onPick={() => pickDefault(d.filename)} />
                ))}
              </ul>
            ) : (
              <p className="bg-settings__hint">
                No default videos found. Check <code className="bg-settings__code">{`${backendBase}/backend/videos/manifest.json`}</code> and ensure{" "}
                <code className="bg-settings__code">Default.mp4</code> is bundled.
              </p>
            )}
            <AccentControl
              value={shift}
              override={override}
              autoHex={text(settings?.background_default_accent)}
              onChange={accentChange}
              autoHint="Accent follows the selected default video. Tap Auto to reset."
            />
          </div>
        </>
      ) : null}

      {mode === "custom" ? (
        <div className="bg-settings__panel">
          <div className="bg-settings__panel-row">
            <button type="button" className="bg-settings__upload-btn" disabled={importing} onClick={() => void addFiles()}>
              {importing ? "Importing…" : "Add files"}
            </button>
            <span className="bg-settings__hint bg-settings__hint--inline">Multiple files — stored locally, no size limit.</span>
          </div>
          {saved.length > 0 ? (
            <ul className="bg-settings__library" role="listbox" aria-label="Saved backgrounds">
              {saved.map((entry) => {
                const name = displayName(entry.filename);
                const active = entry.path === customPath;
                return (
                  <li
                    key={entry.path}
                    className={`bg-settings__library-item${active ? " bg-settings__library-item--active" : ""}`}
                    role="option"
                    aria-selected={active}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      setMenu({ ...clampMenu(e.clientX, e.clientY, window.innerWidth, window.innerHeight), entry });
                    }}
                  >
                    <button type="button" className="bg-settings__library-select" title={name} onClick={() => pickSaved(entry)}>
                      <span className="bg-settings__library-media-wrap">
                        <BackgroundPreview className="bg-settings__library-media" fallback="custom" src={entry.path} mediaType={entry.media_type} />
                      </span>
                      <span className="bg-settings__library-name">{name}</span>
                    </button>
                    <button
                      type="button"
                      className="bg-settings__library-delete"
                      aria-label={`Delete ${name}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        void remove(entry);
                      }}
                    >
                      ×
                    </button>
                  </li>
                );
              })}
            </ul>
          ) : (
            <p className="bg-settings__hint">No backgrounds yet — add an image or video.</p>
          )}
          <AccentControl
            value={shift}
            override={override}
            autoHex={text(settings?.background_custom_accent)}
            onChange={accentChange}
            autoHint="Accent is matched from your image or video. Use Auto to reset."
          />
        </div>
      ) : null}

      {mode === "color" ? (
        <div className="bg-settings__panel">
          <div className="bg-settings__panel-row bg-settings__panel-row--color">
            <button
              type="button"
              className="bg-settings__color-swatch"
              style={{ background: color }}
              aria-label="Pick background color"
              onClick={() => {
                playClick();
                colorInput.current?.click();
              }}
            />
            <input
              ref={colorInput}
              type="color"
              className="bg-settings__color-input"
              aria-label="Background color"
              value={color}
              onChange={(e) => patch({ background_mode: "color", background_video_enabled: false, background_color: e.target.value })}
            />
            <span className="bg-settings__color-value">{color.toUpperCase()}</span>
          </div>
          <AccentControl value={shift} override={override} autoHex={color} onChange={accentChange} autoHint="Accent follows your background color. Tap Auto to reset." />
        </div>
      ) : null}

      {error ? <p className="bg-settings__error">{error}</p> : null}

      {menu
        ? createPortal(
            <div className="bg-settings__context-menu" style={{ left: menu.x, top: menu.y }} onPointerDown={(e) => e.stopPropagation()}>
              <button
                type="button"
                className="bg-settings__context-menu-item bg-settings__context-menu-item--danger"
                onClick={() => {
                  const entry = menu.entry;
                  setMenu(null);
                  void remove(entry);
                }}
              >
                Remove
              </button>
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}

export default BackgroundSettings;
