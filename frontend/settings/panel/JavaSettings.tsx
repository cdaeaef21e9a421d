// Java runtime and JVM arguments of the selected game version.
import { useCallback, useEffect, useRef, useState } from "react";
import { useSettings } from "../../providers/SettingsProvider";
import type { Settings } from "../../providers/settingsStore";
import { errorText } from "../../lib/errorText";
import { PRODUCT_NAME } from "../../lib/product";
import { openFileDialog } from "../fileDialog";
import { playClick } from "../../components/sounds";
import { highestOnSystem, javaChoices, javaMajorIsTooLow, willLaunchWith, withJvmArgs, type JavaInfo } from "../settingsLogic";
import { getJavaRuntimeInfo, getVersionJvmArgsPreview } from "../settingsApi";

const failure = (e: unknown, fallback: string) => (typeof e === "string" ? e : e instanceof Error ? errorText(e) : fallback);

export function JavaSettings({ versionId }: { versionId: string | null }) {
  const { settings, patchSettings } = useSettings();
  const [info, setInfo] = useState<JavaInfo | null>(null);
  const [requiredJava, setRequiredJava] = useState<number | null>(null);
  const [argsText, setArgsText] = useState("");
  const [custom, setCustom] = useState(false);
  const [path, setPath] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const run = useRef(0);
  // While the player edits the JVM arguments, a reload (after any settings
  // change) must not replace the text they are typing.
  const editing = useRef(false);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const load = useCallback(
    async (override?: Settings) => {
      if (!versionId) return;
      const record = override ?? settingsRef.current ?? null;
      const mine = ++run.current;
      setError(null);
      try {
        const [javaInfo, preview] = await Promise.all([
          getJavaRuntimeInfo(versionId, record),
          getVersionJvmArgsPreview(versionId),
        ]);
        if (mine !== run.current) return;
        setInfo(javaInfo);
        setRequiredJava(typeof preview.required_java === "number" ? preview.required_java : null);
        const stored = (record?.version_jvm_args as Record<string, string> | undefined)?.[versionId];
        if (editing.current) {
          // keep the text being edited
        } else if (typeof stored === "string" && stored.trim() !== "") {
          setArgsText(stored);
          setCustom(true);
        } else {
          setArgsText((preview.default_jvm_args ?? []).join("\n"));
          setCustom(false);
        }
        setPath(typeof record?.java_executable === "string" ? record.java_executable : "");
      } catch (e) {
        if (mine === run.current) setError(failure(e, "Could not load Java settings."));
      } finally {
        if (mine === run.current) setLoaded(true);
      }
    },
    [versionId],
  );

  useEffect(() => {
    editing.current = false;
  }, [versionId]);

  useEffect(() => {
    void load();
  }, [load, settings]);

  useEffect(() => {
    if (javaMajorIsTooLow(settings?.java_major_version, requiredJava)) patchSettings({ java_major_version: null });
  }, [settings?.java_major_version, requiredJava, patchSettings]);

  const patchAndReload = (patch: Partial<Settings>) => {
    patchSettings(patch);
    void load({ ...(settingsRef.current ?? ({} as Settings)), ...patch } as Settings);
  };

  // Nothing to load without a version: no skeleton shimmering for good.
  if (!versionId) return <p className="java-settings__head">No game version selected.</p>;
  if (!loaded && !error) return <div className="settings-skeleton settings-skeleton--tall" />;

  const major = typeof settings?.java_major_version === "number" ? String(settings.java_major_version) : "";
  return (
    <div className="java-settings">
      <p className="java-settings__head">
        Settings for Minecraft {versionId}
        {requiredJava !== null ? ` · requires Java ${requiredJava}` : ""}
      </p>
      {info ? (
        <div className="java-settings__info">
          <p>Will launch with: {willLaunchWith(info)}</p>
          <p>Highest on system: {highestOnSystem(info)}</p>
        </div>
      ) : null}
      <label className="java-settings__label" htmlFor="java-executable">
        Java executable
      </label>
      <div className="java-settings__row">
        <input
          id="java-executable"
          className="settings-input"
          placeholder="Auto-detect or download"
          value={path}
          spellCheck={false}
          onChange={(e) => setPath(e.target.value)}
          onBlur={() => patchAndReload({ java_executable: path.trim() === "" ? null : path.trim() })}
        />
        <button
          type="button"
          className="settings-button"
          onClick={async () => {
            try {
              const chosen = await openFileDialog({ multiple: false, title: "Choose java executable" });
              if (typeof chosen !== "string") return;
              setPath(chosen);
              playClick();
              patchAndReload({ java_executable: chosen });
            } catch (e) {
              setError(typeof e === "string" ? e : "Could not open file picker.");
            }
          }}
        >
          Browse
        </button>
        {path !== "" ? (
          <button
            type="button"
            className="settings-button"
            onClick={() => {
              setPath("");
              playClick();
              patchAndReload({ java_executable: null });
            }}
          >
            Clear
          </button>
        ) : null}
      </div>
      <label className="java-settings__label" htmlFor="java-version">
        Java version
      </label>
      <select
        id="java-version"
        className="settings-select"
        value={major}
        onChange={(e) => {
          playClick();
          patchAndReload({ java_major_version: e.target.value === "" ? null : Number(e.target.value) });
        }}
      >
        {javaChoices(requiredJava).map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
      {requiredJava !== null && requiredJava >= 25 ? (
        <p className="settings-help">
          Minecraft 26.x needs Java 25. Java 21 will not work. If you have Java 26 installed, pick Java 25 here so {PRODUCT_NAME} does not use the newer system JDK.
        </p>
      ) : null}
      <label className="java-settings__label" htmlFor="jvm-args">
        JVM arguments {custom ? <span className="java-settings__custom">custom</span> : null}
      </label>
      <textarea
        id="jvm-args"
        className="settings-textarea"
        rows={8}
        aria-label="JVM arguments"
        spellCheck={false}
        value={argsText}
        onChange={(e) => {
          editing.current = true;
          setArgsText(e.target.value);
        }}
      />
      <div className="java-settings__row">
        <button
          type="button"
          className="settings-button settings-button--primary"
          disabled={!versionId}
          onClick={() => {
            if (!versionId) return;
            editing.current = false;
            patchSettings({ version_jvm_args: withJvmArgs(settings?.version_jvm_args, versionId, argsText) });
            setCustom(argsText.trim() !== "");
            playClick();
          }}
        >
          Save JVM args
        </button>
        <button
          type="button"
          className="settings-button"
          disabled={!versionId}
          onClick={() => {
            if (!versionId) return;
            editing.current = false;
            setCustom(false);
            patchAndReload({ version_jvm_args: withJvmArgs(settings?.version_jvm_args, versionId, "") });
            playClick();
          }}
        >
          Reset to default
        </button>
      </div>
      <p className="settings-help">One argument per line. RAM (-Xmx) and mod folder flags are added automatically.</p>
      {error ? <p className="java-settings__error">{error}</p> : null}
    </div>
  );
}
