import { describe, expect, it } from "vitest";
import { NativeBridge, type WindowMetadata } from "../bridge/core";
import { FakeTransport } from "../bridge/testing";
import { toMediaSrc } from "../bridge/assets";
import { BASE_RATE, BOOST_RATE, FIRST_FRAME_STEP_S, boostStep } from "./defaultVideos";
import { playElement } from "./VideoProvider";
import {
  NativeVideo,
  NativeVideoSlot,
  RATE_INTERVAL_MS,
  nativeVideoAvailable,
  nativeVideoSrc,
  type NativeVideoEvents,
} from "./nativeVideo";

const tick = () => new Promise((r) => setTimeout(r, 0));

// A clock and timers the test moves by hand.
function manualTime() {
  let now = 1000;
  let seq = 0;
  const due = new Map<number, { at: number; fn: () => void }>();
  return {
    now: () => now,
    timers: {
      setTimeout: (fn: () => void, ms: number) => {
        due.set(++seq, { at: now + ms, fn });
        return seq;
      },
      clearTimeout: (h: unknown) => void due.delete(h as number),
    },
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const next = [...due.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
        if (!next) break;
        due.delete(next[0]);
        now = Math.max(now, next[1].at);
        next[1].fn();
      }
      now = end;
    },
  };
}

// A native side with the video player: every command answered, the three
// events deliverable to the page's listeners.
function native(opts: { drawing?: WindowMetadata["drawing"]; refuse?: "open" | "listen" } = {}) {
  const t = new FakeTransport();
  const listeners = new Map<string, [number, number]>();
  t.handlers.set("plugin:event|listen", (a) => {
    if (opts.refuse === "listen") throw new Error("command plugin:event|listen not found");
    const pair: [number, number] = [listeners.size + 1, a.handler as number];
    listeners.set(a.event as string, pair);
    return pair[0];
  });
  const state = { pauseAt: 0 };
  for (const op of ["open", "play", "seek", "rate", "show", "close"]) {
    t.handlers.set(`plugin:video|${op}`, () => {
      if (opts.refuse === "open") throw new Error(`command plugin:video|${op} not found`);
      return null;
    });
  }
  t.handlers.set("plugin:video|pause", () => ({ time: state.pauseAt }));
  const bridge = new NativeBridge(Promise.resolve(t), { currentWindow: { label: "main" }, drawing: opts.drawing ?? "software" });
  // The video commands as given, before the bridge's own await.
  const sent: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd.startsWith("plugin:video|")) sent.push({ cmd, args });
    return invoke<T>(cmd, args);
  };
  const time = manualTime();
  return {
    t,
    bridge,
    state,
    time,
    listeners,
    open: (src: string, events: NativeVideoEvents = {}) => new NativeVideo(src, events, { bridge, timers: time.timers, now: time.now }),
    slot: (events: NativeVideoEvents) => new NativeVideoSlot(events, { bridge, timers: time.timers, now: time.now }),
    fire(name: string, payload: unknown) {
      const pair = listeners.get(name);
      if (!pair) throw new Error(`nobody listens to ${name}`);
      t.fireEvent(name, payload, [pair]);
    },
    // The video commands as [op, args without the id].
    video: (id?: string) =>
      sent
        .filter((c) => id === undefined || c.args.id === id)
        .map((c) => {
          const { id: _id, ...rest } = c.args;
          return [c.cmd.slice("plugin:video|".length), rest] as [string, Record<string, unknown>];
        }),
  };
}

function recorder() {
  const seen: string[] = [];
  const events: NativeVideoEvents = {
    onLoadedData: () => seen.push("loadeddata"),
    onCanPlay: () => seen.push("canplay"),
    onCanPlayThrough: () => seen.push("canplaythrough"),
    onPlaying: () => seen.push("playing"),
    onError: (m) => seen.push(`error:${m}`),
    onUnavailable: () => seen.push("unavailable"),
  };
  return { seen, events };
}

describe("NativeVideo commands", () => {
  it("listens once for the window's video events, opens, then sends each command with its id in the order given", async () => {
    const n = native();
    const v = n.open("/videos/Default.mp4");
    // Given before the open went out: they wait for it.
    expect(playElement(v)).toBeUndefined();
    v.show(true, 420);
    await tick();
    expect(n.t.named("plugin:event|listen").map((c) => [c.args.event, c.args.target])).toEqual([
      ["video://loaded", { kind: "Window", label: "main" }],
      ["video://playing", { kind: "Window", label: "main" }],
      ["video://error", { kind: "Window", label: "main" }],
    ]);
    expect(new Set(n.t.calls.filter((c) => c.cmd.startsWith("plugin:video|")).map((c) => c.args.id))).toEqual(new Set([v.id]));
    expect(n.t.calls.filter((c) => c.cmd.startsWith("plugin:video|")).map((c) => c.cmd)).toEqual(n.video().map(([op]) => `plugin:video|${op}`));
    v.currentTime = 3;
    v.show(true, 420); // unchanged: nothing to send
    v.show(false, 900);
    n.state.pauseAt = 3.25;
    v.pause();
    await tick();
    expect(v.paused).toBe(true);
    expect(v.currentTime).toBe(3.25);
    v.load();
    v.load();
    expect(n.video()).toEqual([
      ["open", { src: "/videos/Default.mp4" }],
      ["play", { rate: 1 }],
      ["show", { visible: true, fadeMs: 420 }],
      ["seek", { time: 3 }],
      ["show", { visible: false, fadeMs: 900 }],
      ["pause", {}],
      ["close", {}],
    ]);

    // Released: empty like a <video> without a source, and silent.
    expect([v.currentSrc, v.readyState, v.paused, Number.isNaN(v.duration)]).toEqual(["", 0, true, true]);
    await expect(v.play()).rejects.toThrow();
    v.currentTime = 1;
    v.pause();
    v.show(true, 1);
    await tick();
    expect(n.video()).toHaveLength(7);

    // A second video uses the same listeners and its own id.
    const w = n.open("asset://localhost/%2Fhome%2Fu%2Fa.mp4");
    await tick();
    expect(w.id).not.toBe(v.id);
    expect(n.t.named("plugin:event|listen")).toHaveLength(3);
    expect(n.video(w.id)).toEqual([["open", { src: "asset://localhost/%2Fhome%2Fu%2Fa.mp4" }]]);
  });

  it("closed before it was opened, it never opens", async () => {
    const n = native();
    const v = n.open("/videos/Default.mp4");
    v.load();
    await tick();
    expect(n.video()).toEqual([]);
  });

  it("keeps a seek made while a pause's reply is on its way", async () => {
    const n = native();
    const v = n.open("/videos/Default.mp4");
    void v.play();
    await tick();
    n.state.pauseAt = 3;
    v.pause();
    v.currentTime = 7;
    await tick();
    expect(v.currentTime).toBe(7);
  });
});

describe("NativeVideo events", () => {
  it("maps loaded, playing and error to the <video> callbacks of the video they name", async () => {
    const n = native();
    const a = recorder();
    const b = recorder();
    const va = n.open("/videos/A.mp4", a.events);
    const vb = n.open("/videos/B.mp4", b.events);
    await tick();
    expect([va.readyState, Number.isNaN(va.duration)]).toEqual([0, true]);

    n.fire("video://loaded", { id: va.id, duration: 12.5, width: 768, height: 432 });
    expect(a.seen).toEqual(["loadeddata", "canplay", "canplaythrough"]);
    expect([va.readyState, va.duration]).toEqual([4, 12.5]);
    expect(vb.readyState).toBe(0);

    void va.play();
    n.fire("video://playing", { id: va.id, time: 2 });
    n.fire("video://error", { id: vb.id, message: "cannot decode" });
    n.fire("video://error", { id: "someone-else", message: "x" });
    n.fire("video://loaded", { duration: 1 });
    expect(a.seen.slice(3)).toEqual(["playing"]);
    expect(b.seen).toEqual(["error:cannot decode"]);

    // A closed video hears nothing more.
    vb.load();
    n.fire("video://loaded", { id: vb.id, duration: 3, width: 1, height: 1 });
    expect(b.seen).toHaveLength(1);
  });

  it("stops the loaded callbacks once one of them released the video", async () => {
    const n = native();
    const seen: string[] = [];
    const v: NativeVideo = n.open("/videos/A.mp4", {
      onLoadedData: () => {
        seen.push("loadeddata");
        v.load();
      },
      onCanPlay: () => seen.push("canplay"),
    });
    await tick();
    n.fire("video://loaded", { id: v.id, duration: 4, width: 1, height: 1 });
    expect(seen).toEqual(["loadeddata"]);
  });
});

describe("NativeVideo position", () => {
  it("estimates the position from the last one told, the time since and the rate, looping", async () => {
    const n = native();
    const v = n.open("/videos/A.mp4");
    await tick();
    n.fire("video://loaded", { id: v.id, duration: 10, width: 1, height: 1 });
    void v.play();
    n.time.advance(500);
    // Not moving until the native side says it plays.
    expect(v.currentTime).toBe(0);
    n.fire("video://playing", { id: v.id, time: 2 });
    const steps: [string, () => void, number][] = [
      ["1.5 s at 1", () => n.time.advance(1500), 3.5],
      ["rate 2, then 1 s", () => ((v.playbackRate = 2), n.time.advance(1000)), 5.5],
      ["5 s at 2 wraps past the end", () => n.time.advance(5000), 5.5],
      ["paused", () => v.pause(), 5.5],
      ["time passes while paused", () => n.time.advance(3000), 5.5],
      ["seek", () => (v.currentTime = 8), 8],
    ];
    for (const [what, step, expected] of steps) {
      step();
      expect(v.currentTime, what).toBeCloseTo(expected, 6);
    }
  });
});

describe("NativeVideo rate", () => {
  async function playing() {
    const n = native();
    const v = n.open("/videos/A.mp4");
    await tick();
    void v.play();
    n.fire("video://playing", { id: v.id, time: 0 });
    const rates = () => n.video().filter(([op]) => op === "rate").map(([, a]) => a.rate as number);
    return { n, v, rates };
  }

  it("sends nothing for a rate set every frame that does not move", async () => {
    const { n, v, rates } = await playing();
    for (let i = 0; i < 60; i++) {
      v.playbackRate = BASE_RATE;
      n.time.advance(16);
    }
    expect(rates()).toEqual([]);
  });

  it("sends one command for a change, and carries a change made while paused in the next play", async () => {
    const { n, v, rates } = await playing();
    v.playbackRate = 1.5;
    v.playbackRate = 1.5;
    n.time.advance(0);
    expect(rates()).toEqual([1.5]);
    expect(v.playbackRate).toBe(1.5);
    v.pause();
    v.playbackRate = 2;
    n.time.advance(1000);
    expect(rates()).toEqual([1.5]);
    void v.play();
    expect(n.video().at(-1)).toEqual(["play", { rate: 2 }]);
  });

  it("follows the boost's glide up and back with far fewer commands than frames, at most one a frame, ending on the target", async () => {
    const { n, v, rates } = await playing();
    for (const [frameMs, target] of [
      [16, BOOST_RATE],
      [16, BASE_RATE],
      [7, BOOST_RATE],
      [50, BASE_RATE],
    ] as const) {
      const sentBefore = n.video().length;
      let rate = v.playbackRate;
      let frames = 0;
      let dt = FIRST_FRAME_STEP_S;
      const sendsPerFrame: number[] = [];
      for (;;) {
        const next = boostStep(rate, target, dt);
        rate = next.rate;
        v.playbackRate = rate;
        const before = n.video().length;
        n.time.advance(frameMs);
        sendsPerFrame.push(n.video().length - before);
        frames++;
        dt = frameMs / 1000;
        if (next.done) break;
      }
      n.time.advance(RATE_INTERVAL_MS);
      const sent = n.video().slice(sentBefore).filter(([op]) => op === "rate");
      expect(sent.length).toBeGreaterThan(0);
      expect(Math.max(...sendsPerFrame)).toBeLessThanOrEqual(1);
      expect(sent.length).toBeLessThanOrEqual(Math.ceil((frames * frameMs) / RATE_INTERVAL_MS) + 1);
      if (frameMs < RATE_INTERVAL_MS / 2) expect(sent.length).toBeLessThan(frames / 2);
      expect(rates().at(-1)).toBe(target);
    }
  });
});

describe("falling back to <video>", () => {
  it.each(["open", "listen"] as const)("a refused %s makes the video unavailable once and stops native videos on that bridge", async (refuse) => {
    const n = native({ refuse });
    expect(nativeVideoAvailable(n.bridge)).toBe(true);
    const r = recorder();
    const v = n.open("/videos/A.mp4", r.events);
    v.play().catch(() => {});
    await tick();
    await tick();
    expect(r.seen).toEqual(["unavailable"]);
    expect(nativeVideoAvailable(n.bridge)).toBe(false);
    v.load();
    v.show(true, 1);
    await tick();
    expect(n.video().map(([op]) => op)).toEqual(refuse === "open" ? ["open", "play"] : []);
    // Another bridge (a new page) asks again.
    expect(nativeVideoAvailable(native().bridge)).toBe(true);
  });

  it.each([
    ["software", true, true],
    ["gpu", true, false],
    [undefined, true, false],
    ["software", false, false],
  ] as const)("drawing %s, bridge connected %s: native %s", (drawing, connected, expected) => {
    const bridge = new NativeBridge(connected ? Promise.resolve(new FakeTransport()) : null, { currentWindow: { label: "main" }, drawing });
    expect(nativeVideoAvailable(bridge)).toBe(expected);
  });

  // Sources as the layer gives them to its video, through toMediaSrc.
  it.each([
    ["/videos/Default.mp4", true],
    ["/home/u/.local/share/app/backgrounds/mine.mp4", true],
    ["asset://localhost/%2Fhome%2Fu%2Fclip%20one.webm", true],
    ["http://127.0.0.1:8080/v.mp4", false],
    ["https://cdn.example/v.mp4", false],
  ])("source %s goes to the native player: %s", (raw, expected) => {
    expect(nativeVideoSrc(toMediaSrc(raw, "video") ?? raw)).toBe(expected);
  });

  it.each(["blob:app://localhost/1f2e", "data:video/mp4;base64,AAAA", "asset://elsewhere/%2Fv.mp4", "/home/u/v.mp4", "videos/a.mp4", ""])(
    "a <video> keeps %j",
    (src) => expect(nativeVideoSrc(src)).toBe(false),
  );
});

describe("NativeVideoSlot", () => {
  it("opens for its source, shows and hides with the slot, reopens for a new source and closes when done", async () => {
    const n = native();
    const first = recorder();
    const slot = n.slot(first.events);
    const a = slot.sync("/videos/A.mp4", false, 900);
    expect(slot.sync("/videos/A.mp4", false, 900)).toBe(a);
    slot.sync("/videos/A.mp4", true, 420);
    await tick();
    expect(n.video(a.id)).toEqual([
      ["open", { src: "/videos/A.mp4" }],
      ["show", { visible: false, fadeMs: 900 }],
      ["show", { visible: true, fadeMs: 420 }],
    ]);

    // Each render brings new callbacks; the events reach the latest.
    const second = recorder();
    slot.events = second.events;
    n.fire("video://loaded", { id: a.id, duration: 5, width: 1, height: 1 });
    expect([first.seen, second.seen]).toEqual([[], ["loadeddata", "canplay", "canplaythrough"]]);

    const b = slot.sync("/videos/B.mp4", false, 900);
    await tick();
    expect(b.id).not.toBe(a.id);
    expect(n.video().slice(3).map(([op, args], i) => [op, i === 0 ? undefined : args.src])).toEqual([
      ["close", undefined],
      ["open", "/videos/B.mp4"],
      ["show", undefined],
    ]);
    expect(n.video(a.id).at(-1)?.[0]).toBe("close");

    // Released by the layer while the slot keeps its source: it stays closed.
    b.load();
    expect(slot.sync("/videos/B.mp4", true, 900)).toBe(b);
    slot.dispose();
    await tick();
    expect(n.video(b.id).map(([op]) => op)).toEqual(["open", "show", "close"]);
  });
});
