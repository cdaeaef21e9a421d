import { describe, expect, it } from "vitest";
import { PictureKeeper } from "./pictureKeeper";

// A stand-in for the engine's Image: what the keeper asked it to load, and
// whether it still holds it.
function fakeImages() {
  const made: { src: string; decoding: string; released: boolean }[] = [];
  const make = () => {
    const img = {
      src: "",
      decoding: "",
      released: false,
      removeAttribute(name: string) {
        if (name === "src") this.released = true;
      },
    };
    made.push(img);
    return img as unknown as HTMLImageElement;
  };
  return { made, make };
}

const A = "asset://localhost/%2Fcache%2Fevening_idisp1280.jpg";
const B = "asset://localhost/%2Fcache%2FAshes_poster256.jpg";
const C = "asset://localhost/%2Fcache%2FFlame_poster256.jpg";

describe("the picture keeper", () => {
  it.each<[string, (string | null)[], string[], number]>([
    ["a picture shown again is the one already held", [A, B, A, A, B], [A, B], 2],
    ["only local pictures are held", [null, "", "data:image/png;base64,AA", "https://example.test/p.png", "/images/logo.png", A], [A], 1],
  ])("%s", (_, shown, held, loads) => {
    const images = fakeImages();
    const keeper = new PictureKeeper(4, images.make);
    for (const src of shown) keeper.keep(src);
    expect(keeper.sources.sort()).toEqual(held.sort());
    expect(images.made).toHaveLength(loads);
    expect(images.made.every((i) => i.decoding === "async" && !i.released)).toBe(true);
  });

  it("lets the least recently shown picture go beyond its limit", () => {
    const images = fakeImages();
    const keeper = new PictureKeeper(2, images.make);
    keeper.keep(A);
    keeper.keep(B);
    keeper.keep(A);
    keeper.keep(C);
    expect(keeper.sources).toEqual([A, C]);
    expect(images.made.map((i) => [i.src, i.released])).toEqual([
      [A, false],
      [B, true],
      [C, false],
    ]);
  });
});
