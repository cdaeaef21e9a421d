import { describe, expect, it } from "vitest";
import {
  DownloadProgress,
  UpdateChecker,
  cardClass,
  installUpdate,
  lookUpWhatsNew,
  parseReleaseNotes,
  type Channel,
  type InstallProgress,
  type InstallSteps,
  type UpdateInfo,
} from "./updateLogic";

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
  // Feeds the chunks and returns the percentage after each one.
  const run = (length: number | null, chunks: number[]) => {
    const p = new DownloadProgress();
    const started = p.next({ event: "Started", data: { contentLength: length } });
    const seen = chunks.map((c) => {
      const [r] = p.next({ event: "Progress", data: { chunkLength: c } });
      return r.phase === "downloading" ? r.percent : "installing";
    });
    return { started, seen, finished: p.next({ event: "Finished" }) };
  };

  it.each<[string, number | null, number[], (number | null)[]]>([
    ["exactly the announced length ends at 100", 400, [400], [100]],
    ["halves", 1000, [500, 500], [50, 100]],
    ["rounds down so 100 means every byte", 1000, [999, 1], [99, 100]],
    ["a longer body than announced stays at 100", 10, [8, 8, 8], [80, 100, 100]],
    ["an empty chunk counts nothing", 10, [0, 5], [0, 50]],
    ["an unknown length has no percentage", null, [10], [null]],
    ["a zero length is unknown", 0, [10], [null]],
  ])("%s", (_, length, chunks, expected) => {
    const { started, seen, finished } = run(length, chunks);
    expect(started).toEqual([{ phase: "downloading", percent: length ? 0 : null }]);
    expect(seen).toEqual(expected);
    expect(finished).toEqual([{ phase: "downloading", percent: 100 }]);
  });

  it("follows the real fraction over many chunks of a large download, never going back", () => {
    const length = 7 * 1024 * 1024 + 3;
    const chunk = 65536;
    const chunks = Array.from({ length: Math.ceil(length / chunk) }, (_, i) => Math.min(chunk, length - i * chunk));
    const { seen } = run(length, chunks);
    let sum = 0;
    seen.forEach((percent, i) => {
      sum += chunks[i];
      expect(percent).toBe(Math.floor((sum / length) * 100));
      if (i > 0) expect(percent as number).toBeGreaterThanOrEqual(seen[i - 1] as number);
    });
    expect(seen.at(-1)).toBe(100);
    expect(seen.filter((p) => p === 100)).toHaveLength(1);
  });
});

describe("installing an update", () => {
  const steps = (over: Partial<InstallSteps> = {}) => {
    const calls: string[] = [];
    const progress: InstallProgress[] = [];
    const s: InstallSteps = {
      installBeta: async () => calls.push("installBeta"),
      check: async () => (calls.push("check"), null),
      download: async (onEvent, rid) => {
        calls.push(`download ${rid}`);
        onEvent({ event: "Started", data: { contentLength: 4 } });
        onEvent({ event: "Progress", data: { chunkLength: 4 } });
        onEvent({ event: "Finished" });
        return 9;
      },
      install: async (u, b) => calls.push(`install ${u} ${b}`),
      restart: async () => calls.push("restart"),
      progress: (p) => progress.push(p),
      drawn: async () => void calls.push(`drawn ${JSON.stringify(progress.at(-1))}`),
      ...over,
    };
    return { s, calls, progress };
  };
  const update = (rid?: number): UpdateInfo => ({ version: "0.2.0", body: null, notes: null, ...(rid === undefined ? {} : { rid }) });

  it.each([
    ["ends at 99 % (a body shorter than announced)", [396], 99],
    ["never says how far it got (no length)", null, null],
    ["ends at 100 % with its last chunk", [400], 100],
  ] as const)("a download that %s shows a full bar for a frame before installing", async (_name, chunks, last) => {
    const order: string[] = [];
    const { s } = steps({
      download: async (onEvent) => {
        onEvent({ event: "Started", data: { contentLength: chunks ? 400 : null } });
        for (const c of chunks ?? [396]) onEvent({ event: "Progress", data: { chunkLength: c } });
        order.push(`last chunk ${JSON.stringify(last)}`);
        onEvent({ event: "Finished" });
        return 9;
      },
      progress: (p) => void order.push(p.phase === "downloading" ? `${p.percent}` : p.phase),
      drawn: async () => void order.push("drawn"),
      install: async () => void order.push("install"),
    });
    await installUpdate(false, update(3), s);
    expect(order.slice(order.indexOf(`last chunk ${JSON.stringify(last)}`))).toEqual([`last chunk ${JSON.stringify(last)}`, "100", "100", "drawn", "installing", "install"]);
  });

  it("a gone handle whose re-check finds nothing installs nothing and does not restart", async () => {
    const { s, calls } = steps();
    expect(await installUpdate(false, update(), s)).toBe("nothing");
    expect(calls).toEqual(["check"]);
    const noRid = steps({ check: async () => ({}) });
    expect(await installUpdate(false, update(), noRid.s)).toBe("nothing");
    expect(noRid.calls).not.toContain("restart");
  });

  it("a gone handle found again by the re-check is downloaded, installed, then the program restarts", async () => {
    const { s, calls, progress } = steps({ check: async () => ({ rid: 5 }) });
    expect(await installUpdate(false, update(), s)).toBe("restarted");
    expect(calls).toEqual(["download 5", `drawn ${JSON.stringify({ phase: "downloading", percent: 100 })}`, "install 5 9", "restart"]);
    expect(progress.map((p) => (p.phase === "downloading" ? p.percent : p.phase))).toEqual([null, 0, 100, 100, 100, "installing"]);
  });

  it("the held handle needs no re-check; beta installs through its own command; a failure never restarts", async () => {
    const held = steps();
    expect(await installUpdate(false, update(3), held.s)).toBe("restarted");
    expect(held.calls.filter((c) => !c.startsWith("drawn"))).toEqual(["download 3", "install 3 9", "restart"]);
    const beta = steps();
    expect(await installUpdate(true, update(), beta.s)).toBe("restarted");
    expect(beta.calls).toEqual(["installBeta", "restart"]);
    const failing = steps({
      install: async () => {
        throw "bad signature";
      },
    });
    await expect(installUpdate(false, update(3), failing.s)).rejects.toBe("bad signature");
    expect(failing.calls).not.toContain("restart");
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

describe("what's new lookup", () => {
  const notes = JSON.stringify({ whats_new_cards: [{ title: "A", description: "one" }] });
  it.each<[string, () => Promise<{ version: string; notes?: string | null } | null>, unknown]>([
    ["this build's cards", async () => ({ version: "1.0.0", notes }), { kind: "cards", cards: [{ title: "A", description: "one" }] }],
    ["this build without cards", async () => ({ version: "1.0.0", notes: "Plain text" }), { kind: "empty" }],
    ["another build", async () => ({ version: "1.0.1", notes }), { kind: "other" }],
    ["no manifest", async () => null, { kind: "other" }],
    [
      "the backend unreachable",
      () => Promise.reject("The request to https://api.example/api/update-stable.php failed: Couldn't connect to server"),
      { kind: "failed", notice: "What's new could not be loaded: No connection" },
    ],
    ["the page's own fetch failing", () => Promise.reject(new TypeError("Failed to fetch")), { kind: "failed", notice: "What's new could not be loaded: No connection" }],
    ["a time-out", () => Promise.reject("The request to https://api.example/x failed: Operation timed out after 20000 ms"), { kind: "failed", notice: "What's new could not be loaded: The service did not answer in time" }],
    [
      "a refusal in its own words stays whole",
      () => Promise.reject("Update manifest request failed: 503 Service Unavailable"),
      { kind: "failed", notice: "Update manifest request failed: 503 Service Unavailable" },
    ],
  ])("%s", async (_, fetchManifest, expected) => {
    expect(await lookUpWhatsNew("1.0.0", fetchManifest)).toEqual(expected);
  });
});
