import { describe, expect, it } from "vitest";
import { renderToString } from "react-dom/server";
import { renderBare } from "../lib/testing/renderBare";
import { App } from "./App";
import { useAccount } from "../accounts/AccountProvider";
import { useToast } from "../components/toast/ToastProvider";
import { useVideo } from "../media/VideoProvider";

describe("application root", () => {
  it.each<[string, () => unknown]>([
    ["useAccount must be used within AccountProvider", useAccount],
    ["useToast must be used within ToastProvider", useToast],
    ["useVideo must be used within VideoProvider", useVideo],
  ])("throws %j outside its provider", (message, hook) => {
    expect(() => renderBare(hook)).toThrow(message);
  });

  it("renders the frame with the title bar, its German labels and the home page only", () => {
    const html = renderToString(<App />);
    const order = ["titlebar__drag", "titlebar__logo-accent", "account-button", "skin-button", "Minimieren", "Schließen", "app-content", "home-page", "Hauptnavigation"];
    const at = order.map((s) => html.indexOf(s));
    expect(at.every((i) => i >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(html).toContain(">KEVO<");
    expect(html).toContain('aria-label="Not signed in"');
    expect(html).not.toContain("floating-tab-container");
    expect(html).not.toContain("account-menu");
    expect(html).not.toContain("app-toast-stack");
  });
});
