// Renders a component that only calls `hook`, with no provider around it (for
// the hooks' "must be used within" checks).
import { renderToString } from "react-dom/server";
import type { ReactNode } from "react";

export function renderBare(hook: () => unknown): string {
  function Probe(): ReactNode {
    hook();
    return null;
  }
  return renderToString(<Probe />);
}
