import { describe, expect, it } from "vitest";
import { SkinHeadCache } from "./skinHeads";

describe("SkinHeadCache", () => {
  it("evicts the head stored first when a thirteenth arrives; reading keeps the order, storing refreshes it", () => {
    const c = new SkinHeadCache();
    for (let i = 1; i <= 12; i++) c.set(`p${i}:0`, `src${i}`);
    c.get("p1:0");
    c.set("p2:0", "src2b");
    c.set("p13:0", "src13");
    expect(c.get("p1:0")).toBeUndefined();
    expect(c.get("p2:0")).toBe("src2b");
    c.set("p14:0", "src14");
    expect(c.get("p3:0")).toBeUndefined();
    expect(c.keys()).toHaveLength(12);
  });

  it("drops every version of one player, or everything", () => {
    const c = new SkinHeadCache();
    for (const k of ["a:0", "a:3", "ab:0", "b:0"]) c.set(k, k);
    c.invalidate("a");
    expect(c.keys()).toEqual(["ab:0", "b:0"]);
    c.invalidate();
    expect(c.keys()).toEqual([]);
  });
});
