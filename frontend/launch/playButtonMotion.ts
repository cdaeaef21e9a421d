// When the Play button's canvas has nothing left to animate: no run in
// progress (the arc spins while a run lasts), no request waiting for the next
// frame, and every eased value at its target. The frame loop stops there and
// the pointer, a progress update or a state change wakes it.

export interface ButtonMotion {
  playing: boolean;
  hovered: boolean;
  hover: number;
  morph: number;
  ring: number;
  status: number;
  resetRequested: boolean;
  playRequested: boolean;
}

// Closer than this, an eased value is drawn the same as its target.
export const SETTLE_EPSILON = 0.002;

export function hoverTarget(s: ButtonMotion): number {
  return s.hovered && !s.playing && s.morph <= 0.01 ? 1 : 0;
}

export function atRest(s: ButtonMotion): boolean {
  if (s.playing || s.resetRequested || s.playRequested) return false;
  return (
    Math.abs(s.hover - hoverTarget(s)) < SETTLE_EPSILON &&
    s.morph < SETTLE_EPSILON &&
    s.ring < SETTLE_EPSILON &&
    s.status < SETTLE_EPSILON
  );
}
