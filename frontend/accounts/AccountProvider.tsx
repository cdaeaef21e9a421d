import { createContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { useProvided } from "../lib/providedContext";
import { invoke } from "../bridge/core";
import { AccountController, activeAccountOf, type AccountDeps, type AccountEntry } from "./accountController";
import { invalidateSkinHeads } from "./skinHeads";

export interface AccountContextValue {
  accounts: readonly AccountEntry[];
  activeAccount: AccountEntry | null;
  isLoggedIn: boolean;
  isDropdownOpen: boolean;
  isLoggingIn: boolean;
  loginError: string | null;
  listError: string | null;
  skinVersion: number;
  bumpSkinVersion: () => void;
  toggleDropdown: () => void;
  closeDropdown: () => void;
  setActiveAccount: (id: string) => Promise<void>;
  removeAccount: (id: string) => Promise<void>;
  startLogin: () => Promise<void>;
  cancelLogin: () => void;
  refreshAccounts: () => Promise<void>;
}

const AccountContext = createContext<AccountContextValue | null>(null);

const defaultDeps = (): AccountDeps => ({ invoke: (cmd, args) => invoke(cmd, args), invalidateSkinHeads });

export function AccountProvider({ children, deps }: { children: ReactNode; deps?: AccountDeps }) {
  const [controller] = useState(() => new AccountController(deps ?? defaultDeps()));
  useEffect(() => {
    void controller.refreshAccounts();
    return () => controller.dispose();
  }, [controller]);
  const s = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  const value = useMemo<AccountContextValue>(() => {
    const activeAccount = activeAccountOf(s);
    return {
      accounts: s.accounts,
      activeAccount,
      isLoggedIn: activeAccount !== null,
      isDropdownOpen: s.isDropdownOpen,
      isLoggingIn: s.isLoggingIn,
      loginError: s.loginError,
      listError: s.listError,
      skinVersion: s.skinVersion,
      bumpSkinVersion: controller.bumpSkinVersion,
      toggleDropdown: controller.toggleDropdown,
      closeDropdown: controller.closeDropdown,
      setActiveAccount: controller.setActiveAccount,
      removeAccount: controller.removeAccount,
      startLogin: controller.startLogin,
      cancelLogin: controller.cancelLogin,
      refreshAccounts: controller.refreshAccounts,
    };
  }, [s, controller]);
  return <AccountContext.Provider value={value}>{children}</AccountContext.Provider>;
}

export function useAccount(): AccountContextValue {
  return useProvided(AccountContext, "useAccount", "AccountProvider");
}
