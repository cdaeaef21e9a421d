import { describe, expect, it, vi } from "vitest";
import {
  CONNECTION_CUT,
  NO_ANSWER_IN_TIME,
  NO_CONNECTION,
  ServiceStatusError,
  UNREADABLE_REPLY,
  answeredStatus,
  downloadReason,
  joinReason,
  reasonIn,
  reasonText,
  serviceReason,
} from "./errorText";
import { RequestTimeoutError, withRequestTimeout } from "./requestTimeout";

const parseError = (body: string): unknown => {
  try {
    JSON.parse(body);
  } catch (e) {
    return e;
  }
  throw new Error(`${body} parsed`);
};

describe("the player's reason for a failed request", () => {
  it.each([
    // fetch reaching no server, as the engines word it
    ["Chromium's fetch", new TypeError("Failed to fetch"), NO_CONNECTION],
    ["Firefox's fetch", new TypeError("NetworkError when attempting to fetch resource."), NO_CONNECTION],
    ["WebKit's fetch", new TypeError("Load failed"), NO_CONNECTION],
    ["Node's fetch", new TypeError("fetch failed"), NO_CONNECTION],
    // time-outs and aborts
    ["the request time-out", new RequestTimeoutError(30_000), NO_ANSWER_IN_TIME],
    ["an aborted fetch", new DOMException("The user aborted a request.", "AbortError"), NO_ANSWER_IN_TIME],
    ["a signal's time-out", new DOMException("signal timed out", "TimeoutError"), NO_ANSWER_IN_TIME],
    // replies with an error status
    ...[400, 404, 429, 500, 502, 503].map((s) => [`status ${s}`, new ServiceStatusError(`x (${s})`, s), answeredStatus(s)] as const),
    ["a status on any error object", Object.assign(new Error("Modrinth-Anfrage fehlgeschlagen (500): u"), { status: 500 }), answeredStatus(500)],
    ["a status through the cause", new Error("wrapped", { cause: new ServiceStatusError("x", 502) }), answeredStatus(502)],
    ["the network through the cause", new Error("wrapped", { cause: new TypeError("Failed to fetch") }), NO_CONNECTION],
    // bodies that are not JSON, through the parser the program uses
    ...["ok", "<html>Bad gateway</html>", "", "{", '{"a":1,}', "undefined", "\u0000"].map(
      (b) => [`the body ${JSON.stringify(b)}`, parseError(b), UNREADABLE_REPLY] as const,
    ),
    // the native side's request failures, in libcurl's words, inside the
    // command's frame
    ["an unknown host", "Could not load profile: The request to https://api.minecraftservices.com/minecraft/profile failed: Could not resolve host: api.minecraftservices.com", `Could not load profile: ${NO_CONNECTION}`],
    ["a refused connection", "The request to https://h.example/x failed: Failed to connect to h.example port 443 after 0 ms: Connection refused", NO_CONNECTION],
    ["curl's generic connect text", "The request to http://127.0.0.1:1/ failed: Couldn't connect to server", NO_CONNECTION],
    ["an unreachable network", "The request to https://h.example/ failed: Network is unreachable", NO_CONNECTION],
    ["a proxy that is not found", "The request to https://h.example/ failed: Could not resolve proxy: proxy.lan", NO_CONNECTION],
    ["a connect time-out", "The request to https://h.example/ failed: Connection timed out after 10001 milliseconds", NO_ANSWER_IN_TIME],
    ["a transfer time-out", "Could not load profile: The request to https://h.example/ failed: Operation timed out after 30000 milliseconds with 0 bytes received", `Could not load profile: ${NO_ANSWER_IN_TIME}`],
    ["a stalled transfer", "The request to https://h.example/ failed: Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds", NO_ANSWER_IN_TIME],
    ["a frame that only says the network failed", "KevoUI versions network error: The request to https://www.quorvane.example/kevoui/versions/ failed: Failed to connect to www.quorvane.example port 443 after 0 ms: Couldn't connect to server", NO_CONNECTION],
    ["a download's network frame", "Network error: The request to https://cdn.example/v.webm failed: Could not resolve host: cdn.example", NO_CONNECTION],
    ["a network frame over a time-out", "KevoUI versions network error: The request to https://h.example/ failed: Operation timed out after 15000 milliseconds with 0 bytes received", NO_ANSWER_IN_TIME],
    // a connection that broke off mid-reply, in libcurl's words
    ...[
      "Empty reply from server",
      "Server returned nothing (no headers, no data)",
      "Recv failure: Connection reset by peer",
      "Send failure: Broken pipe",
      "Connection reset by peer",
      "Failure when receiving data from the peer",
      "Failed sending data to the peer",
      "transfer closed with 1234 bytes remaining to read",
      "transfer closed with outstanding read data remaining",
      "OpenSSL SSL_read: Connection reset by peer, errno 104",
      "OpenSSL SSL_read: error:0A000126:SSL routines::unexpected eof while reading, errno 0",
      "HTTP/2 stream 1 was not closed cleanly: PROTOCOL_ERROR (err 1)",
      "Connection died, tried 5 times before giving up",
    ].map((curl) => [`the cut-off "${curl}"`, `The request to http://127.0.0.1:41234/xsts/authorize failed: ${curl}`, CONNECTION_CUT] as const),
    ["a cut-off in a command's frame", "Could not activate cape: The request to https://h.example/minecraft/profile/capes/active failed: Empty reply from server", `Could not activate cape: ${CONNECTION_CUT}`],
    ["a network frame over a cut-off", "KevoUI versions network error: The request to https://h.example/ failed: Recv failure: Connection reset by peer", CONNECTION_CUT],
    ["a native status refusal", "KevoUI versions HTTP 503 Service Unavailable", answeredStatus(503)],
    ["a bare native status", "HTTP 404", answeredStatus(404)],
    ["a native text in an Error", new Error("The request to https://h.example/ failed: Could not resolve host: h.example"), NO_CONNECTION],
  ] as const)("%s", (_name, error, reason) => {
    expect(serviceReason(error)).toBe(reason);
    expect(reasonText(error)).toBe(reason);
  });

  it.each([
    ["a refusal in the program's words", "Not signed in"],
    ["a spec'd status text with a body", "Could not set skin (400): {\"error\":\"bad\"}"],
    ["a certificate problem", "The request to https://h.example/ failed: SSL certificate problem: unable to get local issuer certificate"],
    ["a status text that is more than a status", "HTTP 503 for https://cdn.example/a.jar"],
    ["a bug's TypeError", new TypeError("Cannot read properties of undefined (reading 'x')")],
    ["a success status", Object.assign(new Error("Share API error (no link)"), { status: 200 })],
    ["a plain Error", new Error("The shared modpack is not readable.")],
    ["nothing", null],
  ] as const)("%s keeps its own text", (_name, error) => {
    expect(serviceReason(error)).toBeNull();
    expect(reasonText(error)).toBe(error === null ? "null" : typeof error === "string" ? error : error.message);
  });

  it.each([
    ["a bare request's failure", "The request to https://h.example/p failed: Couldn't connect to server", "Could not load profile: No connection"],
    ["a status", new ServiceStatusError("x", 503), "Could not load profile: The service answered HTTP 503"],
    ["a cut-off", "The request to https://h.example/p failed: Empty reply from server", `Could not load profile: ${CONNECTION_CUT}`],
    ["an unreadable reply", parseError("<html>"), "Could not load profile: The service sent an unreadable reply"],
    ["a native text in its own frame", "Could not load profile: The request to https://h.example/p failed: Could not resolve host: h.example", "Could not load profile: No connection"],
    ["a refusal in the program's words", "Not signed in", "Not signed in"],
    ["a status text the command framed", "Could not set skin (400): bad", "Could not set skin (400): bad"],
  ] as const)("in a frame: %s", (_name, error, text) => {
    expect(reasonIn("Could not load profile", error)).toBe(text);
  });

  it("reads a real fetch that reaches no server, and a real time-out of the request", async () => {
    const unreachable = await fetch("http://127.0.0.1:1/").catch((e: unknown) => e);
    expect(reasonText(unreachable)).toBe(NO_CONNECTION);

    vi.useFakeTimers();
    try {
      const timedOut = withRequestTimeout(() => new Promise(() => {}), 1000).catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(1000);
      expect(reasonText(await timedOut)).toBe(NO_ANSWER_IN_TIME);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the player's reason a file download failed", () => {
  // The native downloader's texts, each attempt's failure inside its frame.
  const failed = (last: string) => `Download failed after 3 attempts (/g/quorvane-mods/fab-1-21-1/sodium-1.0.jar): ${last}`;
  const request = (curl: string) => `The request to http://127.0.0.1:41234/data/sodium-1.0.jar failed: ${curl}`;
  it.each([
    ["a host that refuses", failed(`Network error: ${request("Couldn't connect to server")}`), NO_CONNECTION],
    ["a host that is not known", failed(`Network error: ${request("Could not resolve host: cdn.example")}`), NO_CONNECTION],
    ["a host that does not answer", failed(`Network error: ${request("Operation timed out after 600000 milliseconds with 0 bytes received")}`), NO_ANSWER_IN_TIME],
    ["a body cut off", failed(`Download interrupted: ${request("Recv failure: Connection reset by peer")}`), CONNECTION_CUT],
    ...[403, 404, 429, 500, 502, 503].map(
      (s) => [`status ${s}`, failed(`HTTP ${s} Some Phrase for http://127.0.0.1:41234/data/sodium-1.0.jar`), answeredStatus(s)] as const,
    ),
    ["a status without a known phrase", failed("HTTP 599 <unknown status code> for https://cdn.example/a.jar"), answeredStatus(599)],
    ["an Error", new Error(failed(`Network error: ${request("Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server")}`)), NO_CONNECTION],
    // not the service's fault
    ["a file that failed its check", "Downloaded file failed its SHA-1 integrity check twice: /g/quorvane-mods/p/a.jar", null],
    ["a name that is no file name", "not a plain file name", null],
    ["a folder that cannot be written", failed("Permission denied (os error 13)"), null],
    ["an empty body", failed("Server returned an empty file for http://127.0.0.1:41234/data/a.jar"), null],
    ["a certificate problem", failed(`Network error: ${request("SSL certificate problem: unable to get local issuer certificate")}`), null],
  ] as const)("%s", (_name, error, reason) => {
    expect(downloadReason(error)).toBe(reason);
  });
});

describe("the player's reason a join failed", () => {
  // The texts the tunnel and the invite steps fail with, as they reach the accept.
  it.each([
    ["DataChannel open timed out after 45000ms | ice=new conn=new dc=null iceQ=0 ws=OPEN", "No connection to Alice could be made in time. Check your network or firewall, and ask Alice to invite you again."],
    ["DataChannel open timed out after 45000ms | ice=checking conn=connecting dc=connecting iceQ=3 ws=CLOSED", "No connection to Alice could be made in time. Check your network or firewall, and ask Alice to invite you again."],
    ["Failed to send webrtc-answer — signaling ws=CLOSED", "The launcher is not connected to the friends service. Try again once it is back."],
    ["Not signed in — cannot use friends signaling without a Minecraft account", "The launcher is not connected to the friends service. Try again once it is back."],
    ["ICE connection failed — check NAT/TURN settings", "No direct connection to Alice could be made: a firewall or router may be blocking it."],
    ["WebRTC failed", "No direct connection to Alice could be made: a firewall or router may be blocking it."],
    ["WebRTC failed after the connection was made", "The connection to Alice was lost: Alice's launcher or network stopped answering."],
    ["ICE connection failed after the connection was made", "The connection to Alice was lost: Alice's launcher or network stopped answering."],
    ["DataChannel closed", "The connection to Alice was lost."],
    ["DataChannel error", "The connection to Alice was lost."],
    ["Signaling disconnected", "The launcher lost its connection to the friends service before the connection to Alice was made. Try again once it is back."],
    ["Host proxy failed: connect ECONNREFUSED 127.0.0.1:25565", "Your world could not be opened to Alice. Invite Alice again."],
    ["Tunnel stalled (guest): the friend's connection took no data for 30 s", "The connection to Alice was lost."],
    ["setRemoteDescription failed: Failed to parse SessionDescription. m=application", "The invite from Alice could not be read. Ask Alice to invite you again."],
    ["Remote offer SDP missing/invalid (bytes=0, type=offer)", "The invite from Alice could not be read. Ask Alice to invite you again."],
  ])("%s", (text, words) => {
    expect(joinReason(new Error(text), " Alice ")).toBe(words);
  });

  it("keeps texts that are words already, and reads a request's failure as other screens do", () => {
    const own = "No pending invite from Alice — ask them to invite again";
    expect(joinReason(new Error(own), "Alice")).toBe(own);
    expect(joinReason(new TypeError("Failed to fetch"), "Alice")).toBe(NO_CONNECTION);
    expect(joinReason(new Error("DataChannel open timed out after 45000ms"), "")).toMatch(/^No connection to your friend could be made/);
  });
});
