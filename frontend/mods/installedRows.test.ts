import { describe, expect, it } from "vitest";
import { ModCatalog } from "./catalog";
import { PROJECTS as P, fakeCatalog } from "./fixtures/catalogReplies";
import { coversPack, detailedRows, quickRows, rowLabel, type ModRowData } from "./installedRows";
import { wiggleDelay } from "./ModIcon";
import type { Modpack } from "./modpacks";

const row = (over: Partial<ModRowData>): ModRowData => ({
  slug: "x",
  title: "X",
  iconUrl: null,
  versionLabel: "1.0",
  unavailable: false,
  enabled: true,
  isLocal: false,
  isExplicit: true,
  dependencyFor: [],
  requires: [],
  versionId: null,
  detailsLoading: false,
  ...over,
});

describe("installed rows", () => {
  it.each([
    [{ isExplicit: false, dependencyFor: ["Iris", "Lithium"] }, "Dependency for Iris, Lithium"],
    [{ isExplicit: false, dependencyFor: ["A Very Long Title", "Another Long Title", "Third"] }, "Dependency for 3 mods"],
    [{ dependencyFor: ["Iris Shaders"] }, "Required by Iris Shaders"],
    [{ dependencyFor: ["Some Long Title Number One"] }, "Required by 1 mod"],
    [{ unavailable: true }, "Not available"],
    [{ enabled: false }, "Disabled"],
    [{}, "1.0"],
  ])("labels %o as %s", (over, text) => expect(rowLabel(row(over)).text).toBe(text));

  it("spreads rows' wiggle over 420 ms", () => {
    expect(wiggleDelay("")).toBe("0ms");
    expect(wiggleDelay("a")).toBe(`-${97 % 420}ms`);
  });

  it("labels versions and the dependencies the walk found, once under their slugs", async () => {
    const cat = new ModCatalog(fakeCatalog().deps);
    const pack: Modpack = {
      id: "p",
      name: "P",
      base: "custom",
      performance_enabled: false,
      mods: [
        { slug: "iris", title: "stored" },
        { slug: "local:a.jar", title: "A", local_file: "a.jar" },
      ],
      dependency_overrides: {},
    };
    const rows = await detailedRows(cat, {
      pack,
      mcVersion: "1.21.1",
      unavailable: new Set(),
      dependencyOf: new Map([[P.sodium.id, ["iris"]]]),
      excluded: new Set(),
    });
    expect(rows.map((r) => [r.slug, r.title, r.versionLabel, r.isExplicit, r.dependencyFor, r.requires])).toEqual([
      ["iris", "Iris Shaders", "1.8.0", true, [], ["Sodium"]],
      ["local:a.jar", "A", "Local file", true, [], []],
      ["sodium", "Sodium", "0.6.1", false, ["Iris Shaders"], []],
    ]);
    expect(coversPack(rows, pack, new Set())).toBe(true);
    expect(coversPack(quickRows({ ...pack, mods: pack.mods.slice(0, 1) }), pack, new Set())).toBe(false);
  });
});
