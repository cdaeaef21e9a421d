import { describe, expect, it, vi } from "vitest";
import { serviceFetch } from "./serviceFetch";

const ok = () => new Response("{}", { status: 200 });
const networkError = () => new TypeError("Failed to fetch");

// A fetch that plays the given outcomes in turn: a Response is answered, an
// Error thrown.
function scripted(...outcomes: (() => Response | Error)[]) {
  return vi.fn(async () => {
    const next = outcomes.shift();
    if (!next) throw new Error("asked once more than scripted");
    const v = next();
    if (v instanceof Error) throw v;
    return v;
  });
}

describe("serviceFetch", () => {
  it.each([
    ["a GET that fails before any reply is sent again and answers", {}, [networkError, ok], 200, 2],
    ["HEAD likewise", { method: "head" }, [networkError, ok], 200, 2],
    ["a reply with an error status is a reply", {}, [() => new Response("", { status: 503 })], 503, 1],
    ["a GET that answers at once is sent once", {}, [ok], 200, 1],
  ] as const)("%s", async (_name, init, outcomes, status, calls) => {
    const fetch = scripted(...outcomes);
    const res = await serviceFetch("https://api.test/x", { ...init }, fetch);
    expect(res.status).toBe(status);
    expect(fetch).toHaveBeenCalledTimes(calls);
    // Both attempts carry the same request.
    for (const call of fetch.mock.calls as unknown[][]) expect(call).toEqual(["https://api.test/x", { ...init }]);
  });

  it.each([
    ["a GET failing twice gives the second failure", {}, [networkError, () => new TypeError("second")], "second", 2],
    ["a POST is never sent twice", { method: "POST", body: "{}" }, [networkError], "Failed to fetch", 1],
    ["PUT neither", { method: "PUT" }, [networkError], "Failed to fetch", 1],
    ["an error other than the network's is not retried", {}, [() => new SyntaxError("bad")], "bad", 1],
  ] as const)("%s", async (_name, init, outcomes, message, calls) => {
    const fetch = scripted(...outcomes);
    await expect(serviceFetch("https://api.test/x", { ...init }, fetch)).rejects.toThrow(message);
    expect(fetch).toHaveBeenCalledTimes(calls);
  });

  it("a request whose signal was aborted (a time-out, a screen left) is not repeated", async () => {
    const abort = new AbortController();
    const fetch = vi.fn(async () => {
      abort.abort(new TypeError("Request timed out after 30 s"));
      throw new TypeError("Failed to fetch");
    });
    await expect(serviceFetch("https://api.test/x", { signal: abort.signal }, fetch)).rejects.toThrow("Failed to fetch");
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});
