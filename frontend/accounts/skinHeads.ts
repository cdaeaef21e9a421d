// Player-head pictures from the native side, cached by "{uuid}:{version}".
// At most 12 are kept; storing a key makes it the newest, the oldest goes
// first. Reading does not change the order.
import { invoke as bridgeInvoke } from "../bridge/core";

export const SKIN_HEAD_CACHE_LIMIT = 12;

export class SkinHeadCache {
  private map = new Map<string, string>();

  constructor(private readonly limit = SKIN_HEAD_CACHE_LIMIT) {}

  get(key: string): string | undefined {
    return this.map.get(key);
  }

  set(key: string, src: string): void {
    this.map.delete(key);
    this.map.set(key, src);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as string);
  }

  // With an id: every version of that player; without: everything.
  invalidate(id?: string): void {
    if (id === undefined) {
      this.map.clear();
      return;
    }
    for (const key of [...this.map.keys()]) if (key === id || key.startsWith(`${id}:`)) this.map.delete(key);
  }

  keys(): string[] {
    return [...this.map.keys()];
  }
}

export const skinHeadKey = (uuid: string, version: number) => `${uuid}:${version}`;

const cache = new SkinHeadCache();

export function cachedSkinHead(uuid: string, version: number): string | undefined {
  return cache.get(skinHeadKey(uuid, version));
}

export async function loadSkinHead(
  uuid: string,
  version: number,
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T> = bridgeInvoke,
): Promise<string> {
  const src = await invoke<string>("get_skin_head", { id: uuid });
  cache.set(skinHeadKey(uuid, version), src);
  return src;
}

export function invalidateSkinHeads(id?: string): void {
  cache.invalidate(id);
}
