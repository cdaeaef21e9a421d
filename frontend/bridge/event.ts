// Native events: listen, once, emit.
import { getBridge, type NativeBridge } from "./core";

export type EventTarget =
  | { kind: "Any" }
  | { kind: "AnyLabel"; label: string }
  | { kind: "Window"; label: string };

export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

export interface ListenOptions {
  target?: string | EventTarget;
}

export function normaliseTarget(target?: string | EventTarget): EventTarget {
  if (typeof target === "string") return { kind: "AnyLabel", label: target };
  return target ?? { kind: "Any" };
}

export async function listen<T>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions = {},
  bridge: NativeBridge = getBridge(),
): Promise<UnlistenFn> {
  const handlerId = bridge.transformCallback((e) => handler(e as BridgeEvent<T>));
  let eventId: number;
  try {
    eventId = await bridge.invoke<number>("plugin:event|listen", {
      event,
      target: normaliseTarget(options.target),
      handler: handlerId,
    });
  } catch (e) {
    bridge.unregisterCallback(handlerId);
    throw e;
  }
  return () => {
    if (!bridge.hasCallback(handlerId)) return;
    bridge.unregisterCallback(handlerId);
    bridge.invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

export async function once<T>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions = {},
  bridge: NativeBridge = getBridge(),
): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null;
  let fired = false;
  unlisten = await listen<T>(
    event,
    (e) => {
      if (fired) return;
      fired = true;
      unlisten?.();
      handler(e);
    },
    options,
    bridge,
  );
  return unlisten;
}

export async function emit(event: string, payload?: unknown, bridge: NativeBridge = getBridge()): Promise<void> {
  await bridge.invoke("plugin:event|emit", { event, payload });
}

export async function emitTo(
  target: string | EventTarget,
  event: string,
  payload?: unknown,
  bridge: NativeBridge = getBridge(),
): Promise<void> {
  await bridge.invoke("plugin:event|emit_to", { target: normaliseTarget(target), event, payload });
}
