// The launch log as the page holds it: at most 5000 lines, oldest first.
export const MAX_LOG_LINES = 5000;

export function appendLines(lines: readonly string[], added: readonly string[]): string[] {
  const all = [...lines, ...added];
  return all.length > MAX_LOG_LINES ? all.slice(all.length - MAX_LOG_LINES) : all;
}

// Brings in the native buffer of the current run (its newest lines) without
// doubling what is already held. The buffer holds only the game's output,
// while the held lines also carry the launcher's own lines between them, so
// the buffer is matched as a subsequence: from a held line equal to its first
// line, each following buffer line is looked for further on in the held
// lines; what matched counts as held and only the rest is appended. Of the
// possible starts the one whose match ends latest wins (an earlier run with
// the same output must not swallow the current one), then the one matching
// more lines; with no match the whole buffer is appended.
export function mergeRuntime(held: readonly string[], runtime: readonly string[]): string[] {
  if (runtime.length === 0) return held as string[];
  let best = 0;
  let bestEnd = -1;
  for (let s = held.length - 1; s >= 0; s--) {
    if (held[s] !== runtime[0]) continue;
    let matched = 1;
    let end = s;
    for (let j = s + 1; j < held.length && matched < runtime.length; j++) {
      if (held[j] === runtime[matched]) {
        matched++;
        end = j;
      }
    }
    if (end > bestEnd || (end === bestEnd && matched > best)) {
      best = matched;
      bestEnd = end;
    }
    if (best === runtime.length) break;
  }
  return appendLines(held, runtime.slice(best));
}
