import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { REQUEST_TIMEOUT_MS, RequestTimeoutError, withRequestTimeout } from "./requestTimeout";
import { ModCatalog } from "../mods/catalog";
import { createShareLink, fetchSharedModpack } from "../social/share/shareService";
import { fetchSkinTexture } from "../skins/skinLogic";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

// A server that takes the request and never answers: the stub ignores the
// signal, so only the time-out can end the wait. `signals` are what each
// request was given.
function silentServer() {
  const signals: AbortSignal[] = [];
  const fetch = vi.fn((_url: string, init?: { signal?: AbortSignal | null }) => {
    signals.push(init!.signal!);
    return new Promise<never>(() => {});
  });
  return { fetch, signals };
}

// A server that answers at once but whose body never arrives.
function stalledBody() {
  const never = () => new Promise<never>(() => {});
  return vi.fn(async () => ({ ok: true, status: 200, json: never, text: never, blob: never }));
}

// Lets `p` run for `ms` of fake time and reports how it ended.
async function after<T>(p: Promise<T>, ms: number): Promise<{ value?: T; error?: unknown; pending: boolean }> {
  const out: { value?: T; error?: unknown; pending: boolean } = { pending: true };
  p.then(
    (value) => Object.assign(out, { value, pending: false }),
    (error) => Object.assign(out, { error, pending: false }),
  );
  await vi.advanceTimersByTimeAsync(ms);
  return out;
}

describe("withRequestTimeout", () => {
  it("aborts the request's signal after 30 s and fails with a network-style error, even when the request ignores the signal", async () => {
    const server = silentServer();
    const p = withRequestTimeout((signal) => server.fetch("https://x.test", { signal }));
    expect((await after(p, REQUEST_TIMEOUT_MS - 1)).pending).toBe(true);
    const end = await after(p, 1);
    expect(end.error).toBeInstanceOf(RequestTimeoutError);
    expect(end.error).toBeInstanceOf(TypeError);
    expect(String(end.error)).toBe("TypeError: Request timed out after 30 s");
    expect(server.signals[0].aborted).toBe(true);
    expect(server.signals[0].reason).toBe(end.error);
  });

  it("leaves no timer behind once the request has settled, either way", async () => {
    await expect(withRequestTimeout(async () => "ok")).resolves.toBe("ok");
    await expect(withRequestTimeout(async () => Promise.reject(new Error("refused")))).rejects.toThrow("refused");
    expect(vi.getTimerCount()).toBe(0);
  });
});

// Each module that fetches on its own, against a silent server and against a
// body that never arrives: each ends after 30 s with the text it shows for an
// unreachable server.
describe.each<[string, (fetch: never) => Promise<unknown>, (outcome: { value?: unknown; error?: unknown }) => void]>([
  [
    "the mod catalogue",
    (fetch) => new ModCatalog({ fetch, apiBase: () => "https://api.test", siteBase: () => "https://site.test" }).getProject("sodium"),
    ({ error }) => {
      expect((error as Error).message).toBe("Modrinth-Anfrage fehlgeschlagen (Request timed out after 30 s): https://api.test/v2/project/sodium");
      expect(error).toMatchObject({ name: "CatalogError", status: null });
    },
  ],
  [
    "creating a share link",
    (fetch) => createShareLink({} as never, fetch, "https://share.test"),
    ({ error }) => expect(String(error)).toBe("TypeError: Request timed out after 30 s"),
  ],
  [
    "fetching a shared modpack",
    (fetch) => fetchSharedModpack("abc", fetch, "https://share.test"),
    ({ error }) => expect((error as Error).message).toBe("Request timed out after 30 s"),
  ],
  [
    "the skin texture download",
    (fetch) => fetchSkinTexture("https://textures.test/skin.png", fetch),
    ({ value, error }) => {
      expect(error).toBeUndefined();
      expect(value).toBeNull();
    },
  ],
])("%s", (_, start, check) => {
  it("gives up on a server that never answers", async () => {
    const server = silentServer();
    const p = start(server.fetch as never);
    expect((await after(p, REQUEST_TIMEOUT_MS - 1)).pending).toBe(true);
    const end = await after(p, 1);
    expect(end.pending).toBe(false);
    check(end);
    expect(server.signals).toHaveLength(1);
    expect(server.signals[0].aborted).toBe(true);
  });

  it("gives up on a body that never arrives", async () => {
    const end = await after(start(stalledBody() as never), REQUEST_TIMEOUT_MS);
    expect(end.pending).toBe(false);
    check(end);
  });
});
