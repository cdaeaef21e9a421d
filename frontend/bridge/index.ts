export { invoke, transformCallback, getBridge, setBridge, NativeBridge, BRIDGE_UNAVAILABLE } from "./core";
export type { InvokeOptions, WindowMetadata } from "./core";
export { listen, once, emit, emitTo, normaliseTarget } from "./event";
export type { BridgeEvent, EventCallback, EventTarget, UnlistenFn } from "./event";
export { Channel } from "./channel";
export { convertFileSrc, toMediaSrc, isEmbeddedPath, EMBEDDED_PREFIXES } from "./assets";
export { AppWindow, getCurrentWindow, installDragRegions, DRAG_REGION_ATTRIBUTE } from "./window";
export type { NativeTransport } from "./transport";
