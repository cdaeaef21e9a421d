import { describe, expect, it } from "vitest";
import { renderToString } from "react-dom/server";
import { RootErrorBoundary, resetDeveloperSettings } from "./RootErrorBoundary";
import { memoryStorage } from "../lib/testing/memoryStorage";

// The server renderer never catches, so the boundary's two halves are driven
// by hand: the state an error leads to, and what is drawn in that state.
describe("the page root's error boundary", () => {
  it("after an error keeps the title bar with both window buttons and offers reload and reset", () => {
    const boundary = new RootErrorBoundary({ children: <p>page</p> });
    expect(renderToString(<>{boundary.render()}</>)).toBe("<p>page</p>");
    boundary.state = RootErrorBoundary.getDerivedStateFromError(new Error("Failed to construct 'WebSocket'"));
    const html = renderToString(<>{boundary.render()}</>);
    const order = ["titlebar__drag", ">KEVO<", "Minimieren", "Schließen", "Something went wrong", "Failed to construct &#x27;WebSocket&#x27;", ">Reload<", ">Reset developer settings<"];
    const at = order.map((s) => html.indexOf(s));
    expect(at.every((i) => i >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    // Nothing that needs a provider: those may be what failed.
    expect(html).not.toContain("account-button");
  });

  it("the reset removes the developer overrides and nothing else", () => {
    const store = memoryStorage({
      quorvane_developer_mode: "1",
      quorvane_server_url: "w",
      quorvane_turn_url: "turn:x:3478",
      quorvane_turn_username: "u",
      quorvane_turn_credential: "sealed",
      quorvane_signaling_url_prod_v1: "1",
      quorvane_presence_roster_v1: "{}",
    });
    resetDeveloperSettings(store);
    expect(Object.fromEntries([...Array(store.length).keys()].map((i) => [store.key(i), store.getItem(store.key(i)!)]))).toEqual({
      quorvane_signaling_url_prod_v1: "1",
      quorvane_presence_roster_v1: "{}",
    });
  });
});
