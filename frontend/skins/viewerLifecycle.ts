// Making and releasing a WebGL player viewer. Where WebGL cannot be created
// (a blocklisted or software GL, or the GPU switched off) the viewer library
// throws from its constructor; callers get the reason instead and show the
// flat preview. Releasing loses the WebGL context at once: a disposed
// renderer alone keeps its context (tens of MB) until garbage collection
// finds the canvas.

export interface ReleasableViewer {
  dispose(): void;
  renderer?: { forceContextLoss?(): void } | null;
}

export const NO_WEBGL_REASON = "3-D preview unavailable: this system could not start WebGL.";

export type ViewerStart<V> = { viewer: V; reason: null } | { viewer: null; reason: string };

export function startViewer<V>(create: () => V): ViewerStart<V> {
  try {
    return { viewer: create(), reason: null };
  } catch (e) {
    console.warn("[skins] 3-D viewer unavailable:", e);
    return { viewer: null, reason: NO_WEBGL_REASON };
  }
}

export function releaseViewer(v: ReleasableViewer): void {
  try {
    v.dispose();
  } finally {
    try {
      v.renderer?.forceContextLoss?.();
    } catch {
      // a context that is already lost has nothing left to free
    }
  }
}
