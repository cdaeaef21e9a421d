import { describe, expect, it, vi } from "vitest";
import type { ManifestVersion } from "./manifest";
import { entranceMs, gridList, nextAnimated, scrollbar, searchVersions, staggerOf, visibleRows } from "./pickerLogic";
import { TileArtCache } from "./tileArtCache";

const v = (id: string, type = "release"): ManifestVersion => ({ id, type, releaseTime: "" });
const VERSIONS = [v("25w14craftmine", "snapshot"), v("1.21.5"), v("25w02a", "snapshot"), v("1.21.4"), v("b1.7.3", "old_beta")];
const META = new Map([
  ["25w14craftmine", { title: "Craftmine", type: "april_fools", image_url: "" }],
  ["1.21.4", { title: "The Garden Awakens", type: "release", image_url: "" }],
]);

describe("version picker rules", () => {
  it("puts the selected version first in either grid", () => {
    expect(gridList(VERSIONS, "snapshot", "1.21.4").map((x) => x.id)).toEqual(["1.21.4", "25w14craftmine", "25w02a"]);
    expect(gridList(VERSIONS, "release", "gone").map((x) => x.id)).toEqual(["1.21.5", "1.21.4"]);
  });

  it.each([
    ["aprilscherz", ["25w14craftmine"]],
    ["april snapshot", ["25w14craftmine"]],
    ["Garden’s", []],
    ["  GARDEN   awakens ", ["1.21.4"]],
    ["1.21", ["1.21.5", "1.21.4"]],
    ["b1.7", []],
    ["", []],
  ])("search %j", (q, ids) => expect(searchVersions(VERSIONS, META, q).map((x) => x.id)).toEqual(ids));

  it("searches a typographic apostrophe away", () => {
    const meta = new Map([["1.21.5", { title: "Bobs Update", type: "release", image_url: "" }]]);
    expect(searchVersions(VERSIONS, meta, "Bob’s").map((x) => x.id)).toEqual(["1.21.5"]);
  });

  it("renders only the rows near the view", () => {
    expect(visibleRows(250, 0, 400)).toMatchObject({ rows: 84, first: 0, last: 8, padTop: 0, padBottom: 75 * 114 });
    expect(visibleRows(250, 114 * 40, 400)).toMatchObject({ first: 36, last: 48 });
    expect([0, 2, 3, 17, 40].map(staggerOf)).toEqual([0, 0, 1, 5, 5]);
    expect([0, 3, 4, 100].map(entranceMs)).toEqual([255, 300, 345, 525]);
  });

  it("animates only results that arrive after the first ones, and lets dropped ones leave", () => {
    const first = nextAnimated([], [v("a"), v("b")]);
    expect(first.items.map((i) => i.entering)).toEqual([false, false]);
    const narrowed = nextAnimated(first.items, [v("a")]);
    expect(narrowed.dropped).toEqual(["b"]);
    expect(narrowed.items.map((i) => [i.version.id, i.leaving])).toEqual([["a", false], ["b", true]]);
    const widened = nextAnimated(narrowed.items, [v("a"), v("b"), v("c")]);
    expect(widened.returned).toEqual(["b"]);
    expect(widened.items.map((i) => [i.version.id, i.entering, i.leaving])).toEqual([
      ["a", false, false],
      ["b", false, false],
      ["c", true, false],
    ]);
  });

  it("sizes the scrollbar thumb", () => {
    expect(scrollbar(0, 400, 401)).toMatchObject({ visible: false });
    expect(scrollbar(0, 400, 10_000)).toEqual({ visible: true, height: 56, top: 0 });
    expect(scrollbar(9600, 400, 10_000).top).toBeCloseTo(344);
  });
});

describe("tile artwork cache", () => {
  it("runs four fetches at a time, shares a URL's fetch and drops pictures that arrive after a clear", async () => {
    const pending: ((b64: string) => void)[] = [];
    const revoked: string[] = [];
    let made = 0;
    const cache = new TileArtCache({
      fetchTile: vi.fn(() => new Promise<string>((r) => pending.push(r))),
      createUrl: () => `blob:${++made}`,
      revokeUrl: (u) => revoked.push(u),
    });
    const urls = ["u1", "u2", "u3", "u4", "u5"];
    const results = urls.map((u) => cache.request(u));
    const shared = cache.request("u1");
    await Promise.resolve();
    expect(pending).toHaveLength(4);
    pending[0](btoa("jpeg"));
    expect(await results[0]).toBe("blob:1");
    expect(await shared).toBe("blob:1");
    await vi.waitFor(() => expect(pending).toHaveLength(5), { timeout: 10000 });
    cache.clear();
    expect(revoked).toEqual(["blob:1"]);
    pending[1](btoa("late"));
    expect(await results[1]).toBeNull();
    expect(revoked).toEqual(["blob:1", "blob:2"]);
    expect(await cache.request("")).toBeNull();
  });
});

describe("interface-mod support", () => {
  it("takes the trimmed, lower-cased versions and skips blanks", async () => {
    const { kevoUiVersionSet } = await import("./kevoUiSupport");
    expect([...kevoUiVersionSet([{ version: " QV-1.2 " }, { version: "" }, { v: 1 }, null, { version: 3 }])]).toEqual(["qv-1.2"]);
    expect(kevoUiVersionSet("no").size).toBe(0);
  });

  it("asks for the list again after a failure, and keeps a list it got", async () => {
    vi.resetModules();
    const { loadKevoUiSupport } = await import("./kevoUiSupport");
    const replies: (() => Promise<unknown>)[] = [() => Promise.reject("KevoUI versions HTTP 503 Service Unavailable"), async () => ({ versions: [{ version: "1.21.1" }] })];
    let calls = 0;
    const call = (() => replies[calls++]()) as unknown as Parameters<typeof loadKevoUiSupport>[0];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect((await loadKevoUiSupport(call)).size).toBe(0);
    expect([...(await loadKevoUiSupport(call))]).toEqual(["1.21.1"]);
    expect([...(await loadKevoUiSupport(call))]).toEqual(["1.21.1"]);
    expect(calls).toBe(2);
    warn.mockRestore();
  });
});
