// Share links handed to the program (at start, or later by a second start or
// the operating system): each is fetched from the share service, added to the
// modpacks (or found there already), and the game version it was made for is
// offered.
import { reasonText } from "../../lib/errorText";
import { parseShareLink, type ImportResult } from "./shareService";

export interface DeepLinkDeps {
  parse: (link: string) => string | null;
  fetchShared: (id: string) => Promise<Record<string, unknown>>;
  importPayload: (payload: unknown) => Promise<ImportResult>;
  waitUntilReady: () => Promise<unknown>;
  selectedVersionId: () => string | null;
  selectVersion: (id: string) => void;
  refresh: () => Promise<unknown>;
  setActiveModpack: (id: string) => Promise<unknown>;
  openModsTab: () => void;
  showToast: (message: string, ms?: number) => void;
  showActionToast: (message: string, action: { label: string; onClick: () => void }) => void;
  showDuplicateToast: (message: string) => void;
  setTimeout: (fn: () => void, ms: number) => unknown;
  log: (...args: unknown[]) => void;
}

export const VERSION_OFFER_DELAY_MS = 700;

// After an import: offer the version the pack was shared for, when another
// one is selected.
export function offerSharedVersion(d: Pick<DeepLinkDeps, "setTimeout" | "showActionToast" | "selectVersion">, shared: string, before: string | null): void {
  if (!before || !shared || before === shared) return;
  d.setTimeout(
    () =>
      d.showActionToast(`This pack was shared in ${shared}. Switch to ${shared}?`, {
        label: "Switch",
        onClick: () => d.selectVersion(shared),
      }),
    VERSION_OFFER_DELAY_MS,
  );
}

// Shows the outcome of an import the same way for links and for shares from
// friends: the Mods page, the toast, the version offer.
export async function settleImport(
  d: Pick<DeepLinkDeps, "refresh" | "setActiveModpack" | "openModsTab" | "showToast" | "showDuplicateToast" | "setTimeout" | "showActionToast" | "selectVersion">,
  result: ImportResult,
  before: string | null,
): Promise<void> {
  if (result.status === "duplicate") {
    await d.setActiveModpack(result.id);
    d.openModsTab();
    d.showDuplicateToast(`"${result.name}" is already in your modpacks`);
  } else {
    await d.refresh();
    d.openModsTab();
    d.showToast(`Added "${result.name}"`);
  }
  offerSharedVersion(d, result.sharedVersion, before);
}

export class DeepLinkImporter {
  private importing = new Set<string>();
  private handled = new Set<string>();
  private started = false;

  constructor(private readonly d: DeepLinkDeps) {}

  importList(links: unknown, live: boolean): void {
    if (!Array.isArray(links)) return;
    const seen = new Set<string>();
    for (const raw of links) {
      if (typeof raw !== "string") continue;
      const link = raw.trim();
      if (!link || seen.has(link) || this.d.parse(link) === null) continue;
      seen.add(link);
      void this.importOne(link, live);
    }
  }

  async importOne(link: string, live: boolean): Promise<void> {
    const id = this.d.parse(link);
    if (id === null || this.importing.has(id) || (!live && this.handled.has(id))) return;
    this.importing.add(id);
    try {
      await this.d.waitUntilReady();
      const reply = await this.d.fetchShared(id);
      const before = this.d.selectedVersionId();
      const result = await this.d.importPayload(reply.payload);
      this.handled.add(id);
      await settleImport(this.d, result, before);
    } catch (e) {
      this.d.log("Share import failed:", e);
      if (live) this.d.showToast(`Could not import shared modpack: ${reasonText(e)}`, 5000);
    } finally {
      this.importing.delete(id);
    }
  }

  // The links the program was started with; the shell may not know them yet
  // at the first read, so it is asked again for about two seconds.
  async readStartLinks(getCurrent: () => Promise<unknown>, alive: () => boolean, retries = 8, waitMs = 250): Promise<void> {
    if (this.started) return;
    this.started = true;
    for (let attempt = 0; attempt <= retries && alive(); attempt++) {
      let links: unknown = null;
      try {
        links = await getCurrent();
      } catch {
        links = null;
      }
      if (Array.isArray(links) && links.length > 0) {
        this.importList(links, false);
        return;
      }
      if (attempt < retries) await new Promise<void>((r) => this.d.setTimeout(r, waitMs));
    }
  }
}

export const defaultParse = (link: string): string | null => parseShareLink(link);
