// The two interface sounds. A missing or unplayable file is no error.
function play(src: string, volume: number): void {
  try {
    const audio = new Audio(src);
    audio.volume = volume;
    void audio.play().catch(() => {});
  } catch {
    // no audio in this environment
  }
}

export const playWoosh = (): void => play("/audio/woosh1.mp3", 0.35);
export const playClick = (): void => play("/audio/audiomass-output.mp3", 0.4);
