// The frameless window's title bar: the drag area with the logo, the account
// menu, the skin button and the window buttons (no maximise).
import { DRAG_REGION_ATTRIBUTE, getCurrentWindow } from "../bridge/window";
import { AccountSwitcher } from "../accounts/AccountSwitcher";
import { SkinButton } from "../accounts/SkinButton";
import { FriendsMenu } from "../social/friends/FriendsMenu";
import { PRODUCT_NAME } from "../lib/product";
import { useSkinEditor } from "../skins/SkinEditorProvider";
import { WornSkinPreview } from "../skins/WornSkinPreview";
import { CloseIcon, MinimiseIcon } from "./icons";

const drag = { [DRAG_REGION_ATTRIBUTE]: "" };

export function TitleBar() {
  const win = getCurrentWindow();
  const skinEditor = useSkinEditor();
  return (
    <header className="titlebar">
      <div className="titlebar__drag" {...drag}>
        <span className="titlebar__logo" {...drag}>
          <span className="titlebar__logo-accent">{PRODUCT_NAME}</span>
        </span>
      </div>
      <div className="titlebar__controls">
        <FriendsMenu />
        <AccountSwitcher />
        <SkinButton onOpen={skinEditor.open}>
          <WornSkinPreview />
        </SkinButton>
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
