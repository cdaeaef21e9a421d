import { describe, expect, it } from "vitest";
import { LOCAL_KEYS } from "../lib/storage";
import {
  LiveEta,
  formatEta,
  initialEstimate,
  isDownloadMessage,
  launchEtaPrior,
  launchProfileKey,
  p80,
  readEtaStore,
  recordLaunchDuration,
} from "./launchEta";
import { memoryStorage } from "../lib/testing/memoryStorage";

describe("launch profile key", () => {
  const pack = { id: "pack1", performance_enabled: false };
  it.each([
    ["vanilla version", launchProfileKey(" 1.21.4 ", null, true), "1.21.4|vanilla"],
    ["no version", launchProfileKey("  ", pack, false), "unknown|vanilla"],
    ["a version that carries no mods", launchProfileKey("b1.7", pack, false, [{ slug: "x" }]), "b1.7|vanilla"],
    [
      "enabled mods sorted, disabled left out",
      launchProfileKey("1.21", pack, true, [{ slug: "sodium" }, { slug: "iris", enabled: false }, { slug: "appleskin" }]),
      "1.21|pack1|0|appleskin,sodium",
    ],
    ["performance on", launchProfileKey("1.21", { id: "pack1", performance_enabled: true }, true, []), "1.21|pack1|1|"],
  ])("%s", (_name, key, expected) => expect(key).toBe(expected));

  it("does not depend on the order mods were added", () => {
    const a = launchProfileKey("1.21", pack, true, [{ slug: "b" }, { slug: "a" }]);
    const b = launchProfileKey("1.21", pack, true, [{ slug: "a" }, { slug: "b" }]);
    expect(a).toBe(b);
  });
});

describe("download messages", () => {
  it.each([
    ["Downloading Minecraft 1.21.jar...", true],
    ["Extracting Java 21 JRE...", true],
    ["Fetching Java 21 download URL...", true],
    ["Preparing mods…", true],
    ["Downloading assets (already cached)", false],
    ["Downloading Fabric Loader libraries...", false],
    ["Loading asset index...", false],
  ])("%s -> %s", (message, expected) => expect(isDownloadMessage(message)).toBe(expected));
});

describe("prior and recording", () => {
  it("starts a first launch at 45 s, at 80 s while mods install", () => {
    const storage = memoryStorage();
    const prior = launchEtaPrior("k", {}, storage);
    expect(initialEstimate(prior)).toBe(45);
    expect(initialEstimate(launchEtaPrior("k", { expectDownload: true }, storage))).toBe(80);
    // Only exactly true counts.
    expect(launchEtaPrior("k", { expectDownload: "yes" }, storage).expectDownload).toBe(false);
  });

  it("uses the nearest-rank 80th percentile of warm and download samples", () => {
    expect([1, 2, 3, 4, 5, 6].map((n) => p80(Array.from({ length: n }, (_, i) => i)))).toEqual([0, 1, 2, 3, 3, 4]);
    const storage = memoryStorage();
    for (const s of [30, 32, 40, 35, 31]) recordLaunchDuration("k", s, false, storage, 1);
    recordLaunchDuration("k", 100, false, storage, 2);
    const prior = launchEtaPrior("k", {}, storage);
    expect(prior.priorSeconds).toBeCloseTo(59);
    expect(prior.downloadPriorSeconds).toBeCloseTo(1.15 * 100 + 8);
  });

  it("files 95 s without a download as a download sample and ignores samples out of range", () => {
    const storage = memoryStorage();
    recordLaunchDuration("k", 95, false, storage, 5);
    recordLaunchDuration("k", 2, false, storage, 6);
    recordLaunchDuration("k", 3000, true, storage, 7);
    recordLaunchDuration("k", Number.NaN, false, storage, 8);
    expect(readEtaStore(storage)).toEqual({ k: { warm: [], downloads: [95], updatedAt: 5 } });
  });

  it("keeps six samples per list and forty profiles, dropping the oldest", () => {
    const storage = memoryStorage();
    for (let i = 0; i < 7; i++) recordLaunchDuration("k", 10 + i, false, storage, 1000 + i);
    expect(readEtaStore(storage).k.warm).toEqual([11, 12, 13, 14, 15, 16]);
    for (let i = 0; i < 40; i++) recordLaunchDuration(`p${i}`, 20, false, storage, 2000 + i);
    const store = readEtaStore(storage);
    expect(Object.keys(store)).toHaveLength(40);
    expect(store.k).toBeUndefined(); // the least recently updated
    expect(store.p39).toBeDefined();
  });

  it("treats unreadable stored values as no samples", () => {
    const storage = memoryStorage({ [LOCAL_KEYS.launchEta]: "[1,2]" });
    expect(readEtaStore(storage)).toEqual({});
    storage.setItem(LOCAL_KEYS.launchEta, JSON.stringify({ k: { warm: ["x", 1, 50], downloads: "no" } }));
    expect(launchEtaPrior("k", {}, storage).priorSeconds).toBeCloseTo(1.4 * 50 + 10);
  });
});

describe("live estimate", () => {
  const prior = { priorSeconds: 45, downloadPriorSeconds: null, expectDownload: false };

  it("counts down while progress moves and grows 1.12 s per second while it stalls", () => {
    const eta = new LiveEta();
    eta.start(() => prior);
    let t = 10_000;
    eta.update(0.2, "Loading", t);
    for (let i = 0; i < 4; i++) eta.update(0.2, "Loading", (t += 250)); // 1 s, not yet stalled
    expect(eta.remaining).toBeCloseTo(44);
    for (let i = 0; i < 8; i++) eta.update(0.2, "Loading", (t += 250)); // 1.0 .. 3.0 s since the anchor
    // 0.5 s more counting down (up to 1.5 s), then 1.5 s stalled
    expect(eta.remaining).toBeCloseTo(44 - 0.5 + 1.5 * 1.12);
  });

  it("grows 1.25 s per second with downloads, raised to the download prior, capped at 3600", () => {
    const eta = new LiveEta();
    eta.start(() => prior);
    let t = 1000;
    eta.update(0.1, "Downloading Minecraft 1.21.jar...", t);
    expect(eta.remaining).toBe(80);
    eta.remaining = 3599.9;
    for (let i = 0; i < 12; i++) eta.update(0.1, "Downloading x", (t += 250));
    expect(eta.remaining).toBe(3600);
  });

  it("restarts the rate after progress falls by more than 0.03 and resets at 0.98", () => {
    const eta = new LiveEta();
    eta.start(() => prior);
    let t = 1000;
    eta.update(0.3, "a", t);
    eta.update(0.5, "a", (t += 1000));
    eta.update(0.6, "a", (t += 1000)); // second rate sample: projection (0.4 / 0.1) * 1.4 = 5.6 -> 6, below remaining
    const before = eta.remaining;
    eta.update(0.4, "a", (t += 200)); // fell by 0.2: new anchor
    eta.update(0.41, "a", (t += 1000)); // 0.01 in 1 s: one sample only, no projection yet
    expect(eta.remaining).toBeLessThan(before);
    eta.update(0.42, "a", (t += 1000)); // second sample: (0.58 / 0.01) * 1.4 = 81.2
    expect(eta.remaining).toBeGreaterThan(before);
    eta.update(0.98, "a", (t += 16));
    expect(eta.remaining).toBe(0);
  });

  it.each([
    [45, "45 seconds..."],
    [60, "1 min..."],
    [61, "1 min 1 second..."],
    [0, "0 seconds..."],
    [125.4, "2 min 5 seconds..."],
  ])("formats %s as %s", (s, text) => expect(formatEta(s)).toBe(text));
});
