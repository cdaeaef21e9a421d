import { describe, expect, it, vi } from "vitest";
import { LOCAL_KEYS, SESSION_KEYS, isFresh, readDeveloperMode, readJson, readText, writeTrimmedOrRemove } from "./storage";
import { WINDOW_EVENTS, dispatchWindowEvent, onWindowEvent } from "./windowEvents";
import { memoryStorage } from "./testing/memoryStorage";

const broken = {
  getItem() {
    throw new Error("SecurityError");
  },
  setItem() {
    throw new Error("QuotaExceededError");
  },
  removeItem() {
    throw new Error("SecurityError");
  },
} as unknown as Storage;

describe("storage", () => {
  it("every key name is distinct", () => {
    const names = [...Object.values(LOCAL_KEYS), ...Object.values(SESSION_KEYS)];
    expect(new Set(names).size).toBe(names.length);
  });

  it("missing, unreadable and unparseable values read as absent", () => {
    expect(readText(null, LOCAL_KEYS.serverUrl)).toBeNull();
    expect(readText(broken, LOCAL_KEYS.serverUrl)).toBeNull();
    expect(readJson(memoryStorage({ [LOCAL_KEYS.versionManifest]: "{not json" }), LOCAL_KEYS.versionManifest)).toBeNull();
    expect(readJson(memoryStorage({ [LOCAL_KEYS.launchEta]: '{"a":1}' }), LOCAL_KEYS.launchEta)).toEqual({ a: 1 });
    expect(readDeveloperMode(broken)).toBe(false);
  });

  it("developer mode is on only for the text 1", () => {
    for (const [v, want] of [["1", true], ["0", false], ["true", false], [" 1", false]] as const)
      expect(readDeveloperMode(memoryStorage({ [LOCAL_KEYS.developerMode]: v }))).toBe(want);
  });

  it("signaling and TURN values are trimmed, and an empty one removes the key", () => {
    const s = memoryStorage();
    writeTrimmedOrRemove(s, LOCAL_KEYS.turnUrl, "  turn:host:3478 ");
    expect(s.getItem(LOCAL_KEYS.turnUrl)).toBe("turn:host:3478");
    writeTrimmedOrRemove(s, LOCAL_KEYS.turnUrl, "   ");
    expect(s.getItem(LOCAL_KEYS.turnUrl)).toBeNull();
    expect(() => writeTrimmedOrRemove(broken, LOCAL_KEYS.turnUrl, "x")).not.toThrow();
  });

  it("cache stamps are fresh only while younger than their limit", () => {
    const hour = 3600_000;
    const now = 10 * hour;
    expect(isFresh(now - 61 * 60_000, hour, now)).toBe(false);
    expect(isFresh(now - 5 * hour, 6 * hour, now)).toBe(true);
    expect(isFresh(now + 1000, hour, now)).toBe(false);
    expect(isFresh("123", hour, now)).toBe(false);
  });
});

describe("window events", () => {
  it("reach the listeners registered at dispatch time, synchronously", () => {
    const target = new EventTarget();
    const seen = vi.fn();
    const off = onWindowEvent(WINDOW_EVENTS.chatUnread, seen, target);
    dispatchWindowEvent(WINDOW_EVENTS.chatUnread, { map: { a: 2 }, total: 2 }, target);
    expect(seen).toHaveBeenCalledWith({ map: { a: 2 }, total: 2 });
    off();
    dispatchWindowEvent(WINDOW_EVENTS.chatUnread, { map: {}, total: 0 }, target);
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it("a failing dispatch is ignored", () => {
    const target = {
      dispatchEvent() {
        throw new Error("boom");
      },
    } as unknown as EventTarget;
    expect(() => dispatchWindowEvent(WINDOW_EVENTS.replayWhatsNew, undefined, target)).not.toThrow();
  });
});
