// The page's requests to remote services. A GET or HEAD that fails before
// any reply came is sent once more, at once. Servers close idle keep-alive
// connections whenever they like, and when that close crosses the engine's
// reuse of the connection, the web engine retries the request on a new
// connection and then refuses the reply as coming from "another" network
// (its private-network check compares the dead connection's unknown address
// with the new one's). The player would see a service as unreachable that
// answered; a second request of our own goes out on a fresh connection.
// Nothing is sent twice that could change anything on the server, a
// request whose signal was aborted (a time-out, a screen left) is not
// repeated, and a reply with an error status is a reply, passed on as is.
export type FetchFn = (input: string, init?: RequestInit) => Promise<Response>;

const REPEATABLE = new Set(["GET", "HEAD"]);

export async function serviceFetch(
  input: string,
  init: RequestInit = {},
  fetchFn: FetchFn = (u, i) => globalThis.fetch(u, i),
): Promise<Response> {
  try {
    return await fetchFn(input, init);
  } catch (e) {
    const method = (init.method ?? "GET").toUpperCase();
    if (!(e instanceof TypeError) || init.signal?.aborted || !REPEATABLE.has(method)) throw e;
    return fetchFn(input, init);
  }
}
