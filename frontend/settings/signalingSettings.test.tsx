// The "Friends / Signaling" section over the real social services (a fake
// native side and socket underneath): what Save & Reconnect stores and dials,
// and what the credential field shows.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { renderToString } from "react-dom/server";
import { closePage, fakePage, type FakePage } from "../social/testkit";
import { socialSignalingControls as controls } from "../social/settingsControls";
import { connectSignaling, setSignalingIdentity } from "../social/socket/socket";
import { getTurnOverride } from "../social/features/ice";
import { LOCAL_KEYS } from "../lib/storage";
import { saveAndReconnect, storeTurnOverride } from "./signalingControls";
import { SignalingSettings } from "./panel/SignalingSettings";

const SECRET = "s3cret-turn";
// The native side's protected form: nothing of the clear text shows in it.
const seal = (clear: string) => `sealed:${[...clear].map((c) => c.charCodeAt(0).toString(16)).join("")}`;
const unseal = (stored: string) =>
  stored.startsWith("sealed:") ? (stored.slice(7).match(/../g) ?? []).map((h) => String.fromCharCode(parseInt(h, 16))).join("") : stored;

let page: FakePage;
let written: string[];
beforeEach(() => {
  page = fakePage();
  page.answers.set("protect_turn_credential", (a) => seal(String(a.credential)));
  page.answers.set("reveal_turn_credential", (a) => unseal(String(a.stored)));
  // Every value ever written to local storage, not only what is left at the end.
  written = [];
  const setItem = page.local.setItem.bind(page.local);
  page.local.setItem = (k, v) => {
    written.push(`${k}=${v}`);
    setItem(k, v);
  };
});
afterEach(closePage);

// Signed in on an open socket to the configured server.
async function connected(): Promise<void> {
  setSignalingIdentity("Steve");
  page.socket().open();
  await page.settle();
}

const turn = (credential: string) => ({ url: " turn:relay.test:3478 ", username: "dev", credential });

describe("Save & Reconnect", () => {
  it("seals the credential, never writes it in clear, and reconnects to the new server, which gets the login", async () => {
    await connected();
    const first = page.socket();
    await controls.turnCredentialReady();

    expect(saveAndReconnect(controls, "  ws://127.0.0.1:7000/  ", turn(SECRET))).toEqual({
      url: "ws://127.0.0.1:7000/",
      status: "Reconnecting to ws://127.0.0.1:7000/…",
    });
    await page.settle();

    expect(page.named("protect_turn_credential")).toEqual([{ credential: SECRET }]);
    expect(page.local.getItem(LOCAL_KEYS.turnCredential)).toBe(seal(SECRET));
    expect(page.local.getItem(LOCAL_KEYS.turnUrl)).toBe("turn:relay.test:3478");
    expect(page.local.getItem(LOCAL_KEYS.turnUsername)).toBe("dev");
    expect(page.local.getItem(LOCAL_KEYS.serverUrl)).toBe("ws://127.0.0.1:7000/");
    expect(written.filter((w) => w.includes(SECRET))).toEqual([]);
    // The next peer connection uses the credential in clear, from memory.
    expect(getTurnOverride()).toEqual({ urls: "turn:relay.test:3478", username: "dev", credential: SECRET });

    // The old socket is dropped, a new one dials the new server and logs in there.
    expect(first.closedByClient).toBe(true);
    expect(page.sockets.map((s) => s.url)).toEqual(["wss://signal.test", "ws://127.0.0.1:7000/"]);
    page.socket().open();
    await page.settle();
    expect(page.socket().kinds()).toContain("login");
  });

  it("with a URL that cannot be dialled keeps the text, reports why and changes nothing", async () => {
    await connected();
    expect(saveAndReconnect(controls, "localhost:7000", turn(SECRET))).toEqual({
      url: "localhost:7000",
      status: "The signaling server URL must start with ws:// or wss://",
    });
    await page.settle();
    expect(page.sockets).toHaveLength(1);
    expect(page.local.getItem(LOCAL_KEYS.serverUrl)).toBeNull();
    expect(page.named("protect_turn_credential")).toEqual([]);
  });

  it("with an empty field drops the typed address and dials the default, storing nothing, so a moved default is followed", async () => {
    page.local.setItem(LOCAL_KEYS.serverUrl, "ws://127.0.0.1:7000/");
    connectSignaling(false);
    expect(saveAndReconnect(controls, "   ", null)).toEqual({ url: "", status: "Reconnecting to wss://signal.test…" });
    expect(page.sockets.map((s) => s.url)).toEqual(["ws://127.0.0.1:7000/", "wss://signal.test"]);
    expect(page.sockets[0].closedByClient).toBe(true);
    expect(page.local.getItem(LOCAL_KEYS.serverUrl)).toBeNull();
    page.deps.endpoints = () => ({ signaling_url: "wss://moved.test", stun_urls: [] });
    connectSignaling(true);
    expect(page.socket().url).toBe("wss://moved.test");
  });

  it("before the stored credential has been read, leaves the TURN override as it is", async () => {
    page.local.setItem(LOCAL_KEYS.turnCredential, seal(SECRET));
    saveAndReconnect(controls, "ws://127.0.0.1:7000/", null);
    await page.settle();
    expect(page.local.getItem(LOCAL_KEYS.turnCredential)).toBe(seal(SECRET));
    expect(page.named("protect_turn_credential")).toEqual([]);
    expect(page.socket().url).toBe("ws://127.0.0.1:7000/");
  });

  it("an error thrown at once by the reconnect becomes the status", () => {
    const failing = { ...controls, reconnectSignaling: () => { throw new Error("bad URL"); } };
    expect(saveAndReconnect(failing, "ws://x", null)).toEqual({ url: "ws://x", status: "bad URL" });
  });
});

describe("the stored TURN credential", () => {
  // Dropping the earlier sealed form would leave the next start with a TURN
  // URL and no credential, which the web view refuses with every connection.
  it("stays in memory only when the native side cannot seal it, and the earlier sealed form stays stored", async () => {
    page.local.setItem(LOCAL_KEYS.turnCredential, seal("older"));
    page.answers.set("protect_turn_credential", () => {
      throw "no keyring";
    });
    storeTurnOverride(controls, turn(SECRET));
    await page.settle();
    expect(page.local.getItem(LOCAL_KEYS.turnCredential)).toBe(seal("older"));
    expect(written.filter((w) => w.includes(SECRET))).toEqual([]);
    expect(controls.getTurnCredential()).toBe(SECRET);
    // Emptying the field still removes it.
    storeTurnOverride(controls, turn(""));
    await page.settle();
    expect(page.local.getItem(LOCAL_KEYS.turnCredential)).toBeNull();
  });

  it("is the last one typed, whatever order the sealing replies and the first read come back in", async () => {
    page.local.setItem(LOCAL_KEYS.turnCredential, seal("stored"));
    const pending: { args: Record<string, unknown>; answer: (v: string) => void }[] = [];
    const deferred = (args: Record<string, unknown>) => new Promise<string>((answer) => pending.push({ args, answer }));
    page.answers.set("reveal_turn_credential", deferred);
    page.answers.set("protect_turn_credential", deferred);

    const read = controls.turnCredentialReady();
    storeTurnOverride(controls, turn("a"));
    storeTurnOverride(controls, turn("ab"));
    await page.settle();
    expect(pending.map((p) => p.args)).toEqual([{ stored: seal("stored") }, { credential: "a" }, { credential: "ab" }]);
    // Newest first: the sealing of "ab", then the stale one of "a", then the first read.
    pending[2].answer(seal("ab"));
    pending[1].answer(seal("a"));
    pending[0].answer("stored");
    await read;
    await page.settle();
    expect(page.local.getItem(LOCAL_KEYS.turnCredential)).toBe(seal("ab"));
    expect(controls.getTurnCredential()).toBe("ab");
  });
});

describe("the section", () => {
  const render = () => renderToString(<SignalingSettings controls={controls} />);
  const field = (html: string, label: string) => html.match(new RegExp(`<input[^>]*aria-label="${label}"[^>]*>`))?.[0] ?? "";

  it("never shows the sealed form: the credential field is locked and empty until it has been read, then shows it in clear", async () => {
    page.local.setItem(LOCAL_KEYS.developerMode, "1");
    page.local.setItem(LOCAL_KEYS.turnUrl, "turn:relay.test:3478");
    page.local.setItem(LOCAL_KEYS.turnCredential, seal(SECRET));

    const before = render();
    expect(before).not.toContain(seal(SECRET));
    expect(field(before, "TURN Credential")).toMatch(/disabled=""/);
    expect(field(before, "TURN Credential")).toMatch(/value=""/);
    expect(field(before, "TURN Server URL")).toContain('value="turn:relay.test:3478"');

    await controls.turnCredentialReady();
    const after = render();
    expect(after).not.toContain(seal(SECRET));
    expect(field(after, "TURN Credential")).toContain(`value="${SECRET}"`);
    expect(field(after, "TURN Credential")).toContain('type="password"');
  });

  // Showing the default as the field's text would store it with the next
  // Save & Reconnect and freeze the profile on it.
  it("the URL field holds only a typed address; empty, it shows the default as its placeholder", () => {
    page.local.setItem(LOCAL_KEYS.developerMode, "1");
    const empty = field(render(), "Signaling Server URL");
    expect(empty).toContain('placeholder="wss://signal.test"');
    expect(empty).toContain('value=""');
    page.local.setItem(LOCAL_KEYS.serverUrl, "ws://127.0.0.1:7000/");
    expect(field(render(), "Signaling Server URL")).toContain('value="ws://127.0.0.1:7000/"');
  });

  it("without developer mode shows only the switch", () => {
    const html = render();
    expect(html).toContain("Developer mode");
    expect(html).not.toContain("TURN Server URL");
    expect(html).not.toContain("Save &amp; Reconnect");
  });
});
