import { RequestTimeoutError } from "./requestTimeout";

// The one text for an error, whatever was thrown: native errors arrive as
// text already; an Error gives its message (or its name).
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message || e.name || "unknown error";
  if (e && typeof e === "object") {
    const o = e as { message?: unknown; name?: unknown };
    if (typeof o.message === "string" && o.message) return o.message;
    if (typeof o.name === "string" && o.name) return o.name;
  }
  try {
    const text = JSON.stringify(e);
    if (text !== undefined) return text;
  } catch {
    // falls through to the plain form
  }
  return String(e);
}

// ---- why a request failed, for the player ----
//
// The screens put a failed request's reason into their own frame ("Mods could
// not be loaded: {reason}"). The engine's and libcurl's texts ("Failed to
// fetch", "Could not resolve host: …", "Unexpected token o in JSON…") say
// nothing to a player; these say what happened: the service could not be
// reached, the connection broke off before the reply was whole, it did not
// answer in time, it answered with an error status, or its reply could not
// be read. The logs keep `errorText`, the whole text.

export const NO_CONNECTION = "No connection";
export const CONNECTION_CUT = "The connection was cut off";
export const NO_ANSWER_IN_TIME = "The service did not answer in time";
export const UNREADABLE_REPLY = "The service sent an unreadable reply";
// Statuses read as the other "HTTP {status}" texts of the program do.
export const answeredStatus = (status: number): string => `The service answered HTTP ${status}`;

// A reply with an error status, as the page's own requests fail with it.
export class ServiceStatusError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "ServiceStatusError";
  }
}

// fetch's TypeError when no server was reached, as each engine words it.
const FETCH_UNREACHABLE = /^(Failed to fetch|NetworkError when attempting to fetch resource\.?|Load failed|fetch failed|Network request failed)$/i;

// The native side's failed request: "The request to {url} failed: {libcurl's
// text}", inside whatever frame the command puts around it.
const NATIVE_REQUEST = /The request to \S+ failed: (.*)$/s;
const CURL_UNREACHABLE =
  /^(Could not resolve (host|proxy)|Couldn't resolve (host|proxy)|Failed to connect|Couldn't connect|Connection refused|Network is unreachable|No route to host)/i;
// The service was reached, but the connection ended before its reply was whole.
const CURL_CUT_OFF =
  /^(Empty reply from server|Server returned nothing|Recv failure|Send failure|Connection reset|Failure when receiving data|Failed sending data|transfer closed with .* remaining|OpenSSL SSL_(read|write): .*(Connection reset|Broken pipe|unexpected eof)|HTTP\/2 stream \d+ was not closed cleanly|Connection died|Connection closed)/i;
const CURL_TIMED_OUT = /^(Operation timed out|Connection timed out|Resolving timed out|Timeout was reached|Operation too slow)/i;
const NETWORK_FRAME = /^(?:[A-Za-z][\w -]*? )?network error:\s*$/i;
// A native status refusal: "KevoUI versions HTTP 503 Service Unavailable".
const NATIVE_STATUS = /^(?:[A-Za-z][\w -]*? )?HTTP (\d{3})(?: [A-Za-z][A-Za-z' -]*)?$/;

const isStatus = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 100 && v <= 599;

function nativeReason(text: string): string | null {
  const status = NATIVE_STATUS.exec(text.trim());
  if (status) return answeredStatus(Number(status[1]));
  const request = NATIVE_REQUEST.exec(text);
  if (!request) return null;
  const detail = request[1].trim();
  const reason = CURL_UNREACHABLE.test(detail)
    ? NO_CONNECTION
    : CURL_CUT_OFF.test(detail)
      ? CONNECTION_CUT
      : CURL_TIMED_OUT.test(detail)
        ? NO_ANSWER_IN_TIME
        : null;
  if (reason === null) return null;
  // The command's frame around the request's failure stays, unless all it
  // says is that the network failed ("KevoUI versions network error: "): the
  // reason says that in the player's words.
  const frame = text.slice(0, request.index);
  return NETWORK_FRAME.test(frame) ? reason : frame + reason;
}

// The player's reason for a failed request, or null when `e` is no failure
// of a request this knows (a refusal in the program's own words, a bug).
export function serviceReason(e: unknown, depth = 0): string | null {
  if (typeof e === "string") return nativeReason(e);
  if (!e || typeof e !== "object" || depth > 4) return null;
  const o = e as { name?: unknown; message?: unknown; status?: unknown; cause?: unknown };
  // Our request time-out, and an abort (only the time-out aborts a request).
  if (o.name === "TimeoutError" || o.name === "AbortError" || e instanceof RequestTimeoutError)
    return NO_ANSWER_IN_TIME;
  if (isStatus(o.status) && !(o.status >= 200 && o.status <= 299)) return answeredStatus(o.status);
  if (o.cause !== undefined) {
    const inner = serviceReason(o.cause, depth + 1);
    if (inner !== null) return inner;
  }
  if (e instanceof SyntaxError) return UNREADABLE_REPLY;
  if (e instanceof TypeError && FETCH_UNREACHABLE.test(e.message.trim())) return NO_CONNECTION;
  return typeof o.message === "string" ? nativeReason(o.message) : null;
}

// The text a screen shows after a failure: the player's reason where the
// failure was a request's, else the error's own text.
export const reasonText = (e: unknown): string => serviceReason(e) ?? errorText(e);

// A file download's failure as the native downloader words it: "Download
// failed after 3 attempts ({file}): {the last attempt's failure}", that
// failure being "Network error: {request failure}", "Download interrupted:
// {request failure}" or "HTTP 503 Service Unavailable for {url}".
const DOWNLOAD_FRAME = /^Download failed after \d+ attempts \(.*?\): (.*)$/s;
const ATTEMPT_FRAME = /^(?:Network error|Download interrupted): /;
const DOWNLOAD_STATUS = /^HTTP (\d{3})\b[^]*? for \S+$/;

// The player's reason a file download failed where the service was at fault
// (not reached, cut off, no answer in time, an error status); null for any
// other failure (a file that failed its check, a folder that cannot be written).
export function downloadReason(e: unknown): string | null {
  const attempt = (DOWNLOAD_FRAME.exec(errorText(e))?.[1] ?? errorText(e)).replace(ATTEMPT_FRAME, "");
  const status = DOWNLOAD_STATUS.exec(attempt);
  if (status) return answeredStatus(Number(status[1]));
  const reason = serviceReason(attempt);
  return reason !== null && isBare(reason) ? reason : null;
}

const BARE = new Set([NO_CONNECTION, CONNECTION_CUT, NO_ANSWER_IN_TIME, UNREADABLE_REPLY]);
const isBare = (reason: string): boolean => BARE.has(reason) || /^The service answered HTTP \d{3}$/.test(reason);

// The reason inside `frame` ("Could not load profile: No connection") where
// the failure was a bare request's; a text that has its own frame already
// ("Could not set skin (400): …", "Not signed in") stays as it is.
export function reasonIn(frame: string, e: unknown): string {
  const reason = reasonText(e);
  return isBare(reason) ? `${frame}: ${reason}` : reason;
}

// Whether a reason means that the service was not reached at all.
export const isOffline = (reason: string): boolean => reason === NO_CONNECTION || reason === NO_ANSWER_IN_TIME;

// ---- why joining a friend's world failed, for the player ----
//
// The tunnel's failures carry the connection's state for the diagnostic log
// ("DataChannel open timed out after 45000ms | ice=new conn=new ..."); the
// player reads what happened instead. The log keeps `errorText`.
const JOIN_REASONS: [RegExp, (friend: string) => string][] = [
  [/signaling ws=(?!OPEN)|^Not signed in/i, () => "The launcher is not connected to the friends service. Try again once it is back."],
  [
    /^DataChannel open timed out/i,
    (f) => `No connection to ${f} could be made in time. Check your network or firewall, and ask ${f} to invite you again.`,
  ],
  [/failed after the connection was made/i, (f) => `The connection to ${f} was lost: ${f}'s launcher or network stopped answering.`],
  [/ICE connection failed|^WebRTC failed/i, (f) => `No direct connection to ${f} could be made: a firewall or router may be blocking it.`],
  [/^DataChannel (closed|error)|^PeerConnection reset|^Tunnel (chunk lost|stalled|backlog full)/i, (f) => `The connection to ${f} was lost.`],
  [
    /^Signaling disconnected/i,
    (f) => `The launcher lost its connection to the friends service before the connection to ${f} was made. Try again once it is back.`,
  ],
  [/^Host proxy failed/i, (f) => `Your world could not be opened to ${f}. Invite ${f} again.`],
  [/setRemoteDescription|SDP|webrtc-answer JSON/i, (f) => `The invite from ${f} could not be read. Ask ${f} to invite you again.`],
];

// The player's reason that joining `friend`'s world failed: the tunnel's own
// failures in words, anything else as `reasonText` has it.
export function joinReason(e: unknown, friend: string): string {
  const text = errorText(e);
  const name = friend.trim() || "your friend";
  for (const [pattern, words] of JOIN_REASONS) if (pattern.test(text)) return words(name);
  return reasonText(e);
}
