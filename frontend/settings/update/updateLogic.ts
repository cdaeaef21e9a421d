// The update notifier's pieces without a screen: release-notes parsing, the
// stable download's progress figure, and the checker that keeps only the
// newest check's answer.
import { reasonIn } from "../../lib/errorText";

export interface WhatsNewCard {
  title: string;
  description: string;
}

export interface ReleaseNotes {
  short_description?: string;
  whats_new_cards?: WhatsNewCard[];
}

export interface UpdateInfo {
  version: string;
  body: string | null;
  notes: ReleaseNotes | null;
  // The stable channel's update handle (the updater plug-in's resource).
  rid?: number;
}

export type InstallProgress = { phase: "downloading"; percent: number | null } | { phase: "installing" };

const nonEmptyText = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);

// Notes are JSON with a short description and cards, or plain text, which
// then is the short description.
export function parseReleaseNotes(text: string | null | undefined): ReleaseNotes | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  const trimmed = text.trim();
  let parsed: unknown;
  try {
    parsed = JSON.parse(trimmed);
  } catch {
    return { short_description: trimmed };
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return { short_description: trimmed };
  const obj = parsed as Record<string, unknown>;
  const notes: ReleaseNotes = {};
  const short = nonEmptyText(obj.short_description);
  if (short !== null) notes.short_description = short;
  if (Array.isArray(obj.whats_new_cards)) {
    notes.whats_new_cards = obj.whats_new_cards.flatMap((c) => {
      if (c === null || typeof c !== "object") return [];
      const title = nonEmptyText((c as Record<string, unknown>).title);
      const description = nonEmptyText((c as Record<string, unknown>).description);
      return title !== null && description !== null ? [{ title, description }] : [];
    });
  }
  return Object.keys(notes).length > 0 ? notes : null;
}

export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished"; data?: unknown };

// The stable download's percentage: the bytes received so far over the
// announced length, rounded down so 100 % means every announced byte has
// arrived; a body longer than announced stays at 100 until "Finished".
export class DownloadProgress {
  private count = 0;
  private length: number | null = null;

  // The progress after one event of the download channel.
  next(e: DownloadEvent): InstallProgress[] {
    switch (e.event) {
      case "Started": {
        const len = e.data?.contentLength;
        this.length = typeof len === "number" && len > 0 ? len : null;
        this.count = 0;
        return [{ phase: "downloading", percent: this.length !== null ? 0 : null }];
      }
      case "Progress": {
        const chunk = e.data?.chunkLength;
        if (typeof chunk === "number" && chunk > 0) this.count += chunk;
        if (this.length === null) return [{ phase: "downloading", percent: null }];
        const percent = Math.min(100, Math.floor((this.count * 100) / this.length));
        return [{ phase: "downloading", percent }];
      }
      case "Finished":
        return [{ phase: "downloading", percent: 100 }];
    }
    return [];
  }
}

export interface InstallSteps {
  installBeta: () => Promise<unknown>;
  check: () => Promise<{ rid?: number } | null>;
  download: (onEvent: (e: DownloadEvent) => void, rid: number) => Promise<number>;
  install: (updateRid: number, bytesRid: number) => Promise<unknown>;
  restart: () => Promise<unknown>;
  progress: (p: InstallProgress) => void;
  // Resolves once the screen has drawn the progress given last: the full
  // bar stays on screen for a frame before the install step replaces it.
  drawn: () => Promise<void>;
}

// "restarted" after an install; "nothing" when the stable update's handle is
// gone and a fresh check offers none, so there is nothing to install and the
// program keeps running. Failures propagate.
export async function installUpdate(beta: boolean, update: UpdateInfo, steps: InstallSteps): Promise<"restarted" | "nothing"> {
  steps.progress({ phase: "downloading", percent: null });
  if (beta) {
    await steps.installBeta();
  } else {
    let rid = update.rid;
    if (rid === undefined) {
      const again = await steps.check();
      rid = typeof again?.rid === "number" ? again.rid : undefined;
    }
    if (rid === undefined) return "nothing";
    const tracker = new DownloadProgress();
    const bytesRid = await steps.download((e) => {
      for (const p of tracker.next(e)) steps.progress(p);
    }, rid);
    steps.progress({ phase: "downloading", percent: 100 });
    await steps.drawn();
    steps.progress({ phase: "installing" });
    await steps.install(rid, bytesRid);
  }
  await steps.restart();
  return "restarted";
}

export type Channel = "beta" | "stable";

export interface CheckResult {
  channel: Channel;
  generation: number;
  update: UpdateInfo | null;
}

// Every check carries its channel and a generation; starting a check makes
// every earlier one stale, and a stale answer is dropped instead of
// overwriting what the newer check finds.
export class UpdateChecker {
  private generation = 0;

  constructor(private readonly ask: (channel: Channel) => Promise<{ version: string; body?: string | null; rid?: number } | null>) {}

  get current(): number {
    return this.generation;
  }

  // Makes every running check stale without starting a new one.
  invalidate(): void {
    this.generation++;
  }

  // Resolves to the result, or to null when a newer check started meanwhile.
  async check(channel: Channel): Promise<CheckResult | null> {
    const generation = ++this.generation;
    let update: UpdateInfo | null = null;
    try {
      const found = await this.ask(channel);
      if (found && typeof found.version === "string") {
        const body = typeof found.body === "string" ? found.body : null;
        update = { version: found.version, body, notes: parseReleaseNotes(body) };
        if (typeof found.rid === "number") update.rid = found.rid;
      }
    } catch {
      update = null;
    }
    if (generation !== this.generation) return null;
    return { channel, generation, update };
  }
}

export type Direction = "left" | "right";
export interface CardTransition {
  from: number;
  to: number;
  direction: Direction;
}

export const wrapIndex = (i: number, n: number) => (n <= 0 ? 0 : ((i % n) + n) % n);

// The extra class of a card: entering and leaving ones during a transition,
// the shown one otherwise.
export function cardClass(index: number, shown: number, t: CardTransition | null): string {
  if (t) {
    if (index === t.to) return t.direction === "right" ? "wnc--enter-right" : "wnc--enter-left";
    if (index === t.from) return t.direction === "right" ? "wnc--exit-left" : "wnc--exit-right";
    return "";
  }
  return index === shown ? "wnc--active" : "";
}

export const CARD_ADVANCE_MS = 6000;
export const CARD_TRANSITION_MS = 400;
export const DISMISS_MS = 280;
export const SEEN_AFTER_MS = 20000;

// The running build's cards from its channel's manifest: "other" when the
// manifest offers another build (or none), "empty" when it is this build's
// and has no cards, "failed" with the player's notice when it could not be
// fetched.
export type WhatsNewLookup = { kind: "cards"; cards: WhatsNewCard[] } | { kind: "empty" } | { kind: "other" } | { kind: "failed"; notice: string };

export async function lookUpWhatsNew(
  running: string,
  fetchManifest: () => Promise<{ version: string; notes?: string | null } | null>,
): Promise<WhatsNewLookup> {
  let manifest: { version: string; notes?: string | null } | null;
  try {
    manifest = await fetchManifest();
  } catch (e) {
    return { kind: "failed", notice: reasonIn("What's new could not be loaded", e) };
  }
  if (!manifest || manifest.version !== running) return { kind: "other" };
  const cards = parseReleaseNotes(manifest.notes)?.whats_new_cards ?? [];
  return cards.length > 0 ? { kind: "cards", cards } : { kind: "empty" };
}
