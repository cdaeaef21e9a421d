// A value source that components subscribe to (`useSyncExternalStore`).
export class Observable<S> {
  private subscribers = new Set<() => void>();
  constructor(protected snapshot: S) {}

  getSnapshot = (): S => this.snapshot;

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  protected publish(next: S): void {
    this.snapshot = next;
    for (const fn of [...this.subscribers]) fn();
  }
}
