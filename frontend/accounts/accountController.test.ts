import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountController, LOGIN_POLL_MS, activeAccountOf, type AccountEntry, type LoginPollResult } from "./accountController";

const STEVE: AccountEntry = { id: "steve-id", username: "Steve", avatar_url: "" };
const ALEX: AccountEntry = { id: "alex-id", username: "Alex", avatar_url: "" };
const NEW: AccountEntry = { id: "new-id", username: "Newcomer", avatar_url: "" };

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

// The native account commands over a store that follows the native rules;
// single commands can be held open to order their replies by hand.
function fakeNative(accounts: AccountEntry[] = [STEVE, ALEX], active: string | null = STEVE.id) {
  const store = { accounts: [...accounts], active };
  const calls: string[] = [];
  const hold = new Map<string, Deferred<unknown>[]>();
  const polls: LoginPollResult[] = [];
  const fail = new Set<string>();
  const invalidated: string[] = [];
  const answer = (cmd: string, args?: Record<string, unknown>): unknown => {
    if (fail.has(cmd)) throw `${cmd} failed`;
    switch (cmd) {
      case "list_accounts":
        return { accounts: store.accounts.map((a) => ({ ...a })), active_account_id: store.active };
      case "set_active_account":
        if (!store.accounts.some((a) => a.id === args!.id)) throw "Account not found";
        store.active = args!.id as string;
        return null;
      case "remove_account":
        store.accounts = store.accounts.filter((a) => a.id !== args!.id);
        if (store.active === args!.id) store.active = store.accounts[0]?.id ?? null;
        return null;
      case "poll_microsoft_login": {
        const r = polls.shift() ?? { status: "pending" };
        if (r.status === "success") {
          const acc = (r as { account: AccountEntry }).account;
          store.accounts.push(acc);
          store.active = acc.id;
        }
        return r;
      }
      default:
        return null;
    }
  };
  const controller = new AccountController({
    async invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
      calls.push(cmd);
      const held = hold.get(cmd)?.shift();
      if (held) await held.promise;
      return answer(cmd, args) as T;
    },
    invalidateSkinHeads: (id) => invalidated.push(id),
  });
  return {
    store,
    controller,
    polls,
    fail,
    invalidated,
    count: (cmd: string) => calls.filter((c) => c === cmd).length,
    // The next call of `cmd` waits until the returned gate is opened.
    holdNext(cmd: string) {
      const d = deferred<unknown>();
      hold.set(cmd, [...(hold.get(cmd) ?? []), d]);
      return () => d.resolve(null);
    },
  };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe("AccountController", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("loads the accounts and the active one; a failed reload keeps them", async () => {
    const n = fakeNative();
    await n.controller.refreshAccounts();
    const s = n.controller.getSnapshot();
    expect(s.accounts.map((a) => a.username)).toEqual(["Steve", "Alex"]);
    expect(activeAccountOf(s)?.username).toBe("Steve");
    n.fail.add("list_accounts");
    n.store.accounts = [];
    await n.controller.refreshAccounts();
    expect(n.controller.getSnapshot().accounts).toHaveLength(2);
    // The failure is kept for the menu, until a listing works again.
    expect(n.controller.getSnapshot().listError).toBe("list_accounts failed");
    n.fail.delete("list_accounts");
    await n.controller.refreshAccounts();
    expect(n.controller.getSnapshot().listError).toBeNull();
  });

  it("signs in: polls every 1.5 s, then shows the new account active with the menu open and stops polling", async () => {
    const n = fakeNative();
    await n.controller.refreshAccounts();
    n.polls.push({ status: "pending" }, { status: "success", account: NEW });
    await n.controller.startLogin();
    expect(n.controller.getSnapshot().isLoggingIn).toBe(true);
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS - 1);
    expect(n.count("poll_microsoft_login")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(n.count("poll_microsoft_login")).toBe(1);
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS);
    const s = n.controller.getSnapshot();
    expect(activeAccountOf(s)?.username).toBe("Newcomer");
    expect([s.isLoggingIn, s.isDropdownOpen, s.loginError]).toEqual([false, true, null]);
    expect(s.accounts.map((a) => a.id)).toEqual(["steve-id", "alex-id", "new-id"]);
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS * 5);
    expect(n.count("poll_microsoft_login")).toBe(2);
  });

  it("never has two polls outstanding when one takes longer than the interval", async () => {
    const n = fakeNative();
    await n.controller.startLogin();
    const open = n.holdNext("poll_microsoft_login");
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS * 4);
    expect(n.count("poll_microsoft_login")).toBe(1);
    open();
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS);
    expect(n.count("poll_microsoft_login")).toBe(2);
  });

  it("ignores a second Sign in while one runs: one start, one poll per tick", async () => {
    const n = fakeNative();
    const openStart = n.holdNext("start_microsoft_login");
    const first = n.controller.startLogin();
    const second = n.controller.startLogin();
    openStart();
    await Promise.all([first, second]);
    await n.controller.startLogin();
    expect(n.count("start_microsoft_login")).toBe(1);
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS);
    expect(n.count("poll_microsoft_login")).toBe(1);
  });

  it("stops polling when cancelled while the start is still in flight", async () => {
    const n = fakeNative();
    const openStart = n.holdNext("start_microsoft_login");
    const run = n.controller.startLogin();
    n.controller.cancelLogin();
    openStart();
    await run;
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS * 3);
    expect(n.count("poll_microsoft_login")).toBe(0);
    expect(n.controller.getSnapshot().isLoggingIn).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["an error", (n: ReturnType<typeof fakeNative>) => n.polls.push({ status: "error", message: "Sign-in window was closed" })],
    ["a failure", (n: ReturnType<typeof fakeNative>) => n.fail.add("poll_microsoft_login")],
  ])("drops %s of a poll that was in flight when the sign-in was cancelled", async (_name, arrange) => {
    const n = fakeNative();
    await n.controller.refreshAccounts();
    arrange(n);
    await n.controller.startLogin();
    const openPoll = n.holdNext("poll_microsoft_login");
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS);
    n.controller.cancelLogin();
    expect(n.count("cancel_microsoft_login")).toBe(2); // one before the start, one now
    openPoll();
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS * 3);
    const s = n.controller.getSnapshot();
    expect([s.isLoggingIn, s.loginError, s.isDropdownOpen]).toEqual([false, null, false]);
    expect(n.count("poll_microsoft_login")).toBe(1);
    // A new sign-in starts cleanly afterwards.
    n.fail.clear();
    await n.controller.startLogin();
    expect(n.count("start_microsoft_login")).toBe(2);
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS);
    expect(n.count("poll_microsoft_login")).toBe(2);
  });

  it.each([
    ["an error reply", (n: ReturnType<typeof fakeNative>) => n.polls.push({ status: "error", message: "Microsoft login denied: nope" }), "Microsoft login denied: nope"],
    ["a failed poll", (n: ReturnType<typeof fakeNative>) => n.fail.add("poll_microsoft_login"), "poll_microsoft_login failed"],
    ["an unknown status", (n: ReturnType<typeof fakeNative>) => n.polls.push({ status: "weird" }), null],
    [
      "an exchange that reached no server",
      (n: ReturnType<typeof fakeNative>) =>
        n.polls.push({ status: "error", message: "The request to https://login.live.com/oauth20_token.srf failed: Could not resolve host: login.live.com" }),
      "No connection",
    ],
  ])("ends the sign-in on %s and shows the native text, with the player's reason for a failed request", async (_name, arrange, want) => {
    const n = fakeNative();
    arrange(n);
    await n.controller.startLogin();
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS * 3);
    const s = n.controller.getSnapshot();
    expect([s.isLoggingIn, s.loginError]).toEqual([false, want]);
    expect(n.count("poll_microsoft_login")).toBe(1);
  });

  it("shows the start's failure and never polls", async () => {
    const n = fakeNative();
    n.fail.add("start_microsoft_login");
    await n.controller.startLogin();
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS * 2);
    expect(n.controller.getSnapshot().loginError).toBe("start_microsoft_login failed");
    expect(n.count("poll_microsoft_login")).toBe(0);
  });

  it("switches the active account only when the native side agreed", async () => {
    const n = fakeNative();
    await n.controller.refreshAccounts();
    await n.controller.setActiveAccount(ALEX.id);
    expect(activeAccountOf(n.controller.getSnapshot())?.id).toBe(ALEX.id);
    await expect(n.controller.setActiveAccount("ghost")).rejects.toBe("Account not found");
    expect(activeAccountOf(n.controller.getSnapshot())?.id).toBe(ALEX.id);
  });

  it.each([
    ["the reload answers", false],
    ["the reload fails", true],
  ])("removing the active account makes the first remaining one active when %s", async (_name, reloadFails) => {
    const n = fakeNative([STEVE, ALEX, NEW], ALEX.id);
    await n.controller.refreshAccounts();
    if (reloadFails) n.fail.add("list_accounts");
    await n.controller.removeAccount(ALEX.id);
    const s = n.controller.getSnapshot();
    expect(s.accounts.map((a) => a.id)).toEqual([STEVE.id, NEW.id]);
    expect(s.activeId).toBe(n.store.active);
    expect(activeAccountOf(s)?.id).toBe(STEVE.id);
    expect(n.invalidated).toEqual([ALEX.id]);
  });

  it("removing the last account signs out; a failed removal changes nothing", async () => {
    const n = fakeNative([STEVE], STEVE.id);
    await n.controller.refreshAccounts();
    n.fail.add("remove_account");
    await expect(n.controller.removeAccount(STEVE.id)).rejects.toBe("remove_account failed");
    expect(activeAccountOf(n.controller.getSnapshot())?.id).toBe(STEVE.id);
    n.fail.delete("remove_account");
    n.fail.add("list_accounts");
    await n.controller.removeAccount(STEVE.id);
    const s = n.controller.getSnapshot();
    expect([s.accounts.length, s.activeId, activeAccountOf(s)]).toEqual([0, null, null]);
  });

  it("drops a reload that was in flight across a removal", async () => {
    const n = fakeNative();
    await n.controller.refreshAccounts();
    const openOld = n.holdNext("list_accounts");
    const stale = n.controller.refreshAccounts();
    await flush();
    // The held reload answers only after the removal; it still reads the
    // store as it is then, so make the stale answer visibly old.
    const before = { accounts: [...n.store.accounts], active: n.store.active };
    await n.controller.removeAccount(STEVE.id);
    n.store.accounts = before.accounts;
    n.store.active = before.active;
    openOld();
    await stale;
    expect(n.controller.getSnapshot().accounts.map((a) => a.id)).toEqual([ALEX.id]);
  });

  it("clears the sign-in error on removal and keeps the menu flags", async () => {
    const n = fakeNative();
    await n.controller.refreshAccounts();
    n.fail.add("start_microsoft_login");
    await n.controller.startLogin();
    n.controller.toggleDropdown();
    await n.controller.removeAccount(ALEX.id);
    const s = n.controller.getSnapshot();
    expect([s.loginError, s.isDropdownOpen]).toEqual([null, true]);
    n.controller.closeDropdown();
    n.controller.bumpSkinVersion();
    expect([n.controller.getSnapshot().isDropdownOpen, n.controller.getSnapshot().skinVersion]).toEqual([false, 1]);
  });

  it("stops the poll timer on dispose", async () => {
    const n = fakeNative();
    await n.controller.startLogin();
    n.controller.dispose();
    await vi.advanceTimersByTimeAsync(LOGIN_POLL_MS * 2);
    expect(n.count("poll_microsoft_login")).toBe(0);
  });
});
