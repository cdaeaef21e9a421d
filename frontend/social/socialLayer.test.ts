import { afterEach, describe, expect, it, vi } from "vitest";
import { setSocialDeps, type SocialDeps, type SocketLike } from "./core/deps";
import { resetSocialState } from "./core/state";
import { connectSignaling } from "./socket/socket";

// No testkit here: it loads the router itself, and this file checks that the
// window's lazily loaded social layer brings it before anything dials.
function recordingDeps(calls: string[]): SocialDeps {
  const socket: SocketLike = { readyState: 0, onopen: null, onmessage: null, onerror: null, onclose: null, send: () => {}, close: () => {} };
  return {
    invoke: async <T,>(cmd: string) => {
      calls.push(cmd);
      return null as T;
    },
    listen: async () => () => {},
    emit: async () => {},
    timers: { setTimeout: () => 0, clearTimeout: () => {}, setInterval: () => 0, clearInterval: () => {} },
    now: () => 0,
    createSocket: () => socket,
    createPeerConnection: () => {
      throw new Error("no peer connections here");
    },
    local: () => null,
    session: () => null,
    window: null,
    online: () => true,
    visible: () => true,
    endpoints: () => ({}),
  };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

afterEach(() => {
  setSocialDeps(null);
  resetSocialState();
  vi.restoreAllMocks();
});

describe("the social layer's module graph", () => {
  it("wires the socket to the services: dialling after it loads starts them, before it nothing does", async () => {
    for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    const calls: string[] = [];
    setSocialDeps(recordingDeps(calls));

    connectSignaling(true);
    await settle();
    expect(calls).not.toContain("get_world_invite_log_path");

    await import("./SocialLayer");
    connectSignaling(true);
    await settle();
    expect(calls).toContain("get_world_invite_log_path");
    // The import transforms the whole social graph on first load, which takes
    // far longer than the default bound on a busy machine.
  }, 60_000);
});
