// Every request the page makes itself is given up after a fixed time, so a
// server that accepts the connection and then never answers cannot leave a
// screen waiting for ever. The time covers the whole request, reading the
// body included, as long as the caller reads it inside `request`.
import { browserTimers, type Timers } from "./timers";

export const REQUEST_TIMEOUT_MS = 30_000;

// A time-out is a network failure like any other: a TypeError (also by name),
// as fetch raises when it cannot reach the server, so every caller reports it
// the way it reports an unreachable server.
export class RequestTimeoutError extends TypeError {
  constructor(readonly ms: number) {
    super(`Request timed out after ${Math.round(ms / 1000)} s`);
  }
}

// Runs `request` with a signal that is aborted once `ms` have passed; the
// result then fails with a RequestTimeoutError even should the request not
// heed the signal.
export async function withRequestTimeout<T>(
  request: (signal: AbortSignal) => Promise<T>,
  ms: number = REQUEST_TIMEOUT_MS,
  timers: Pick<Timers, "setTimeout" | "clearTimeout"> = browserTimers,
): Promise<T> {
  const abort = new AbortController();
  let timer: unknown = null;
  const timedOut = new Promise<never>((_, reject) => {
    timer = timers.setTimeout(() => {
      const reason = new RequestTimeoutError(ms);
      // Settled first, so the time-out is the result whatever the aborted
      // request then fails with.
      reject(reason);
      abort.abort(reason);
    }, ms);
  });
  try {
    return await Promise.race([request(abort.signal), timedOut]);
  } finally {
    timers.clearTimeout(timer);
  }
}
