// "Friends / Signaling": developer mode with the signaling and TURN overrides.
import { useState } from "react";
import { SettingsToggle } from "../SettingsToggle";
import { playClick } from "../../launch/sounds";
import { storedSignalingControls, type SignalingControls } from "../signalingControls";

const noAutofill = { spellCheck: false, autoComplete: "off", autoCorrect: "off", autoCapitalize: "off" } as const;

export function SignalingSettings({ controls: given }: { controls?: SignalingControls }) {
  const [controls] = useState(() => given ?? storedSignalingControls());
  const [developer, setDeveloper] = useState(() => controls.isDeveloperMode());
  const [url, setUrl] = useState(() => controls.getSignalingServerUrl());
  const [turnUrl, setTurnUrl] = useState(() => controls.getTurnUrl() ?? "");
  const [turnUser, setTurnUser] = useState(() => controls.getTurnUsername() ?? "");
  const [turnCred, setTurnCred] = useState(() => controls.getTurnCredential() ?? "");
  const [status, setStatus] = useState<string | null>(null);

  const saveAndReconnect = () => {
    playClick();
    const target = url.trim() === "" ? controls.defaultSignalingUrl : url.trim();
    setUrl(target);
    controls.setTurnOverride(turnUrl, turnUser, turnCred);
    setStatus(`Reconnecting to ${target}…`);
    try {
      const pending = controls.reconnectSignaling(target);
      if (pending && typeof pending.catch === "function") pending.catch(() => {});
    } catch (e) {
      setStatus(e instanceof Error ? e.message : String(e));
    }
  };

  const turn = (next: { url?: string; user?: string; cred?: string }) => {
    const u = next.url ?? turnUrl;
    const n = next.user ?? turnUser;
    const c = next.cred ?? turnCred;
    setTurnUrl(u);
    setTurnUser(n);
    setTurnCred(c);
    controls.setTurnOverride(u, n, c);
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
              placeholder={controls.defaultSignalingUrl}
              value={url}
              {...noAutofill}
              onChange={(e) => {
                setUrl(e.target.value);
                controls.setSignalingServerUrl(e.target.value);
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
          <p className="signaling-settings__label">TURN override (optional — the launcher gets TURN from the server automatically)</p>
          <input
            type="text"
            className="settings-input"
            aria-label="TURN Server URL"
            placeholder="turn:turn.example.com:3478"
            value={turnUrl}
            {...noAutofill}
            onChange={(e) => turn({ url: e.target.value })}
          />
          <div className="signaling-settings__row">
            <input type="text" className="settings-input" aria-label="TURN Username" placeholder="optional" value={turnUser} {...noAutofill} onChange={(e) => turn({ user: e.target.value })} />
            <input type="password" className="settings-input" aria-label="TURN Credential" placeholder="optional" value={turnCred} {...noAutofill} onChange={(e) => turn({ cred: e.target.value })} />
          </div>
        </div>
      ) : null}
      {status ? <p className="signaling-settings__status">{status}</p> : null}
    </div>
  );
}
