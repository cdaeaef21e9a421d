// The two interface sounds, asked for by the exact names they ship under in
// public/audio (the embedded lookup matches letter case). A missing or
// unplayable file is no error.
function play(src: string, volume: number): void {
  try {
    const audio = new Audio(src);
    audio.volume = volume;
    void audio.play().catch(() => {});
  } catch {
    // no audio in this environment
  }
}

export const playWoosh = (): void => play("/audio/woosh1.MP3", 0.35);
export const playClick = (): void => play("/audio/click1.mp3", 0.4);
