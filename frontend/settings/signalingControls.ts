// What the developer settings need of the signaling connection and the ICE
// servers, and the section's two writes. The social services provide the
// functions (social/settingsControls.ts); there is deliberately no stand-in
// that writes the keys itself, since only the ICE module may store the TURN
// credential, and only in its protected form.

export interface SignalingControls {
  defaultSignalingUrl(): string;
  isDeveloperMode(): boolean;
  setDeveloperMode(on: boolean): void;
  getSignalingServerUrl(): string;
  // The address the player typed, "" when the default applies.
  getSignalingServerOverride(): string;
  // Why the text cannot be dialled, or null (also for an empty text: the
  // default then applies).
  signalingUrlError(text: string): string | null;
  // Stores the URL for the next connection without reconnecting; a URL that
  // cannot be dialled is not stored.
  setSignalingServerUrl(url: string): void | boolean;
  // Stores the URL, drops the current connection and connects to it.
  reconnectSignaling(url: string): void | Promise<void>;
  getTurnUrl(): string;
  getTurnUsername(): string;
  // The credential in clear (never its stored, protected form); it is known
  // once `turnCredentialReady` has settled and empty before.
  getTurnCredential(): string;
  turnCredentialReady(): Promise<void>;
  // Stores all three; the credential only in its protected form.
  setTurnOverride(url: string, username: string, credential: string): void | Promise<void>;
}

export interface TurnTexts {
  url: string;
  username: string;
  credential: string;
}

const ignoreLater = (pending: void | Promise<void>): void => {
  if (pending && typeof pending.catch === "function") pending.catch(() => {});
};

// Stores the three TURN texts; a failure is the ICE module's to report.
export function storeTurnOverride(controls: SignalingControls, turn: TurnTexts): void {
  ignoreLater(controls.setTurnOverride(turn.url, turn.username, turn.credential));
}

// "Save & Reconnect": the trimmed URL is stored and dialled; an empty field
// stores nothing and dials the default as it stands, so the profile keeps
// following the default. The TURN texts are stored again unless they are
// `null` (the stored credential has not been read yet, so the field's empty
// text would erase it). An error thrown at once by the reconnect becomes the
// status; later connection problems are the connection's own to report.
// A URL that cannot be dialled changes nothing: the field keeps the text and
// its error is the status.
export function saveAndReconnect(controls: SignalingControls, urlText: string, turn: TurnTexts | null): { url: string; status: string } {
  const invalid = controls.signalingUrlError(urlText);
  if (invalid) return { url: urlText, status: invalid };
  const url = urlText.trim();
  if (turn) storeTurnOverride(controls, turn);
  try {
    ignoreLater(controls.reconnectSignaling(url));
    return { url, status: `Reconnecting to ${url || controls.defaultSignalingUrl()}…` };
  } catch (e) {
    return { url, status: e instanceof Error ? e.message : String(e) };
  }
}
