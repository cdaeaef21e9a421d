// The in-game interface mod: switches, its install status and three choices.
import { useEffect, useState } from "react";
import { useSettings } from "../../providers/SettingsProvider";
import { readDeveloperMode } from "../../lib/storage";
import { WINDOW_EVENTS, onWindowEvent } from "../../lib/windowEvents";
import { SettingsToggle } from "../SettingsToggle";
import { playClick } from "../../components/sounds";
import { formatWhen, kevouiStatusText, kevouiTone, progressLabel, type KevoUiStatus } from "../settingsLogic";

const QUALITY = [
  { value: "performance", label: "Performance" },
  { value: "normal", label: "Normal" },
  { value: "epic", label: "Epic" },
];
const LANGUAGES = [
  { value: "de", label: "Deutsch" },
  { value: "en", label: "English" },
];

export function useDeveloperMode(): boolean {
  const [on, setOn] = useState(() => readDeveloperMode());
  useEffect(
    () => onWindowEvent(WINDOW_EVENTS.developerMode, (detail) => setOn(typeof detail === "boolean" ? detail : readDeveloperMode())),
    [],
  );
  return on;
}

function Choice({ title, help, options, value, onPick }: { title: string; help: string; options: typeof QUALITY; value: string; onPick: (v: string) => void }) {
  return (
    <div className="kevoui-settings__group">
      <div className="kevoui-settings__group-head">
        <span className="kevoui-settings__group-title">{title}</span>
        <span className="kevoui-settings__group-help">{help}</span>
      </div>
      <div className="kevoui-settings__options" role="radiogroup" aria-label={title}>
        {options.map((o) => (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={o.value === value}
            className={`kevoui-settings__option${o.value === value ? " kevoui-settings__option--active" : ""}`}
            onClick={() => {
              if (o.value === value) return;
              onPick(o.value);
              playClick();
            }}
          >
            {o.label}
          </button>
        ))}
      </div>
    </div>
  );
}

function StatusLine({ status, developer, onRetry }: { status: KevoUiStatus; developer: boolean; onRetry?: () => void }) {
  const tone = kevouiTone(status.kind);
  const showProgress = developer && status.kind === "installing" && typeof status.progress === "number";
  return (
    <div className={`kevoui-settings__status kevoui-settings__status--${tone}`} role="status" aria-live="polite" title={status.error ?? undefined}>
      <span className="kevoui-settings__status-text">{kevouiStatusText(status)}</span>
      {status.kind === "unchecked" ? (
        <div className="kevoui-settings__retry-row">
          <span className="kevoui-settings__hint">Checked again on the next Play.</span>
          {onRetry ? (
            <button type="button" className="kevoui-settings__retry retry-button" onClick={onRetry}>
              Retry
            </button>
          ) : null}
        </div>
      ) : null}
      {showProgress ? (
        <div className="kevoui-settings__progress">
          <div className="kevoui-settings__bar" style={{ width: `${Math.round((status.progress ?? 0) * 100)}%` }} />
          <span>{progressLabel(status)}</span>
        </div>
      ) : null}
      {developer ? (
        <dl className="kevoui-settings__details">
          <dt>Last downloaded</dt>
          <dd>{status.downloadedAt ? formatWhen(status.downloadedAt) : "— (not recorded yet)"}</dd>
          <dt>API last_updated</dt>
          <dd>{status.uploadedAt ? formatWhen(status.uploadedAt) : "—"}</dd>
          <dt>Source</dt>
          <dd>{status.source ?? "—"}</dd>
          {status.filename ? (
            <>
              <dt>File</dt>
              <dd>{status.filename}</dd>
            </>
          ) : null}
          {status.version ? (
            <>
              <dt>Version</dt>
              <dd>{status.version}</dd>
            </>
          ) : null}
        </dl>
      ) : null}
    </div>
  );
}

// `status` comes from the modpack controller's interface-mod install state.
export function KevoUiSettings({ status, onRetry }: { status: KevoUiStatus | null; onRetry?: () => void }) {
  const { settings, patchSettings } = useSettings();
  const developer = useDeveloperMode();
  const use = settings?.use_kevoui_when_compatible === true;
  const str = (v: unknown, d: string) => (typeof v === "string" && v !== "" ? v : d);
  return (
    <div className="kevoui-settings">
      <SettingsToggle
        label="Use KevoUI when compatible"
        description="Automatically add KevoUI for the selected Minecraft version. The matching build is downloaded once from KevoLauncher and only replaced when a newer last_updated timestamp appears."
        checked={use}
        onChange={(v) => patchSettings({ use_kevoui_when_compatible: v })}
      />
      <SettingsToggle
        label="Prefer Modrinth (verified)"
        description="Use the reviewed Modrinth release instead of KevoLauncher. Safer, but new versions take longer to appear there."
        checked={settings?.kevoui_use_modrinth === true}
        disabled={!use}
        onChange={(v) => patchSettings({ kevoui_use_modrinth: v })}
      />
      {status ? <StatusLine status={status} developer={developer} onRetry={onRetry} /> : null}
      <Choice title="UI" help="Graphics quality for KevoUI menus and panels." options={QUALITY} value={str(settings?.kevoui_ui_quality, "normal")} onPick={(v) => patchSettings({ kevoui_ui_quality: v })} />
      <Choice title="Overlay" help="Graphics quality for the in-game overlay." options={QUALITY} value={str(settings?.kevoui_overlay_quality, "normal")} onPick={(v) => patchSettings({ kevoui_overlay_quality: v })} />
      <Choice title="Language" help="Language used inside KevoUI." options={LANGUAGES} value={str(settings?.kevoui_language, "de")} onPick={(v) => patchSettings({ kevoui_language: v })} />
    </div>
  );
}
