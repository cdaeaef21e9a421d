/// <reference types="node" />
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it, vi } from "vitest";
import { playClick, playWoosh } from "../components/sounds";

// Everything in public/ is compiled into the program under its exact name, and
// the embedded lookup matches letter case: a sound whose path names no file
// gets the page shell and stays silent.
const PUBLIC = fileURLToPath(new URL("../public", import.meta.url));
const shipped = (src: string): boolean => {
  const dir = path.join(PUBLIC, path.dirname(src));
  return fs.existsSync(dir) && fs.readdirSync(dir).includes(path.basename(src));
};

describe("interface sounds", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["woosh", playWoosh],
    ["click", playClick],
  ])("the %s sound asks for a file that ships, and plays it from the start on one element", (_name, play) => {
    const made: { src: string; starts: number[] }[] = [];
    vi.stubGlobal(
      "Audio",
      class {
        volume = 1;
        currentTime = 0;
        starts: number[] = [];
        constructor(public src: string) {
          made.push(this);
        }
        play() {
          this.starts.push(this.currentTime);
          this.currentTime = 0.2;
          return Promise.resolve();
        }
      },
    );
    for (let i = 0; i < 3; i++) play();
    // A click made while the sound is still going starts it over on the same
    // element: clicks make no media player each.
    expect(made).toHaveLength(1);
    expect(made[0].starts).toEqual([0, 0, 0]);
    const played = [made[0].src];
    expect(shipped(played[0]), `${played[0]} is not in public/`).toBe(true);
    // A real MPEG audio stream, not a placeholder.
    const head = fs.readFileSync(path.join(PUBLIC, played[0])).subarray(0, 3);
    expect(head[0] === 0xff && (head[1] & 0xe0) === 0xe0).toBe(true);
  });

  it("the built-in default video ships as a small MP4 whose index comes first", () => {
    const file = path.join(PUBLIC, "videos", "Default.mp4");
    expect(fs.existsSync(file)).toBe(true);
    const bytes = fs.readFileSync(file);
    expect(bytes.length).toBeLessThan(1024 * 1024);
    expect(bytes.subarray(4, 12).toString("latin1")).toBe("ftypisom");
    // "moov" before "mdat": playback starts before the whole file is read.
    expect(bytes.indexOf("moov")).toBeGreaterThan(0);
    expect(bytes.indexOf("moov")).toBeLessThan(bytes.indexOf("mdat"));
  });
});
