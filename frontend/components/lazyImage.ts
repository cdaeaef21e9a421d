// The visibility test of lazy pictures, without a DOM.

// The first blank-separated word of a root margin as a number; the unit is
// ignored and anything else gives 0.
export function marginPixels(rootMargin: string): number {
  const n = parseFloat(rootMargin.trim().split(/\s+/)[0] ?? "");
  return Number.isFinite(n) ? n : 0;
}

export interface Box {
  top: number;
  left: number;
  bottom: number;
  right: number;
}

// The box widened by the margin on every side touches the window.
export function nearViewport(box: Box, margin: number, width: number, height: number): boolean {
  return box.bottom >= -margin && box.right >= -margin && box.top <= height + margin && box.left <= width + margin;
}
