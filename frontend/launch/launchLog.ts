// The launch log as the page holds it: at most 5000 lines, oldest first.
export const MAX_LOG_LINES = 5000;

export function appendLines(lines: readonly string[], added: readonly string[]): string[] {
  const all = [...lines, ...added];
  return all.length > MAX_LOG_LINES ? all.slice(all.length - MAX_LOG_LINES) : all;
}

// Brings in the native buffer of the current run (its newest lines) without
// doubling what is already held: the buffer is laid over the longest tail of
// the held lines that equals its beginning, and only what follows that
// overlap is appended; with no overlap the whole buffer is appended.
export function mergeRuntime(held: readonly string[], runtime: readonly string[]): string[] {
  if (runtime.length === 0) return held as string[];
  const longest = Math.min(held.length, runtime.length);
  for (let k = longest; k > 0; k--) {
    const start = held.length - k;
    if (held[start] !== runtime[0]) continue;
    let same = true;
    for (let i = 1; i < k && same; i++) same = held[start + i] === runtime[i];
    if (same) return appendLines(held, runtime.slice(k));
  }
  return appendLines(held, runtime);
}
