// The wire between the page and the native shell: one web-channel object
// with `invoke(id, cmd, argsJson)` and the signals `reply` and `event`.

export interface NativeTransport {
  invoke(id: number, cmd: string, argsJson: string): void;
  onReply(fn: (id: number, ok: boolean, json: string) => void): void;
  // `listenersJson`: a JSON array of [eventId, handlerId] pairs to call.
  onEvent(fn: (name: string, payloadJson: string, listenersJson: string) => void): void;
  // Messages for one callback id (channels); optional on the native side.
  onCallback?(fn: (handlerId: number, payloadJson: string) => void): void;
}

interface QtSignal<A extends unknown[]> {
  connect(fn: (...args: A) => void): void;
}
interface QtBridgeObject {
  invoke(id: number, cmd: string, argsJson: string): void;
  reply: QtSignal<[number, boolean, string]>;
  event: QtSignal<[string, string, string]>;
  callback?: QtSignal<[number, string]>;
}
interface QtChannel {
  objects: { bridge?: QtBridgeObject };
}
type QWebChannelCtor = new (transport: unknown, init: (channel: QtChannel) => void) => unknown;

interface QtGlobals {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: QWebChannelCtor;
}

// Connects to the shell's web channel; null when the page runs outside the
// program (a plain browser, a test).
export function connectQtTransport(
  scope: QtGlobals = globalThis as unknown as QtGlobals,
): Promise<NativeTransport> | null {
  const transport = scope.qt?.webChannelTransport;
  const Channel = scope.QWebChannel;
  if (!transport || !Channel) return null;
  return new Promise((resolve, reject) => {
    new Channel(transport, (channel) => {
      const b = channel.objects.bridge;
      if (!b) {
        reject(new Error("the native bridge object is missing"));
        return;
      }
      resolve({
        invoke: (id, cmd, argsJson) => b.invoke(id, cmd, argsJson),
        onReply: (fn) => b.reply.connect(fn),
        onEvent: (fn) => b.event.connect(fn),
        onCallback: b.callback ? (fn) => b.callback!.connect(fn) : undefined,
      });
    });
  });
}
