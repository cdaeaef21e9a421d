// The account button of the title bar and its menu: the accounts, switching,
// removing, and the sign-in with its progress and error.
import { useRef } from "react";
import { usePresence } from "../lib/presence";
import { ChevronIcon, PersonIcon } from "../components/icons";
import { useDismiss } from "../components/useDismiss";
import { useAccount } from "./AccountProvider";
import { SkinHead } from "./SkinHead";

export const ACCOUNT_MENU_EXIT_MS = 150;

export function AccountSwitcher() {
  const {
    activeAccount,
    isLoggedIn,
    isDropdownOpen,
    isLoggingIn,
    loginError,
    listError,
    accounts,
    skinVersion,
    toggleDropdown,
    closeDropdown,
    setActiveAccount,
    removeAccount,
    startLogin,
    cancelLogin,
  } = useAccount();
  const root = useRef<HTMLDivElement | null>(null);
  const menu = usePresence(isDropdownOpen, ACCOUNT_MENU_EXIT_MS);

  // Without its root on the page the menu has no outside to be pressed.
  useDismiss(isDropdownOpen, (t) => !root.current || root.current.contains(t), closeDropdown);

  const label = isLoggedIn && activeAccount ? activeAccount.username : "Not signed in";
  return (
    <div className="account-switcher" ref={root}>
      <button
        type="button"
        className={`account-button glass-pill${isDropdownOpen ? " account-button--open" : ""}`}
        aria-expanded={isDropdownOpen}
        aria-haspopup="menu"
        aria-label={isLoggedIn ? `Account: ${label}` : "Not signed in"}
        onClick={toggleDropdown}
      >
        {isLoggedIn && activeAccount ? (
          <SkinHead uuid={activeAccount.id} size={22} version={skinVersion} className="account-avatar account-avatar--skin" />
        ) : (
          <span className="account-avatar account-avatar--placeholder">
            <PersonIcon />
          </span>
        )}
        <span className="account-button__label">{label}</span>
        <span className="account-button__chevron">
          <ChevronIcon />
        </span>
      </button>
      {menu.mounted && (
        <div
          className={`account-menu glass-panel${isDropdownOpen ? " account-menu--open" : ""}${menu.closing ? " account-menu--closing" : ""}`}
          role="menu"
        >
          <div className="account-menu__list">
            {accounts.length === 0 && !isLoggingIn && listError !== null && (
              <p className="account-menu__empty account-menu__empty--error" role="alert">
                The accounts could not be loaded: {listError}
              </p>
            )}
            {accounts.length === 0 && !isLoggingIn && listError === null && <p className="account-menu__empty">No accounts yet</p>}
            {accounts.map((a) => {
              const active = a.id === activeAccount?.id;
              return (
                <div key={a.id} className={`account-menu__item${active ? " account-menu__item--active" : ""}`}>
                  <button
                    type="button"
                    className="account-menu__select"
                    role="menuitemradio"
                    aria-checked={active}
                    onClick={() => void setActiveAccount(a.id).catch(() => {})}
                  >
                    <SkinHead uuid={a.id} size={28} version={active ? skinVersion : 0} className="account-menu__head" />
                    <span className="account-menu__name">{a.username}</span>
                    {active && <span className="account-menu__selected">SELECTED</span>}
                  </button>
                  <button
                    type="button"
                    className="account-menu__remove"
                    aria-label={`Remove ${a.username}`}
                    onClick={() => void removeAccount(a.id).catch(() => {})}
                  >
                    ×
                  </button>
                </div>
              );
            })}
          </div>
          {isLoggingIn && (
            <div className="account-menu__pending">
              <p className="account-menu__hint">Complete sign-in in the popup window.</p>
              <button type="button" className="account-menu__cancel" onClick={cancelLogin}>
                Cancel
              </button>
            </div>
          )}
          {loginError && (
            <p className="account-menu__error" role="alert">
              {loginError}
            </p>
          )}
          <button type="button" className="account-menu__add" disabled={isLoggingIn} onClick={() => void startLogin()}>
            <span className="account-menu__add-plus" aria-hidden="true">
              +
            </span>
            Add account
          </button>
        </div>
      )}
    </div>
  );
}
