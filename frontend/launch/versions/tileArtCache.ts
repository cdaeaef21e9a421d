// Version artwork fetched through the native side (which checks the host and
// re-encodes the picture): at most four fetches at a time, one fetch per URL,
// object URLs freed when the cache is cleared.
export interface TileArtDeps {
  fetchTile(url: string): Promise<string>; // Base64 JPEG
  createUrl(blob: Blob): string;
  revokeUrl(url: string): void;
}

export const MAX_RUNNING = 4;

export class TileArtCache {
  private cache = new Map<string, string>();
  private inFlight = new Map<string, Promise<string | null>>();
  private generation = 0;
  private running = 0;
  private waiting: (() => void)[] = [];

  constructor(private readonly deps: TileArtDeps) {}

  request(url: string): Promise<string | null> {
    if (!url) return Promise.resolve(null);
    const cached = this.cache.get(url);
    if (cached) return Promise.resolve(cached);
    const pending = this.inFlight.get(url);
    if (pending) return pending;
    const p = this.fetch(url).finally(() => this.inFlight.delete(url));
    this.inFlight.set(url, p);
    return p;
  }

  private slot(): Promise<void> {
    if (this.running < MAX_RUNNING) {
      this.running++;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  private release(): void {
    const next = this.waiting.shift();
    if (next) next();
    else this.running--;
  }

  private async fetch(url: string): Promise<string | null> {
    const gen = this.generation;
    await this.slot();
    try {
      if (gen !== this.generation) return null;
      const b64 = await this.deps.fetchTile(url);
      const bin = atob(b64);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      const objectUrl = this.deps.createUrl(new Blob([bytes], { type: "image/jpeg" }));
      if (gen !== this.generation) {
        this.deps.revokeUrl(objectUrl);
        return null;
      }
      const first = this.cache.get(url);
      if (first) {
        this.deps.revokeUrl(objectUrl);
        return first;
      }
      this.cache.set(url, objectUrl);
      return objectUrl;
    } catch {
      return null;
    } finally {
      this.release();
    }
  }

  clear(): void {
    this.generation++;
    for (const u of this.cache.values()) this.deps.revokeUrl(u);
    this.cache.clear();
    this.inFlight.clear();
  }
}
