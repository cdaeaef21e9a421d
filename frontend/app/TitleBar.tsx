// The frameless window's title bar: the drag area with the logo, the account
// menu, the skin button and the window buttons (no maximise).
import type { ReactNode } from "react";
import { DRAG_REGION_ATTRIBUTE, getCurrentWindow } from "../bridge/window";
import { AccountSwitcher } from "../accounts/AccountSwitcher";
import { SkinButton } from "../accounts/SkinButton";
import { FriendsMenu } from "../social/friends/FriendsMenu";
import { PRODUCT_NAME } from "../lib/product";
import { useSkinEditor } from "../skins/SkinEditorProvider";
import { WornSkinPreview } from "../skins/WornSkinPreview";
import { CloseIcon, MinimiseIcon } from "../components/icons";

const drag = { [DRAG_REGION_ATTRIBUTE]: "" };

// The frame of the title bar: what moves, minimises and closes the window.
// It needs no provider, so the page's error screen keeps it too.
export function TitleBarFrame({ children }: { children?: ReactNode }) {
  const win = getCurrentWindow();
  return (
    <header className="titlebar">
      <div className="titlebar__drag" {...drag}>
        <span className="titlebar__logo" {...drag}>
          <span className="titlebar__logo-accent">{PRODUCT_NAME}</span>
        </span>
      </div>
      <div className="titlebar__controls">
        {children}
        <div className="titlebar__window-buttons">
          <button type="button" className="window-button" aria-label="Minimieren" onClick={() => void win.minimize()}>
            <MinimiseIcon />
          </button>
          <button
            type="button"
            className="window-button window-button--close"
            aria-label="Schließen"
            onClick={() => void win.close()}
          >
            <CloseIcon />
          </button>
        </div>
      </div>
    </header>
  );
}

export function TitleBar() {
  const skinEditor = useSkinEditor();
  return (
    <TitleBarFrame>
      <FriendsMenu />
      <AccountSwitcher />
      <SkinButton onOpen={skinEditor.open}>
        <WornSkinPreview />
      </SkinButton>
    </TitleBarFrame>
  );
}
