import { describe, expect, it, vi } from "vitest";
import { unreadableStoreNotice, unreadableStoreNotices, type UnreadableStore } from "./unreadableStores";

const accounts: UnreadableStore = {
  store: "accounts",
  file: "/home/p/.local/share/KEVO/accounts.json",
  kept_copy: "/home/p/.local/share/KEVO/accounts.json.unreadable-20261217T183050.813Z",
  error: "key must be a string at line 1 column 2",
};

describe("the notice for a store that does not read", () => {
  it.each([
    [accounts, "Your accounts could not be read: /home/p/.local/share/KEVO/accounts.json is damaged (key must be a string at line 1 column 2). A copy of it is kept beside it as accounts.json.unreadable-20261217T183050.813Z. Mend or remove the file to go on."],
    [
      { ...accounts, store: "modpacks", file: "/d/modpacks.json", kept_copy: "/d/modpacks.json.unreadable-1Z", error: "EOF while parsing a list at line 2 column 0" },
      "Your modpacks could not be read: /d/modpacks.json is damaged (EOF while parsing a list at line 2 column 0). A copy of it is kept beside it as modpacks.json.unreadable-1Z. Mend or remove the file to go on.",
    ],
    // Nothing could be kept (an empty file, a full disk): no copy is named.
    [{ ...accounts, kept_copy: null }, "Your accounts could not be read: /home/p/.local/share/KEVO/accounts.json is damaged (key must be a string at line 1 column 2). Mend or remove the file to go on."],
  ])("names the file and the copy: %#", (store, text) => expect(unreadableStoreNotice(store)).toBe(text));

  it("asks the native side once, and says nothing when the question fails", async () => {
    const invoke = vi.fn().mockResolvedValueOnce([accounts, { ...accounts, store: "modpacks" }]).mockRejectedValueOnce("Unknown command");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const first = await unreadableStoreNotices(invoke as never);
    expect(first).toHaveLength(2);
    expect(first[1]).toMatch(/^Your modpacks could not be read/);
    expect(await unreadableStoreNotices(invoke as never)).toEqual([]);
    expect(invoke).toHaveBeenCalledWith("list_unreadable_stores");
    warn.mockRestore();
  });
});
