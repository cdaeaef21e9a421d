// The signed-in accounts and the active one, the Microsoft sign-in as the
// page sees it (start, poll every 1.5 s, cancel) and the account menu's open
// state. Tokens, the sign-in window and the store are native; this never
// sees a token.
//
// One sign-in runs at a time: "Sign in" while one runs does nothing, and a
// cancelled or superseded run stops touching state (its timer is stopped
// and answers that arrive late are dropped), so cancelling always ends the
// polling, also when it happens while the start or a poll is in flight.
// Removing the active account applies the native store's rule at once (the
// first remaining account becomes active, none when the list is empty), so
// the menu never shows a removed account as the active one, even when the
// reload after it fails.
import { reasonText } from "../lib/errorText";
import { Observable } from "../lib/observable";
import { browserTimers, type Timers } from "../lib/timers";

export interface AccountEntry {
  id: string;
  username: string;
  avatar_url?: string;
}

export interface AccountList {
  accounts: AccountEntry[];
  active_account_id: string | null;
}

export type LoginPollResult =
  | { status: "pending" }
  | { status: "success"; account: AccountEntry }
  | { status: "error"; message: string }
  | { status: string; [key: string]: unknown };

export interface AccountState {
  accounts: readonly AccountEntry[];
  activeId: string | null;
  isDropdownOpen: boolean;
  isLoggingIn: boolean;
  loginError: string | null;
  // Why the last listing failed (a store that does not read): the menu then
  // says so instead of "No accounts yet".
  listError: string | null;
  skinVersion: number;
}

export interface AccountDeps {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  timers?: Pick<Timers, "setInterval" | "clearInterval">;
  // Drops the cached head pictures of one account.
  invalidateSkinHeads?(id: string): void;
}

export const LOGIN_POLL_MS = 1500;
const NO_SESSION = "No login session in progress";

export const INITIAL_ACCOUNT_STATE: AccountState = Object.freeze({
  accounts: [],
  activeId: null,
  isDropdownOpen: false,
  isLoggingIn: false,
  loginError: null,
  listError: null,
  skinVersion: 0,
});

export function activeAccountOf(s: AccountState): AccountEntry | null {
  return s.accounts.find((a) => a.id === s.activeId) ?? null;
}

// The native store's rule for a removal.
export function withoutAccount(s: AccountState, id: string): Pick<AccountState, "accounts" | "activeId"> {
  const accounts = s.accounts.filter((a) => a.id !== id);
  const activeId = s.activeId === id ? (accounts[0]?.id ?? null) : s.activeId;
  return { accounts, activeId };
}

interface LoginRun {
  timer: unknown;
  pollInFlight: boolean;
  succeeded: boolean;
}

export class AccountController extends Observable<AccountState> {
  private run: LoginRun | null = null;
  // Bumped by every change of the list, so an older reload in flight is dropped.
  private listEpoch = 0;
  private readonly timers: Pick<Timers, "setInterval" | "clearInterval">;

  constructor(private readonly deps: AccountDeps) {
    super(INITIAL_ACCOUNT_STATE);
    this.timers = deps.timers ?? browserTimers;
  }

  private set(patch: Partial<AccountState>): void {
    this.publish({ ...this.snapshot, ...patch });
  }

  refreshAccounts = async (): Promise<void> => {
    const epoch = ++this.listEpoch;
    try {
      const list = await this.deps.invoke<AccountList>("list_accounts");
      if (epoch !== this.listEpoch) return;
      this.set({ accounts: list.accounts ?? [], activeId: list.active_account_id ?? null, listError: null });
    } catch (e) {
      // The previous list stays.
      if (epoch === this.listEpoch) this.set({ listError: reasonText(e) });
    }
  };

  setActiveAccount = async (id: string): Promise<void> => {
    await this.deps.invoke("set_active_account", { id });
    this.listEpoch++;
    this.set({ activeId: id });
  };

  removeAccount = async (id: string): Promise<void> => {
    await this.deps.invoke("remove_account", { id });
    this.deps.invalidateSkinHeads?.(id);
    this.listEpoch++;
    this.set({ ...withoutAccount(this.snapshot, id), loginError: null });
    await this.refreshAccounts();
  };

  bumpSkinVersion = (): void => this.set({ skinVersion: this.snapshot.skinVersion + 1 });
  toggleDropdown = (): void => this.set({ isDropdownOpen: !this.snapshot.isDropdownOpen });
  closeDropdown = (): void => {
    if (this.snapshot.isDropdownOpen) this.set({ isDropdownOpen: false });
  };

  startLogin = async (): Promise<void> => {
    if (this.run) return;
    const run: LoginRun = { timer: null, pollInFlight: false, succeeded: false };
    this.run = run;
    // Whatever the native side still holds of an earlier sign-in goes first.
    this.deps.invoke("cancel_microsoft_login").catch(() => {});
    this.set({ isLoggingIn: true, loginError: null });
    try {
      await this.deps.invoke("start_microsoft_login");
    } catch (e) {
      if (this.run !== run) return;
      this.run = null;
      this.set({ isLoggingIn: false, loginError: reasonText(e) });
      return;
    }
    if (this.run !== run) return;
    run.timer = this.timers.setInterval(() => void this.tick(run), LOGIN_POLL_MS);
  };

  cancelLogin = (): void => {
    this.stopRun();
    this.deps.invoke("cancel_microsoft_login").catch(() => {});
    this.set({ isLoggingIn: false, loginError: null });
  };

  // On unmount: the poll timer stops with the provider.
  dispose(): void {
    this.stopRun();
  }

  private stopRun(): void {
    if (this.run && this.run.timer !== null) this.timers.clearInterval(this.run.timer);
    this.run = null;
  }

  private finish(run: LoginRun, patch: Partial<AccountState>): void {
    this.timers.clearInterval(run.timer);
    this.run = null;
    this.set({ isLoggingIn: false, ...patch });
  }

  private async tick(run: LoginRun): Promise<void> {
    if (run.pollInFlight || this.run !== run) return;
    run.pollInFlight = true;
    try {
      const r = await this.deps.invoke<LoginPollResult>("poll_microsoft_login");
      if (this.run !== run || r.status === "pending") return;
      if (r.status === "success") {
        run.succeeded = true;
        const account = (r as { account: AccountEntry }).account;
        const known = this.snapshot.accounts.some((a) => a.id === account.id);
        this.listEpoch++;
        this.finish(run, {
          loginError: null,
          accounts: known ? this.snapshot.accounts : [...this.snapshot.accounts, account],
          activeId: account.id,
          isDropdownOpen: true,
        });
        await this.refreshAccounts();
      } else if (r.status === "error") {
        const message = String((r as { message?: unknown }).message ?? "");
        const ignore = run.succeeded && message.includes(NO_SESSION);
        this.finish(run, ignore ? {} : { loginError: reasonText(message) });
      } else {
        this.finish(run, {});
      }
    } catch (e) {
      if (this.run !== run) return;
      this.finish(run, run.succeeded ? {} : { loginError: reasonText(e) });
    } finally {
      run.pollInFlight = false;
    }
  }
}
