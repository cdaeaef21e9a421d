import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ModCatalog, type CatalogDeps } from "./catalog";
import { Lookup } from "./lookup";
import { RETRY_DELAYS_MS, ResultPager } from "./resultPager";

const PAGE = 30;
const hit = (i: number) => ({ project_id: `p${i}`, slug: `mod-${i}`, title: `Mod ${i}` });

// A catalogue of `total` mods whose search pages answer per offset: a status
// from `fail`, "network" for a failed connection, or the hits.
function searchCatalogue(total: number) {
  const fail = new Map<number, number | "network">();
  const offsets: number[] = [];
  const deps: CatalogDeps = {
    fetch: async (url) => {
      const q = new URL(url).searchParams;
      const offset = Number(q.get("offset"));
      offsets.push(offset);
      const f = fail.get(offset);
      if (f === "network") throw new TypeError("Failed to fetch");
      if (f) return { ok: false, status: f, json: async () => ({}) };
      const hits = Array.from({ length: Math.max(0, Math.min(PAGE, total - offset)) }, (_, k) => hit(offset + k));
      return { ok: true, status: 200, json: async () => ({ hits, total_hits: total }) };
    },
    apiBase: () => "https://api.modrinth.com",
    siteBase: () => "https://modrinth.com",
  };
  const cat = new ModCatalog(deps);
  const fetchPage = (offset: number) => cat.searchMods({ query: "x", limit: PAGE, offset });
  return { fail, offsets, fetchPage, asked: (offset: number) => offsets.filter((o) => o === offset).length };
}

// The browser asks for more after every change while the end of the list is
// in view, as the component's effect does after each render.
function scrolledToEnd(pager: ResultPager) {
  pager.subscribe(() => pager.wantMore());
  return pager;
}

describe("the result list with a failing page", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks for a failing next page a few times with growing pauses, then waits for Retry", async () => {
    const c = searchCatalogue(100);
    c.fail.set(PAGE, 500);
    const pager = scrolledToEnd(new ResultPager());
    pager.search(c.fetchPage, 200);
    await vi.advanceTimersByTimeAsync(200);
    expect(pager.getSnapshot().results).toHaveLength(PAGE);
    expect(c.asked(PAGE)).toBe(1);
    expect(pager.getSnapshot()).toMatchObject({ error: "The service answered HTTP 500", retryInMs: RETRY_DELAYS_MS[0], loadingMore: false });

    // Each pause is longer than the one before; no request comes early.
    for (const [i, delay] of RETRY_DELAYS_MS.entries()) {
      await vi.advanceTimersByTimeAsync(delay - 1);
      pager.wantMore();
      expect(c.asked(PAGE)).toBe(1 + i);
      await vi.advanceTimersByTimeAsync(1);
      expect(c.asked(PAGE)).toBe(2 + i);
    }
    expect(pager.getSnapshot()).toMatchObject({ error: "The service answered HTTP 500", retryInMs: null, results: { length: PAGE } });
    // Scrolling or waiting asks for nothing more.
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    for (let i = 0; i < 20; i++) pager.wantMore();
    expect(c.asked(PAGE)).toBe(1 + RETRY_DELAYS_MS.length);
    expect(c.offsets.length).toBe(2 + RETRY_DELAYS_MS.length);

    // Retry asks at once, and with the catalogue back the list goes on.
    pager.retry();
    expect(pager.getSnapshot()).toMatchObject({ loadingMore: true, error: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(c.asked(PAGE)).toBe(2 + RETRY_DELAYS_MS.length);
    expect(pager.getSnapshot().retryInMs).toBe(RETRY_DELAYS_MS[0]);
    c.fail.delete(PAGE);
    pager.retry();
    await vi.advanceTimersByTimeAsync(0);
    const s = pager.getSnapshot();
    expect(s.error).toBeNull();
    // The next page came on its own once the failed one was in.
    expect(s.results.map((h) => h.slug)).toEqual(Array.from({ length: 100 }, (_, i) => `mod-${i}`));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(c.offsets.filter((o) => o > 90)).toEqual([]);
  });

  it("shows a failed first page as a failure, not as an empty result, and retries it from the start", async () => {
    const c = searchCatalogue(5);
    c.fail.set(0, "network");
    const pager = scrolledToEnd(new ResultPager());
    pager.search(c.fetchPage, 0);
    await vi.advanceTimersByTimeAsync(0);
    expect(pager.getSnapshot()).toMatchObject({ results: [], loading: false, error: "No connection" });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(c.asked(0)).toBe(1 + RETRY_DELAYS_MS.length);
    c.fail.clear();
    pager.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(pager.getSnapshot()).toMatchObject({ results: { length: 5 }, total: 5, error: null });
    expect(c.offsets.at(-1)).toBe(0);
  });

  it("drops a pending retry when the search changes", async () => {
    const c = searchCatalogue(100);
    c.fail.set(PAGE, 503);
    const pager = scrolledToEnd(new ResultPager());
    pager.search(c.fetchPage, 0);
    await vi.advanceTimersByTimeAsync(0);
    expect(pager.getSnapshot().retryInMs).not.toBeNull();
    const other = searchCatalogue(3);
    pager.search(other.fetchPage, 0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(c.asked(PAGE)).toBe(1);
    expect(pager.getSnapshot()).toMatchObject({ results: { length: 3 }, total: 3, error: null });
    pager.dispose();
  });

  it("ends the list at an empty page, whatever total the catalogue claims", async () => {
    const c = searchCatalogue(40);
    const fetchPage = async (offset: number) => ({ ...(await c.fetchPage(offset)), total_hits: 1000 });
    const pager = scrolledToEnd(new ResultPager());
    pager.search(fetchPage, 0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(pager.getSnapshot()).toMatchObject({ results: { length: 40 }, total: 40, error: null });
    expect(c.offsets).toEqual([0, 30, 40]);
  });
});

describe("a catalogue lookup a screen waits for", () => {
  it("shows why it failed, asks again on retry, and ignores a late reply for an earlier start", async () => {
    let fail = true;
    let calls = 0;
    const cat = new ModCatalog({
      fetch: async () => {
        calls++;
        return fail ? { ok: false, status: 503, json: async () => ({}) } : { ok: true, status: 200, json: async () => ({ id: "1", slug: "sodium", title: "Sodium" }) };
      },
      apiBase: () => "https://api.modrinth.com",
      siteBase: () => "https://modrinth.com",
    });
    const lookup = new Lookup<string>();
    lookup.start(async () => (await cat.getProject("sodium")).slug);
    await vi.waitFor(() => expect(lookup.getSnapshot()).toEqual({ status: "failed", reason: "The service answered HTTP 503" }));
    fail = false;
    lookup.retry();
    expect(lookup.getSnapshot()).toEqual({ status: "loading" });
    await vi.waitFor(() => expect(lookup.getSnapshot()).toEqual({ status: "ready", value: "sodium" }));
    expect(calls).toBe(2);
    // Retry only retries a failure.
    lookup.retry();
    expect(calls).toBe(2);

    let release: (v: string) => void = () => {};
    lookup.start(() => new Promise<string>((r) => (release = r)));
    lookup.start(async () => "iris");
    await vi.waitFor(() => expect(lookup.getSnapshot()).toEqual({ status: "ready", value: "iris" }));
    release("late");
    await Promise.resolve();
    expect(lookup.getSnapshot()).toEqual({ status: "ready", value: "iris" });
  });
});
