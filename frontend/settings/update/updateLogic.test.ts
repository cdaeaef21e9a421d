import { describe, expect, it } from "vitest";
import { DownloadProgress, UpdateChecker, cardClass, parseReleaseNotes, type Channel } from "./updateLogic";

describe("release notes", () => {
  it.each<[string, string | null, unknown]>([
    ["empty", "  \n ", null],
    ["plain text", "  Faster starts  ", { short_description: "Faster starts" }],
    ["a JSON array counts as text", "[1,2]", { short_description: "[1,2]" }],
    ["a JSON number counts as text", "42", { short_description: "42" }],
    ["an object with nothing usable", '{"short_description":"  ","x":1}', null],
    [
      "cards: invalid ones dropped, texts trimmed",
      JSON.stringify({
        short_description: " Hi ",
        whats_new_cards: [
          { title: " A ", description: " one " },
          { title: "B" },
          "C",
          { title: "D", description: "four" },
        ],
      }),
      { short_description: "Hi", whats_new_cards: [{ title: "A", description: "one" }, { title: "D", description: "four" }] },
    ],
  ])("%s", (_, text, expected) => {
    expect(parseReleaseNotes(text)).toEqual(expected);
  });
});

describe("stable download progress", () => {
  it("reports 25 % after half of a 1000-byte download and never more than 99 before Finished", () => {
    const p = new DownloadProgress();
    expect(p.next({ event: "Started", data: { contentLength: 1000 } })).toEqual([{ phase: "downloading", percent: 0 }]);
    expect(p.next({ event: "Progress", data: { chunkLength: 500 } })).toEqual([{ phase: "downloading", percent: 25 }]);
    expect(p.next({ event: "Progress", data: { chunkLength: 500 } })).toEqual([{ phase: "downloading", percent: 50 }]);
    let last = 0;
    for (let i = 0; i < 200; i++) {
      const [r] = p.next({ event: "Progress", data: { chunkLength: 997 } });
      last = r.phase === "downloading" ? (r.percent ?? -1) : -1;
      expect(last).toBeLessThanOrEqual(99);
    }
    expect(p.next({ event: "Finished" })).toEqual([{ phase: "downloading", percent: 100 }, { phase: "installing" }]);
  });

  it("exactly the announced length ends at 50 %; an unknown length has no percentage", () => {
    const p = new DownloadProgress();
    p.next({ event: "Started", data: { contentLength: 400 } });
    expect(p.next({ event: "Progress", data: { chunkLength: 400 } })).toEqual([{ phase: "downloading", percent: 50 }]);
    expect(p.next({ event: "Started", data: { contentLength: 0 } })).toEqual([{ phase: "downloading", percent: null }]);
    expect(p.next({ event: "Progress", data: { chunkLength: 10 } })).toEqual([{ phase: "downloading", percent: null }]);
  });
});

describe("update checks", () => {
  it("drops a superseded answer: the stable check that answers last cannot overwrite the beta result", async () => {
    const waiting: Record<Channel, (v: { version: string } | null) => void> = {} as never;
    const checker = new UpdateChecker((ch) => new Promise((r) => (waiting[ch] = r)));
    const stable = checker.check("stable");
    const beta = checker.check("beta");
    waiting.beta({ version: "2.0.0-beta.1" });
    waiting.stable({ version: "1.9.0" });
    expect(await beta).toMatchObject({ channel: "beta", update: { version: "2.0.0-beta.1" } });
    expect(await stable).toBeNull();
  });

  it("a failing check is no update; invalidate() makes a running check stale", async () => {
    const failing = new UpdateChecker(async () => {
      throw "offline";
    });
    expect(await failing.check("beta")).toMatchObject({ update: null });
    let answer!: (v: { version: string; body: string }) => void;
    const checker = new UpdateChecker(() => new Promise((r) => (answer = r)));
    const running = checker.check("stable");
    checker.invalidate();
    answer({ version: "1.0.1", body: "x" });
    expect(await running).toBeNull();
  });
});

describe("card classes", () => {
  it("names the entering and leaving card by direction, and the shown one without a transition", () => {
    expect([0, 1, 2].map((i) => cardClass(i, 1, { from: 0, to: 1, direction: "right" }))).toEqual(["wnc--exit-left", "wnc--enter-right", ""]);
    expect([0, 1].map((i) => cardClass(i, 0, { from: 1, to: 0, direction: "left" }))).toEqual(["wnc--enter-left", "wnc--exit-right"]);
    expect([0, 1].map((i) => cardClass(i, 1, null))).toEqual(["", "wnc--active"]);
  });
});
