import { describe, expect, test, vi } from "vitest";
import {
  buildSharePayload,
  createShareLink,
  fetchSharedModpack,
  importSharedPayload,
  modpackFingerprint,
  parseShareLink,
  payloadFingerprint,
  shareLinkFailure,
} from "./shareService";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { DeepLinkImporter, type DeepLinkDeps } from "./deepLinkImport";
import type { Modpack } from "../../mods/modpacks";

const HOST = "api.quorvane.example";

describe("parseShareLink", () => {
  test.each([
    ["  'QUORVANE://SHARE/abc?x=1'  ", "abc"],
    ['"quorvane://share/abc/more#h"', "abc"],
    [`https://${HOST}/m/abc/extra`, "abc"],
    [`https://${HOST}/share/A_b-9`, "A_b-9"],
    ["https://elsewhere.example/m/abc/extra", null],
    ["quorvane://share/", null],
    ["quorvane://share", null],
    ["not a link", null],
    ["", null],
    // ids outside the plain alphabet are no share ids
    ["quorvane://share/a%2F..%2Fb", null],
    ["quorvane://share/ab.cd", null],
    [`https://${HOST}/m/<img>`, null],
    [`quorvane://share/${"a".repeat(128)}`, "a".repeat(128)],
    [`quorvane://share/${"a".repeat(129)}`, null],
  ])("%j gives %j", (link, id) => {
    expect(parseShareLink(link, HOST)).toBe(id);
  });
});

const pack = (over: Partial<Modpack> = {}): Modpack => ({
  id: "p1",
  name: "Speedy",
  base: "sodium",
  performance_enabled: false,
  mods: [
    { slug: "sodium", title: "Sodium", enabled: true, version_id: "v1" },
    { slug: "local:foo.jar", title: "Foo", enabled: true, local_file: "foo.jar" },
    { slug: "iris", title: "Iris" },
    { slug: "local:bar.jar", title: "Bar", local_file: "bar.jar" },
    { slug: "lithium", title: "Lithium", enabled: false },
  ],
  dependency_overrides: { zeta: "z1", alpha: "a1" },
  ...over,
});

describe("share payload and fingerprint", () => {
  test("local mods are left out, the rest sorted, the count is what is shared", () => {
    const p = buildSharePayload("1.21.1", pack());
    expect(p).toEqual({
      schema_version: 1,
      minecraft_version: "1.21.1",
      modpack: {
        base: "sodium",
        performance_enabled: false,
        mods: [
          { slug: "iris", enabled: true, version_id: null },
          { slug: "lithium", enabled: false, version_id: null },
          { slug: "sodium", enabled: true, version_id: "v1" },
        ],
        dependency_overrides: { alpha: "a1", zeta: "z1" },
      },
      meta: { name: "Speedy", mod_count: 3 },
    });
    expect(Object.keys(p.modpack.dependency_overrides)).toEqual(["alpha", "zeta"]);
  });

  test("a payload and the pack it came from share one fingerprint; content changes it", () => {
    const fp = modpackFingerprint("1.21.1", pack());
    expect(payloadFingerprint(buildSharePayload("1.21.1", pack()))).toBe(fp);
    expect(modpackFingerprint("1.21.1", pack({ id: "other", name: "Renamed" }))).toBe(fp);
    expect(modpackFingerprint("1.20.4", pack())).not.toBe(fp);
    expect(modpackFingerprint("1.21.1", pack({ performance_enabled: true }))).not.toBe(fp);
    const toggled = pack();
    toggled.mods[2] = { ...toggled.mods[2], enabled: false };
    expect(modpackFingerprint("1.21.1", toggled)).not.toBe(fp);
    expect(modpackFingerprint(null, pack())).toBe("");
    expect(modpackFingerprint("1.21.1", null)).toBe("");
  });
});

const reply = (status: number, body: string) => ({ ok: status >= 200 && status < 300, status, text: async () => body });

describe("share service", () => {
  test("create posts the payload as JSON and answers the link", async () => {
    const fetchFn = vi.fn(async () => reply(200, JSON.stringify({ ok: true, url: "quorvane://share/x1" })));
    const url = await createShareLink(buildSharePayload("1.21.1", pack()), fetchFn, "https://h/share");
    expect(url).toBe("quorvane://share/x1");
    const [to, init] = fetchFn.mock.calls[0] as unknown as [string, RequestInit];
    expect(to).toBe("https://h/share");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json", Accept: "application/json" });
    expect(JSON.parse(String(init.body)).meta.mod_count).toBe(3);
  });

  test.each([
    [200, { ok: false, message: "quota", error: "e" }, "quota"],
    [500, { error: "broken" }, "broken"],
    [404, {}, "Share API error (404)"],
  ])("status %i with %j fails with %j", async (status, body, text) => {
    await expect(fetchSharedModpack("abc", async () => reply(status, JSON.stringify(body)), "https://h/share")).rejects.toThrow(text);
  });

  test("a body that is no JSON fails with the parser's error; the id is percent-encoded", async () => {
    const fetchFn = vi.fn(async (_url: string) => reply(200, "<html>"));
    await expect(fetchSharedModpack("a b", fetchFn, "https://h/share")).rejects.toThrow(SyntaxError);
    expect(fetchFn.mock.calls[0][0]).toBe("https://h/share/a%20b");
  });
});

describe("a link that could not be made", () => {
  // A real share service on loopback, read by the real fetch.
  const serve = async (status: number, body: string): Promise<{ url: string; server: Server }> => {
    const server = createServer((_req, res) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(body);
    });
    await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
    return { url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/share`, server };
  };

  test.each([
    ["a reply that is no JSON", 200, "ok", "The service sent an unreadable reply"],
    ["an HTML error page", 502, "<html>Bad Gateway</html>", "The service sent an unreadable reply"],
    ["an empty body", 200, "", "The service sent an unreadable reply"],
    ["a status with no message", 503, "{}", "The service answered HTTP 503"],
    ["a status with the service's message", 413, '{"message":"The modpack is too large to share"}', "The modpack is too large to share"],
    ["a refusal in a good reply", 200, '{"ok":false,"error":"quota reached"}', "quota reached"],
    ["a reply without a link", 200, '{"ok":true}', "Share API error (no link)"],
  ])("%s", async (_name, status, body, reason) => {
    const { url, server } = await serve(status, body);
    try {
      const e = await createShareLink(buildSharePayload("1.21.1", pack()), undefined, url).then(() => null, (x: unknown) => x);
      expect(shareLinkFailure(e)).toBe(`Could not create share link: ${reason}`);
    } finally {
      server.close();
    }
  });

  test("a service that cannot be reached", async () => {
    const { url, server } = await serve(200, "{}");
    await new Promise((done) => server.close(done));
    const e = await createShareLink(buildSharePayload("1.21.1", pack()), undefined, url).then(() => null, (x: unknown) => x);
    expect(shareLinkFailure(e)).toBe("Could not create share link: No connection");
  });
});

describe("importSharedPayload", () => {
  const store = { modpacks: [pack({ id: "first" }), pack({ id: "second" })] };
  const invoke = (created = { id: "new", name: "Speedy (2)" }) =>
    vi.fn(async (cmd: string) => (cmd === "list_modpacks" ? store : created)) as unknown as Parameters<typeof importSharedPayload>[1] & ReturnType<typeof vi.fn>;

  test("an equal pack for that version is a duplicate (the first in the store)", async () => {
    const inv = invoke();
    const r = await importSharedPayload(buildSharePayload("1.21.1", pack()), inv);
    expect(r).toEqual({ status: "duplicate", name: "Speedy", id: "first", sharedVersion: "1.21.1" });
    expect(inv.mock.calls.map((c: unknown[]) => c[0])).toEqual(["list_modpacks"]);
  });

  test("one enabled flag apart imports a new pack with the native command's name", async () => {
    const payload = buildSharePayload("1.21.1", pack());
    payload.modpack.mods[0].enabled = false;
    (payload.modpack.dependency_overrides as Record<string, unknown>).bad = 3;
    (payload.modpack.mods as unknown[]).push({ slug: "local:evil.jar", enabled: true, version_id: null });
    const inv = invoke();
    const r = await importSharedPayload(payload, inv);
    expect(r).toEqual({ status: "imported", name: "Speedy (2)", sharedVersion: "1.21.1" });
    const args = inv.mock.calls[1][1];
    expect(args.name).toBe("Speedy");
    expect(args.modpack.mods.map((m: { slug: string }) => m.slug)).toEqual(["iris", "lithium", "sodium"]);
    expect(args.modpack.mods[0]).toEqual({ slug: "iris", title: "iris", icon_url: null, enabled: false, local_file: null, version_id: null });
    expect(args.modpack.dependency_overrides).toEqual({ alpha: "a1", zeta: "z1" });
  });
});

describe("DeepLinkImporter", () => {
  function setup(over: Partial<DeepLinkDeps> = {}) {
    const timers: { fn: () => void; ms: number }[] = [];
    const log: string[] = [];
    let selected: string | null = "1.20.4";
    const d: DeepLinkDeps = {
      parse: (l) => parseShareLink(l, HOST),
      fetchShared: vi.fn(async () => ({ ok: true, payload: buildSharePayload("1.21.1", pack()) })),
      importPayload: vi.fn(async () => ({ status: "imported" as const, name: "Speedy", sharedVersion: "1.21.1" })),
      waitUntilReady: async () => undefined,
      selectedVersionId: () => selected,
      selectVersion: (id) => log.push(`select ${id}`),
      refresh: async () => log.push("refresh"),
      setActiveModpack: async (id) => log.push(`active ${id}`),
      openModsTab: () => log.push("mods"),
      showToast: (m, ms) => log.push(`toast ${m}${ms ? ` ${ms}` : ""}`),
      showActionToast: (m, a) => log.push(`action ${m} [${a.label}]`),
      showDuplicateToast: (m) => log.push(`duplicate ${m}`),
      setTimeout: (fn, ms) => timers.push({ fn, ms }),
      log: () => log.push("console"),
      ...over,
    };
    return { d, imp: new DeepLinkImporter(d), log, timers, select: (v: string | null) => (selected = v) };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  test("a start link imports once, a live one again; the version offer comes 700 ms later", async () => {
    const { d, imp, log, timers } = setup();
    imp.importList(["quorvane://share/abc", " quorvane://share/abc ", "nope", "quorvane://share/abc"], false);
    await settle();
    expect(d.fetchShared).toHaveBeenCalledTimes(1);
    expect(log).toEqual(["refresh", "mods", 'toast Added "Speedy"']);
    expect(timers.map((t) => t.ms)).toEqual([700]);
    timers[0].fn();
    expect(log.at(-1)).toBe("action This pack was shared in 1.21.1. Switch to 1.21.1? [Switch]");
    imp.importList(["quorvane://share/abc"], false);
    await settle();
    expect(d.fetchShared).toHaveBeenCalledTimes(1);
    (d.importPayload as ReturnType<typeof vi.fn>).mockResolvedValueOnce({ status: "duplicate", name: "Speedy", id: "p1", sharedVersion: "1.21.1" });
    await imp.importOne("quorvane://share/abc", true);
    expect(d.fetchShared).toHaveBeenCalledTimes(2);
    expect(log.slice(-3)).toEqual(["active p1", "mods", 'duplicate "Speedy" is already in your modpacks']);
  });

  test.each([
    [null, 0],
    ["1.21.1", 0],
  ])("with %j selected no switch is offered", async (sel, n) => {
    const { imp, timers, select } = setup();
    select(sel);
    await imp.importOne("quorvane://share/abc", true);
    expect(timers.length).toBe(n);
  });

  test("failures: a live link shows the reason, a start link only logs; the same id never runs twice at once", async () => {
    const { d, imp, log } = setup({ fetchShared: vi.fn(async () => Promise.reject(new Error("Share API error (404)"))) });
    const both = [imp.importOne("quorvane://share/abc", true), imp.importOne("quorvane://share/abc", true)];
    await Promise.all(both);
    expect(d.fetchShared).toHaveBeenCalledTimes(1);
    expect(log).toEqual(["console", "toast Could not import shared modpack: Share API error (404) 5000"]);
    log.length = 0;
    await imp.importOne("quorvane://share/xyz", false);
    expect(log).toEqual(["console"]);
  });

  test("the start-up read asks nine times at most, once per run", async () => {
    const { imp, timers } = setup();
    const getCurrent = vi.fn(async () => null);
    const run = imp.readStartLinks(getCurrent, () => true);
    for (let i = 0; i < 8; i++) {
      await settle();
      timers.shift()!.fn();
    }
    await run;
    expect(getCurrent).toHaveBeenCalledTimes(9);
    await imp.readStartLinks(getCurrent, () => true);
    expect(getCurrent).toHaveBeenCalledTimes(9);
  });
});
