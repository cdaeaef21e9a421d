// Where the window is drawn in software (no GPU, or one the engine keeps
// out), every frame under a backdrop blur is blurred again on the CPU: over
// a playing background video that alone keeps a core busy, and animations
// over the glass drop to a few frames a second. The native side says how the
// window is drawn in its metadata; the root then carries the class below and
// styles/app.css draws the glass as a plain tint instead.
export const SOFTWARE_COMPOSITING_CLASS = "software-compositing";

export function markCompositing(root: { classList: { add(name: string): void } }, metadata: unknown): boolean {
  const software = typeof metadata === "object" && metadata !== null && (metadata as { compositing?: unknown }).compositing === "software";
  if (software) root.classList.add(SOFTWARE_COMPOSITING_CLASS);
  return software;
}
