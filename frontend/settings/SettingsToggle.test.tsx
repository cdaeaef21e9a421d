import { isValidElement, type ReactElement, type ReactNode } from "react";
import { renderToString } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import { SettingsToggle, type SettingsToggleProps } from "./SettingsToggle";

const sounds = vi.hoisted(() => ({ playClick: vi.fn(), playWoosh: vi.fn() }));
vi.mock("../components/sounds", () => sounds);

// Renders the row once and hands back its element tree, so the switch's own
// click handler can be called without a document.
function rowOf(props: SettingsToggleProps): { html: string; tree: ReactElement } {
  let tree: ReactElement | null = null;
  function Probe(): ReactNode {
    tree = SettingsToggle(props) as ReactElement;
    return tree;
  }
  const html = renderToString(<Probe />);
  return { html, tree: tree! };
}

function find(node: ReactNode, test: (e: ReactElement<Record<string, unknown>>) => boolean): ReactElement<Record<string, unknown>> | null {
  if (Array.isArray(node)) {
    for (const n of node) {
      const hit = find(n, test);
      if (hit) return hit;
    }
    return null;
  }
  if (!isValidElement<Record<string, unknown>>(node)) return null;
  if (test(node)) return node;
  return find(node.props.children as ReactNode, test);
}

describe("SettingsToggle", () => {
  it("shows its description in settings-toggle__desc", () => {
    const { html } = rowOf({ label: "Developer mode", description: "Show advanced overrides.", checked: false, onChange: () => {} });
    expect(html).toMatch(/<p class="settings-toggle__desc">Show advanced overrides\.<\/p>/);
    expect(rowOf({ label: "Plain", checked: true, onChange: () => {} }).html).not.toContain("settings-toggle__desc");
  });

  it.each([true, false])("a click on the switch (checked %s) plays the click sound and reports the opposite value", (checked) => {
    sounds.playClick.mockClear();
    const onChange = vi.fn();
    const { tree } = rowOf({ label: "Beta", checked, onChange });
    const button = find(tree, (e) => e.props.role === "switch");
    (button!.props.onClick as () => void)();
    expect(onChange).toHaveBeenCalledWith(!checked);
    expect(sounds.playClick).toHaveBeenCalledTimes(1);
  });
});
