// "Friends / Signaling": developer mode with the signaling and TURN overrides.
import { useEffect, useState } from "react";
import { SettingsToggle } from "../SettingsToggle";
import { playClick } from "../../components/sounds";
import { saveAndReconnect as save, storeTurnOverride, type SignalingControls } from "../signalingControls";

const noAutofill = { spellCheck: false, autoComplete: "off", autoCorrect: "off", autoCapitalize: "off" } as const;

export function SignalingSettings({ controls }: { controls: SignalingControls }) {
  const [developer, setDeveloper] = useState(() => controls.isDeveloperMode());
  // Only the player's own address; an empty field shows the default as its
  // placeholder and keeps following it.
  const [url, setUrl] = useState(() => controls.getSignalingServerOverride());
  const [turnUrl, setTurnUrl] = useState(() => controls.getTurnUrl());
  const [turnUser, setTurnUser] = useState(() => controls.getTurnUsername());
  const [turnCred, setTurnCred] = useState(() => controls.getTurnCredential());
  // The TURN fields stay locked until the stored credential has been read:
  // storing the three texts before would erase it.
  const [turnReady, setTurnReady] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  // Shown under the URL field while its text cannot be dialled; such a text
  // is kept in the field but never stored.
  const [urlError, setUrlError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const unlock = () => {
      if (!live) return;
      setTurnCred(controls.getTurnCredential());
      setTurnReady(true);
    };
    controls.turnCredentialReady().then(unlock, unlock);
    return () => {
      live = false;
    };
  }, [controls]);

  const saveAndReconnect = () => {
    playClick();
    const invalid = controls.signalingUrlError(url);
    setUrlError(invalid);
    if (invalid) return;
    const done = save(controls, url, turnReady ? { url: turnUrl, username: turnUser, credential: turnCred } : null);
    setUrl(done.url);
    setStatus(done.status);
  };

  const turn = (next: { url?: string; user?: string; cred?: string }) => {
    if (!turnReady) return;
    const u = next.url ?? turnUrl;
    const n = next.user ?? turnUser;
    const c = next.cred ?? turnCred;
    setTurnUrl(u);
    setTurnUser(n);
    setTurnCred(c);
    storeTurnOverride(controls, { url: u, username: n, credential: c });
    setStatus(null);
  };

  return (
    <div className="signaling-settings">
      <SettingsToggle
        label="Developer mode"
        description="Show advanced signaling and TURN overrides for local testing."
        checked={developer}
        onChange={(on) => {
          controls.setDeveloperMode(on);
          setDeveloper(on);
          if (!on) setStatus(null);
        }}
      />
      {developer ? (
        <div className="signaling-settings__inputs">
          <label className="signaling-settings__label" htmlFor="signaling-url">
            Signaling Server URL
          </label>
          <div className="signaling-settings__row">
            <input
              id="signaling-url"
              type="url"
              className="settings-input"
              aria-label="Signaling Server URL"
              placeholder={controls.defaultSignalingUrl()}
              value={url}
              aria-invalid={urlError ? true : undefined}
              aria-describedby={urlError ? "signaling-url-error" : undefined}
              {...noAutofill}
              onChange={(e) => {
                const text = e.target.value;
                const invalid = controls.signalingUrlError(text);
                setUrl(text);
                setUrlError(invalid);
                if (!invalid) controls.setSignalingServerUrl(text);
                setStatus(null);
              }}
              onKeyDown={(e) => {
                if (e.key === "Enter") saveAndReconnect();
              }}
            />
            <button type="button" className="settings-button settings-button--primary" onClick={saveAndReconnect}>
              Save &amp; Reconnect
            </button>
          </div>
          {urlError ? (
            <p id="signaling-url-error" className="signaling-settings__error" role="alert">
              {urlError}
            </p>
          ) : null}
          <p className="signaling-settings__label">TURN override (optional — the launcher gets TURN from the server automatically)</p>
          <input
            type="text"
            className="settings-input"
            aria-label="TURN Server URL"
            placeholder="turn:turn.example.com:3478"
            value={turnUrl}
            disabled={!turnReady}
            {...noAutofill}
            onChange={(e) => turn({ url: e.target.value })}
          />
          <div className="signaling-settings__row">
            <input
              type="text"
              className="settings-input"
              aria-label="TURN Username"
              placeholder="optional"
              value={turnUser}
              disabled={!turnReady}
              {...noAutofill}
              onChange={(e) => turn({ user: e.target.value })}
            />
            <input
              type="password"
              className="settings-input"
              aria-label="TURN Credential"
              placeholder="optional"
              value={turnCred}
              disabled={!turnReady}
              {...noAutofill}
              onChange={(e) => turn({ cred: e.target.value })}
            />
          </div>
        </div>
      ) : null}
      {status ? <p className="signaling-settings__status">{status}</p> : null}
    </div>
  );
}
