import { describe, expect, it } from "vitest";
import { BRIDGE_UNAVAILABLE, NativeBridge, firstCallbackId } from "./core";
import { listen, once, emit, emitTo } from "./event";
import { Channel } from "./channel";
import { convertFileSrc, toMediaSrc } from "./assets";
import { AppWindow, getCurrentWindow, installDragRegions, DRAG_REGION_ATTRIBUTE } from "./window";
import { connectQtTransport } from "./transport";
import { FakeTransport } from "./testing";

function setup() {
  const t = new FakeTransport();
  const bridge = new NativeBridge(Promise.resolve(t), { currentWindow: { label: "main" } });
  return { t, bridge };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("invoke", () => {
  it("sends the JSON arguments and resolves with the reply, rejects with the native text", async () => {
    const { t, bridge } = setup();
    t.handlers.set("get_settings", () => ({ ram_gb: 4 }));
    t.handlers.set("save_settings", () => {
      throw new Error("disk full");
    });
    await expect(bridge.invoke("get_settings")).resolves.toEqual({ ram_gb: 4 });
    await expect(bridge.invoke("save_settings", { settings: { a: 1 } })).rejects.toBe("disk full");
    expect(t.named("save_settings")[0].args).toEqual({ settings: { a: 1 } });
  });

  it("matches replies to calls whatever their order, and a reply of nothing is null", async () => {
    const { t, bridge } = setup();
    const a = bridge.invoke("a");
    const b = bridge.invoke("b");
    await tick();
    const [ca, cb] = t.calls;
    t.reply(cb.id, true, "");
    t.reply(ca.id, true, '"first"');
    await expect(a).resolves.toBe("first");
    await expect(b).resolves.toBeNull();
  });

  it("rejects every call when the page runs outside the program", async () => {
    const bridge = new NativeBridge(null);
    expect(bridge.available).toBe(false);
    await expect(bridge.invoke("get_settings")).rejects.toBe(BRIDGE_UNAVAILABLE);
    await expect(listen("x", () => {}, {}, bridge)).rejects.toBe(BRIDGE_UNAVAILABLE);
    expect(connectQtTransport({})).toBeNull();
  });
});

describe("a reloaded page", () => {
  it("runs none of its callbacks for the listeners the old document left with the native side", async () => {
    // The old document listened for a mod request, then the page reloaded.
    const old = new FakeTransport();
    old.handlers.set("plugin:event|listen", () => 5);
    await listen("mod-reject-world-invite", () => {}, {}, new NativeBridge(Promise.resolve(old), null));
    const staleHandler = old.named("plugin:event|listen")[0].args.handler as number;
    // The new document listens for something else; the native side still
    // delivers the old document's event to the old pair.
    const t = new FakeTransport();
    t.handlers.set("plugin:event|listen", () => 6);
    const got: unknown[] = [];
    await listen("default-videos:progress", (e) => got.push(e), {}, new NativeBridge(Promise.resolve(t), null));
    t.fireEvent("mod-reject-world-invite", {}, [[5, staleHandler]]);
    expect(got).toEqual([]);
  });

  it("starts its ids somewhere in a range the native side's whole numbers hold", () => {
    expect(firstCallbackId(() => 0)).toBe(1);
    expect(firstCallbackId(() => 0.999999999)).toBeLessThanOrEqual(2 ** 30);
    expect(firstCallbackId(() => 0.5)).toBe(2 ** 29 + 1);
  });
});

describe("events", () => {
  it("listen registers a callback and the given target; unlisten stops delivery once", async () => {
    const { t, bridge } = setup();
    t.handlers.set("plugin:event|listen", () => 41);
    t.handlers.set("plugin:event|unlisten", () => null);
    const got: unknown[] = [];
    const off = await listen<string>("share-deeplink", (e) => got.push(e), {}, bridge);
    const { args } = t.named("plugin:event|listen")[0];
    expect(args).toMatchObject({ event: "share-deeplink", target: { kind: "Any" } });
    t.fireEvent("share-deeplink", "quorvane://share/abc", [[41, args.handler as number]]);
    expect(got).toEqual([{ event: "share-deeplink", id: 41, payload: "quorvane://share/abc" }]);

    off();
    off();
    t.fireEvent("share-deeplink", "again", [[41, args.handler as number]]);
    expect(got).toHaveLength(1);
    await tick();
    expect(t.named("plugin:event|unlisten").map((c) => c.args)).toEqual([{ event: "share-deeplink", eventId: 41 }]);
  });

  it("targets: text becomes AnyLabel, objects pass unchanged", async () => {
    const { t, bridge } = setup();
    t.handlers.set("plugin:event|listen", () => 1);
    t.handlers.set("plugin:event|emit_to", () => null);
    await listen("e", () => {}, { target: "main" }, bridge);
    await listen("e", () => {}, { target: { kind: "Window", label: "main" } }, bridge);
    await emitTo("main", "e", 1, bridge);
    expect(t.named("plugin:event|listen").map((c) => c.args.target)).toEqual([
      { kind: "AnyLabel", label: "main" },
      { kind: "Window", label: "main" },
    ]);
    expect(t.named("plugin:event|emit_to")[0].args).toEqual({ target: { kind: "AnyLabel", label: "main" }, event: "e", payload: 1 });
  });

  it("once unlistens before its handler runs the first time", async () => {
    const { t, bridge } = setup();
    t.handlers.set("plugin:event|listen", () => 7);
    t.handlers.set("plugin:event|unlisten", () => null);
    const seen: number[] = [];
    await once<number>("x", (e) => seen.push(e.payload), {}, bridge);
    const handler = t.named("plugin:event|listen")[0].args.handler as number;
    t.fireEvent("x", 1, [[7, handler]]);
    t.fireEvent("x", 2, [[7, handler]]);
    expect(seen).toEqual([1]);
    await tick();
    expect(t.named("plugin:event|unlisten")).toHaveLength(1);
  });

  it("a failed listen releases its callback", async () => {
    const { t, bridge } = setup();
    t.handlers.set("plugin:event|listen", () => {
      throw new Error("Command plugin:event|listen not allowed by ACL");
    });
    await expect(listen("x", () => {}, {}, bridge)).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(bridge.hasCallback(t.calls[0].args.handler as number)).toBe(false);
  });

  it("emit sends the event and its payload", async () => {
    const { t, bridge } = setup();
    t.handlers.set("plugin:event|emit", () => null);
    await emit("tunnel-bytes-to-minecraft", { data: "AAEC" }, bridge);
    expect(t.named("plugin:event|emit")[0].args).toEqual({ event: "tunnel-bytes-to-minecraft", payload: { data: "AAEC" } });
  });
});

describe("channel", () => {
  it("hands messages over in index order and releases on the end marker", async () => {
    const { t, bridge } = setup();
    await tick();
    const got: string[] = [];
    const ch = new Channel<string>((m) => got.push(m), bridge);
    expect(JSON.stringify({ onEvent: ch })).toBe(`{"onEvent":"__CHANNEL__:${ch.id}"}`);
    t.fireCallback(ch.id, { index: 2, message: "c" });
    t.fireCallback(ch.id, { index: 0, message: "a" });
    expect(got).toEqual(["a"]);
    t.fireCallback(ch.id, { index: 1, message: "b" });
    expect(got).toEqual(["a", "b", "c"]);
    expect(bridge.hasCallback(ch.id)).toBe(true);
    t.fireCallback(ch.id, { index: 3, end: true });
    expect(bridge.hasCallback(ch.id)).toBe(false);
  });

  it("an early end marker waits for the messages before it", async () => {
    const { t, bridge } = setup();
    await tick();
    const got: number[] = [];
    const ch = new Channel<number>((m) => got.push(m), bridge);
    t.fireCallback(ch.id, { index: 1, end: true });
    expect(bridge.hasCallback(ch.id)).toBe(true);
    t.fireCallback(ch.id, { index: 0, message: 10 });
    expect(got).toEqual([10]);
    expect(bridge.hasCallback(ch.id)).toBe(false);
  });
});

describe("asset URLs", () => {
  it("converts native paths, keeps embedded paths and URLs", () => {
    expect(convertFileSrc("/home/u/.minecraft/kevo/bg 1.mp4")).toBe(
      "asset://localhost/%2Fhome%2Fu%2F.minecraft%2Fkevo%2Fbg%201.mp4",
    );
    const cases: [string | null, "video" | "image", string | null][] = [
      ["", "video", null],
      [null, "image", null],
      ["https://cdn.example/x.png", "image", "https://cdn.example/x.png"],
      ["asset://localhost/%2Fx", "video", "asset://localhost/%2Fx"],
      ["data:image/png;base64,AA", "image", "data:image/png;base64,AA"],
      ["/videos/Default.mp4", "video", "/videos/Default.mp4"],
      ["/assets/logo.png", "image", "/assets/logo.png"],
      // Native absolute paths also start with "/": they must be converted.
      ["/home/u/Videos/a.mp4", "video", "asset://localhost/%2Fhome%2Fu%2FVideos%2Fa.mp4"],
      ["/videosx/a.mp4", "video", "asset://localhost/%2Fvideosx%2Fa.mp4"],
    ];
    for (const [src, kind, want] of cases) expect(toMediaSrc(src, kind), String(src)).toBe(want);
  });

  it("a failed conversion falls back to the text for videos and to none for images", () => {
    const failing = () => {
      throw new Error("no");
    };
    expect(toMediaSrc("/home/u/a.mp4", "video", failing)).toBe("/home/u/a.mp4");
    expect(toMediaSrc("/home/u/a.png", "image", failing)).toBeNull();
  });
});

describe("window", () => {
  it("addresses its label and maps focus and blur to true and false", async () => {
    const { t, bridge } = setup();
    let next = 1;
    t.handlers.set("plugin:event|listen", () => next++);
    t.handlers.set("plugin:event|unlisten", () => null);
    t.handlers.set("plugin:window|is_minimized", () => false);
    const win = getCurrentWindow(bridge);
    expect(win.label).toBe("main");
    await expect(win.isMinimized()).resolves.toBe(false);
    expect(t.named("plugin:window|is_minimized")[0].args).toEqual({ label: "main" });

    const seen: boolean[] = [];
    const off = await win.onFocusChanged((e) => seen.push(e.payload));
    const listens = t.named("plugin:event|listen");
    expect(listens.map((c) => [c.args.event, c.args.target])).toEqual([
      ["window://focus", { kind: "Window", label: "main" }],
      ["window://blur", { kind: "Window", label: "main" }],
    ]);
    t.fireEvent("window://blur", null, [[2, listens[1].args.handler as number]]);
    t.fireEvent("window://focus", null, [[1, listens[0].args.handler as number]]);
    expect(seen).toEqual([false, true]);
    off();
    await tick();
    expect(t.named("plugin:event|unlisten")).toHaveLength(2);
  });

  it("a press on a drag region drags, a double click toggles maximise", () => {
    const calls: string[] = [];
    const fake = {
      startDragging: () => (calls.push("drag"), Promise.resolve()),
      toggleMaximizeFromTitleBar: () => (calls.push("toggle"), Promise.resolve()),
    } as unknown as AppWindow;
    let onDown: ((e: MouseEvent) => void) | null = null;
    const doc = {
      addEventListener: (_: string, fn: (e: MouseEvent) => void) => (onDown = fn),
      removeEventListener: () => (onDown = null),
    } as unknown as Document;
    class El {
      constructor(private readonly drag: boolean) {}
      closest(sel: string) {
        return sel === `[${DRAG_REGION_ATTRIBUTE}]` && this.drag ? this : null;
      }
    }
    const off = installDragRegions(doc, () => fake);
    const press = (drag: boolean, detail: number, button = 0) =>
      onDown!({ button, detail, target: new El(drag), preventDefault() {} } as unknown as MouseEvent);
    press(true, 1);
    press(true, 2);
    press(false, 1);
    press(true, 1, 2);
    expect(calls).toEqual(["drag", "toggle"]);
    off();
    expect(onDown).toBeNull();
  });
});
