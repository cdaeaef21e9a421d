// The two interface sounds, asked for by the exact names they ship under in
// public/audio (the embedded lookup matches letter case). A missing or
// unplayable file is no error.
//
// Each sound has one audio element for the whole session, started again from
// its beginning on every play: the engine keeps memory behind for every media
// player it ever made (a new element per click cost the page's process some
// 50 kB each, for good), so clicks must not each make one.
const players = new Map<string, HTMLAudioElement>();

function play(src: string, volume: number): void {
  try {
    let audio = players.get(src);
    if (!audio) {
      audio = new Audio(src);
      players.set(src, audio);
    }
    audio.volume = volume;
    audio.currentTime = 0;
    void audio.play().catch(() => {});
  } catch {
    // no audio in this environment
  }
}

export const playWoosh = (): void => play("/audio/woosh1.MP3", 0.35);
export const playClick = (): void => play("/audio/click1.mp3", 0.4);
