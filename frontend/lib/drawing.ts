// Where the window is drawn by the CPU (no GPU, or one the engine keeps out;
// a software GL is the CPU as well), every frame under a backdrop blur is
// blurred again on the CPU: over a playing background video that alone
// keeps a core or more busy, and animations over the glass drop to a few
// frames a second. The native side says how the
// window is drawn in its metadata; the root then carries the class below and
// styles/app.css draws the glass as a plain tint instead.
export const SOFTWARE_DRAWING_CLASS = "software-drawing";

export function isSoftwareDrawing(metadata: unknown): boolean {
  return typeof metadata === "object" && metadata !== null && (metadata as { drawing?: unknown }).drawing === "software";
}

export function markDrawing(root: { classList: { add(name: string): void } }, metadata: unknown): boolean {
  const software = isSoftwareDrawing(metadata);
  if (software) root.classList.add(SOFTWARE_DRAWING_CLASS);
  return software;
}
