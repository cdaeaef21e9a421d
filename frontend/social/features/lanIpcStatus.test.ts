import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { closePage, fakePage, type FakePage } from "../testkit";
import { lanIpcNoticeText, watchLanIpcStatus, type LanIpcStatus } from "./lanIpcStatus";

const base: LanIpcStatus = { port: 17474, serving: false, held: false, error: "", holderAccount: "", holderIsOwnUser: false };
const held = (more: Partial<LanIpcStatus>): LanIpcStatus => ({ ...base, held: true, error: "Address already in use", ...more });

describe("the notice of the mod's port", () => {
  it.each<[string, LanIpcStatus, RegExp | null]>([
    ["before the first try", base, null],
    ["while serving", { ...base, serving: true }, null],
    ["held by another account", held({ holderUid: 65534, holderAccount: "nobody" }), /^In-game friends and chat are off: port 17474 is held by a program of another account, "nobody"/],
    ["held by the player's own account", held({ holderUid: 1000, holderAccount: "zoe", holderIsOwnUser: true }), /port 17474 is held by another program of your own account "zoe", perhaps a second launcher/],
    ["held, holder not found", held({ port: 18000 }), /^In-game friends and chat are off: port 18000 is in use by another program\. The launcher takes the port/],
    ["an account without a name", held({ holderUid: 4242, holderAccount: "uid 4242" }), /another account, "uid 4242"/],
    ["not bindable for another reason", { ...base, error: "Permission denied" }, /port 17474 could not be opened \(Permission denied\)\. The launcher keeps trying\./],
  ])("%s", (_what, status, text) => {
    const got = lanIpcNoticeText(status);
    if (text === null) expect(got).toBeNull();
    else expect(got).toMatch(text);
  });
});

describe("watchLanIpcStatus", () => {
  let page: FakePage;
  beforeEach(() => {
    page = fakePage();
  });
  afterEach(closePage);

  const nobody = held({ holderUid: 65534, holderAccount: "nobody" });

  it("tells a page that loads after the event the state it asks for, then each change", async () => {
    page.answers.set("get_lan_ipc_status", () => nobody);
    const seen: LanIpcStatus[] = [];
    const off = await watchLanIpcStatus((s) => seen.push(s));
    expect(seen).toEqual([nobody]);
    page.listeners.get("lan-ipc:status")!({ ...base, serving: true });
    expect(seen.map(lanIpcNoticeText)).toEqual([lanIpcNoticeText(nobody), null]);
    off();
    expect(page.listeners.has("lan-ipc:status")).toBe(false);
  });

  it("listens before it asks, and drops a reply older than an event", async () => {
    let reply: (s: LanIpcStatus) => void = () => {};
    page.deps.invoke = <T,>(cmd: string) => {
      expect(cmd).toBe("get_lan_ipc_status");
      expect(page.listeners.has("lan-ipc:status")).toBe(true);
      return new Promise<T>((resolve) => (reply = resolve as (s: LanIpcStatus) => void));
    };
    const seen: LanIpcStatus[] = [];
    const watching = watchLanIpcStatus((s) => seen.push(s));
    await page.settle();
    page.listeners.get("lan-ipc:status")!({ ...base, serving: true });
    reply(nobody);
    await watching;
    expect(seen).toEqual([{ ...base, serving: true }]);
  });
});
