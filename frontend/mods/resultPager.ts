// The mod browser's result list: the first page of a search after a short
// pause in typing, further pages as the end of the list comes near, and what
// a failed page does. A failed page is asked for again a few times with
// growing pauses and then waits for the player's Retry; it never turns into
// an empty result or a request loop.
import { Observable } from "../lib/observable";
import { failureReason, type SearchHit, type SearchResult } from "./catalog";

// Pauses before the automatic retries of a failed page; after the last one
// the page waits for Retry.
export const RETRY_DELAYS_MS: readonly number[] = [1000, 2000, 4000];

export interface PagerState {
  results: SearchHit[];
  total: number;
  // The first page of the current search is on its way (or waits for the
  // typing pause).
  loading: boolean;
  // A further page is on its way.
  loadingMore: boolean;
  // Why the last page failed; null while nothing has failed.
  error: string | null;
  // The pause before the next automatic retry; null when none is planned.
  retryInMs: number | null;
}

export interface PagerTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const browserTimers: PagerTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

type FetchPage = (offset: number) => Promise<SearchResult>;

const initial = (): PagerState => ({ results: [], total: 0, loading: true, loadingMore: false, error: null, retryInMs: null });

export class ResultPager extends Observable<PagerState> {
  private gen = 0;
  private fetchPage: FetchPage | null = null;
  private timer: unknown = null;
  private failures = 0;

  constructor(private timers: PagerTimers = browserTimers) {
    super(initial());
  }

  private set(patch: Partial<PagerState>): void {
    this.publish({ ...this.snapshot, ...patch });
  }

  private schedule(fn: () => void, ms: number): void {
    this.cancelTimer();
    this.timer = this.timers.set(() => {
      this.timer = null;
      fn();
    }, ms);
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  // A new search: the list so far stays on screen until its first page comes.
  search(fetchPage: FetchPage, debounceMs: number): void {
    this.gen++;
    this.fetchPage = fetchPage;
    this.failures = 0;
    this.set({ loading: true, loadingMore: false, error: null, retryInMs: null });
    this.schedule(() => this.load(0), debounceMs);
  }

  // The end of the list is in reach: the next page, unless one is on its
  // way, the list is complete or a failed page waits for a retry.
  wantMore(): void {
    const s = this.snapshot;
    if (s.loading || s.loadingMore || s.error !== null || s.results.length === 0 || s.results.length >= s.total) return;
    this.load(s.results.length);
  }

  // The player's Retry: the failed page at once, with a fresh round of
  // automatic retries behind it.
  retry = (): void => {
    if (this.snapshot.error === null || !this.fetchPage) return;
    this.cancelTimer();
    this.failures = 0;
    this.load(this.snapshot.results.length);
  };

  dispose(): void {
    this.gen++;
    this.cancelTimer();
  }

  private load(offset: number): void {
    const fetchPage = this.fetchPage;
    if (!fetchPage) return;
    const g = this.gen;
    const first = offset === 0;
    this.set(first ? { loading: true, error: null, retryInMs: null } : { loadingMore: true, error: null, retryInMs: null });
    fetchPage(offset).then(
      (r) => {
        if (g !== this.gen) return;
        this.failures = 0;
        const hits = r?.hits ?? [];
        const results = first ? hits : [...this.snapshot.results, ...hits];
        // A page without hits ends the list, whatever total the catalogue
        // claims: asking on would only bring the same empty page.
        const total = !first && hits.length === 0 ? results.length : Math.max(r?.total_hits ?? 0, results.length);
        this.set({ results, total, loading: false, loadingMore: false });
      },
      (e: unknown) => {
        if (g !== this.gen) return;
        const delay = RETRY_DELAYS_MS[this.failures] ?? null;
        this.failures++;
        this.set({
          ...(first ? { results: [], total: 0 } : {}),
          loading: false,
          loadingMore: false,
          error: failureReason(e),
          retryInMs: delay,
        });
        if (delay !== null) this.schedule(() => this.load(offset), delay);
      },
    );
  }
}
