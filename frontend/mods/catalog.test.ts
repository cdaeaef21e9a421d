import { describe, expect, it } from "vitest";
import { ModCatalog } from "./catalog";
import { PROJECTS as P, fakeCatalog } from "./fixtures/catalogReplies";

const setup = () => {
  const fake = fakeCatalog();
  return { fake, cat: new ModCatalog(fake.deps) };
};
const names = (files: { filename: string }[]) => files.map((f) => f.filename);

describe("resolveModFiles", () => {
  it("follows required dependencies and leaves optional ones out", async () => {
    const { cat } = setup();
    const r = await cat.resolveModFiles([{ slug: "iris", versionId: null }], "1.21.1", {});
    expect(names(r.files)).toEqual([`${P.iris.id}-1.8.0.jar`, `${P.sodium.id}-0.6.1.jar`]);
    expect(r.files[1]).toMatchObject({ slug: P.sodium.id, url: `https://cdn.modrinth.com/data/${P.sodium.id}-0.6.1.jar` });
    expect(r.files[0].sha1).toMatch(/^[0-9a-f]{40}$/);
    expect([...r.dependencyOf]).toEqual([[P.sodium.id, ["iris"]]]);
    expect(r.unavailable).toEqual([]);
    expect(r.failed).toEqual([]);
  });

  // However the walk reaches a project first, its file carries the pack's
  // own key for it, so a pack's mod is found among the files it left.
  it.each([
    ["the dependency first", ["iris", "sodium"], "sodium"],
    ["the pack's entry first", ["sodium", "iris"], "sodium"],
    ["listed by its project id", ["iris", P.sodium.id], P.sodium.id],
    ["only a dependency", ["iris"], P.sodium.id],
  ])("labels a file by the pack's key for its project: %s", async (_what, roots, want) => {
    const { cat } = setup();
    const r = await cat.resolveModFiles(roots.map((slug) => ({ slug, versionId: null })), "1.21.1", {});
    const bySlug = Object.fromEntries(r.files.map((f) => [f.filename, f.slug]));
    expect(bySlug).toEqual({ [`${P.iris.id}-1.8.0.jar`]: "iris", [`${P.sodium.id}-0.6.1.jar`]: want });
  });

  it("lists a library two roots need once, with both roots", async () => {
    const { cat } = setup();
    const r = await cat.resolveModFiles(
      [
        { slug: "modmenu", versionId: null },
        { slug: "cloth-config", versionId: null },
      ],
      "1.21.1",
      {},
    );
    expect(names(r.files)).toEqual([`${P.modmenu.id}-11.0.0.jar`, `${P.fabricApi.id}-0.105.0.jar`, `${P.cloth.id}-15.0.0.jar`]);
    expect(r.dependencyOf.get(P.fabricApi.id)).toEqual(["modmenu", "cloth-config"]);
  });

  it("ends a dependency cycle and installs each member once", async () => {
    const { cat } = setup();
    const r = await cat.resolveModFiles([{ slug: "cyc-a", versionId: null }], "1.21.1", {});
    expect(names(r.files)).toEqual([`${P.cycA.id}-1.jar`, `${P.cycB.id}-1.jar`]);
    // The cycle's way back reaches the root under its project id.
    expect(r.dependencyOf.get(P.cycB.id)).toEqual(["cyc-a"]);
  });

  it("marks a mod without a version unavailable, and a vanished pin follows the newest release", async () => {
    const { cat } = setup();
    const r = await cat.resolveModFiles(
      [
        { slug: "ghost", versionId: null },
        { slug: "fabric-api", versionId: "gone-version" },
        { slug: "betaonly", versionId: null },
      ],
      "1.21.1",
      {},
    );
    expect(r.unavailable).toEqual(["ghost"]);
    expect(r.failed).toEqual([]);
    expect(names(r.files)).toEqual([`${P.fabricApi.id}-0.105.0.jar`, `${P.beta.id}-1.0.jar`]);
  });

  it("takes a dependency's version from the overrides and a version-only dependency's project", async () => {
    const { cat } = setup();
    const r = await cat.resolveModFiles(
      [
        { slug: "modmenu", versionId: null },
        { slug: "viaversion-dep", versionId: null },
      ],
      "1.21.1",
      { [P.fabricApi.id]: "fapi-100" },
    );
    expect(names(r.files)).toContain(`${P.fabricApi.id}-0.100.0.jar`);
    expect(r.dependencyOf.get(P.oldLib.id)).toEqual(["viaversion-dep"]);
  });

  it.each([
    ["a server error", 503 as const, "The service answered HTTP 503"],
    ["a refused connection", "network" as const, "No connection"],
  ])("keeps a failed lookup (%s) apart from a missing version, with the player's reason", async (_, how, reason) => {
    const { cat, fake } = setup();
    fake.fail.set(`/project/${P.sodium.id}/version`, how);
    const r = await cat.resolveModFiles([{ slug: "iris", versionId: null }], "1.21.1", {});
    expect(r.unavailable).toEqual([]);
    expect(r.failed.map((f) => f.key)).toEqual([P.sodium.id]);
    expect(r.failed[0].error).toBe(reason);
    // Nothing is asked twice from the cache of a failure.
    await cat.resolveModFiles([{ slug: "iris", versionId: null }], "1.21.1", {});
    expect(fake.requests.filter((q) => q.startsWith(`/project/${P.sodium.id}/version`))).toHaveLength(2);
  });

  it("fails a version-only dependency whose lookup failed instead of dropping it", async () => {
    const { cat, fake } = setup();
    fake.fail.set("/version/old-1", 500);
    const r = await cat.resolveModFiles([{ slug: "viaversion-dep", versionId: null }], "1.21.1", {});
    expect(r.failed.map((f) => f.key)).toEqual(["viaversion-dep"]);
    expect(r.files).toEqual([]);
  });
});

describe("conflicts", () => {
  it("finds known pairs even when the other project cannot be fetched", async () => {
    const { cat, fake } = setup();
    fake.fail.set("/projects", 500);
    fake.fail.set("/project/vulkanmod", 500);
    expect(await cat.findModConflicts("sodium", "1.21.1", ["vulkanmod", "lithium"])).toEqual([{ slug: "vulkanmod", title: "vulkanmod" }]);
  });

  it("finds incompatibilities the versions declare, in either direction", async () => {
    const { cat } = setup();
    // iris is no known partner of vulkanmod's declared list; sodium is.
    expect(await cat.findModConflicts("vulkanmod", "1.21.1", ["sodium", "modmenu"])).toEqual([{ slug: "sodium", title: "Sodium" }]);
    expect(await cat.findModConflicts("modmenu", "1.21.1", ["sodium", "cloth-config"])).toEqual([]);
    expect(await cat.findModConflicts("sodium", "1.21.1", ["SODIUM"])).toEqual([]);
  });

  it("reports clashing pinned dependency versions unless an override settles them", async () => {
    const { cat } = setup();
    const pack = [{ slug: "modmenu", title: "Mod Menu", versionId: null }];
    const [c] = await cat.findDependencyVersionConflicts("cloth-config", "Cloth Config API", "1.21.1", pack, {});
    expect(c).toMatchObject({
      projectId: P.fabricApi.id,
      projectTitle: "Fabric API",
      existingRequiredByTitle: "Mod Menu",
      existingVersionNumber: "0.105.0",
      newRequiredByTitle: "Cloth Config API",
      newVersionNumber: "0.100.0",
    });
    expect(await cat.findDependencyVersionConflicts("cloth-config", "Cloth", "1.21.1", pack, { [P.fabricApi.id]: "fapi-100" })).toEqual([]);
    const inPack = [...pack, { slug: "cloth-config", title: "Cloth Config API", versionId: null }];
    expect(await cat.findProjectVersionConflict(P.fabricApi.id, "1.21.1", inPack, {})).toMatchObject({ newVersionId: "fapi-100" });
    expect(await cat.findProjectVersionConflict(P.fabricApi.id, "1.21.1", inPack, { [P.fabricApi.id]: "x" })).toBeNull();
  });

  it("drops bundle mods that conflict with the pack", async () => {
    const { cat } = setup();
    expect(await cat.filterCompatiblePerformanceMods(["vulkanmod"], ["sodium", "modmenu"], "1.21.1")).toEqual(["modmenu"]);
    expect(await cat.filterCompatiblePerformanceMods([], ["sodium"], "1.21.1")).toEqual(["sodium"]);
  });
});

describe("lookups", () => {
  it("builds the search request with facets in order", async () => {
    const { cat, fake } = setup();
    await cat.searchMods({ query: "", gameVersion: "1.21.1", categories: ["optimization", "utility"] }).catch(() => {});
    const q = new URLSearchParams(fake.requests[0].split("?")[1]);
    expect([...q.keys()]).toEqual(["facets", "index", "limit", "offset"]);
    expect(JSON.parse(q.get("facets")!)).toEqual([
      ["project_type:mod"],
      ["categories:fabric"],
      ["versions:1.21.1"],
      ["categories:optimization", "categories:utility"],
    ]);
  });

  it("keeps project copies without their bodies and asks once", async () => {
    const { cat, fake } = setup();
    const [a] = await cat.getProjects(["sodium", "sodium", "nope"]);
    expect(a.body).toBe("");
    expect((await cat.getProject(P.sodium.id)).slug).toBe("sodium");
    // One batch for both, then the missing one alone; the id is answered from the cache.
    expect(fake.requests.map((r) => r.split("?")[0])).toEqual(["/projects", "/project/nope"]);
  });

  it("finds the project behind a missing dependency by alias without searching", async () => {
    const { cat, fake } = setup();
    expect((await cat.findDependencyProject("fabric"))?.slug).toBe("fabric-api");
    expect(fake.requests.some((r) => r.startsWith("/search"))).toBe(false);
  });
});
