// One catalogue lookup that a screen waits for: loading, its value, or why it
// failed, with a retry. Only the latest start or retry may settle it, so a
// late reply for an earlier mod never lands on the next one.
import { Observable } from "../lib/observable";
import { failureReason } from "./catalog";

export type LookupState<T> = { status: "loading" } | { status: "ready"; value: T } | { status: "failed"; reason: string };

export class Lookup<T> extends Observable<LookupState<T>> {
  private gen = 0;
  private load: (() => Promise<T>) | null = null;

  constructor() {
    super({ status: "loading" });
  }

  start(load: () => Promise<T>): void {
    this.load = load;
    this.run();
  }

  retry = (): void => {
    if (this.snapshot.status === "failed") this.run();
  };

  dispose(): void {
    this.gen++;
  }

  private run(): void {
    const load = this.load;
    if (!load) return;
    const g = ++this.gen;
    this.publish({ status: "loading" });
    load().then(
      (value) => g === this.gen && this.publish({ status: "ready", value }),
      (e: unknown) => g === this.gen && this.publish({ status: "failed", reason: failureReason(e) }),
    );
  }
}
