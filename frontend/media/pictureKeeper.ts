// Local pictures (backgrounds, their thumbnails, the default videos' posters)
// reach the page through the asset scheme, whose replies carry no cache
// headers (the shell's web engine gives its schemes no way to add them). The
// engine reuses such a picture only while some element still holds it: once
// the last <img> showing it is gone and collected, showing it again fetches
// and decodes it afresh, and every decoded copy stays in the engine's
// discardable memory for minutes. Switching backgrounds back and forth thus
// piled up copies of the same few pictures. The keeper holds one detached
// Image per local picture shown (the most recent ones, a few dozen kB each
// still encoded), so the engine's loaded picture, and with it its decoded
// copy, is the one reused.
export const KEPT_PICTURES = 24;

export class PictureKeeper {
  private readonly held = new Map<string, HTMLImageElement>();

  constructor(
    private readonly limit = KEPT_PICTURES,
    private readonly make: () => HTMLImageElement = () => new Image(),
  ) {}

  // Holds the picture at `src` when it comes from the asset scheme; the
  // least recently kept one beyond the limit is let go.
  keep(src: string | null | undefined): void {
    if (!src || !src.startsWith("asset:")) return;
    const kept = this.held.get(src);
    this.held.delete(src);
    if (kept) {
      this.held.set(src, kept);
      return;
    }
    const img = this.make();
    img.decoding = "async";
    img.src = src;
    this.held.set(src, img);
    for (const [oldest, el] of this.held) {
      if (this.held.size <= this.limit) break;
      el.removeAttribute("src");
      this.held.delete(oldest);
    }
  }

  get sources(): string[] {
    return [...this.held.keys()];
  }
}

export const pictureKeeper = new PictureKeeper();
