// The title bar's skin button: enabled only while someone is signed in.
// It opens the skin editor, which the caller hands in, and shows the worn
// skin (`children`) once there is one.
import type { ReactNode } from "react";
import { ShirtIcon } from "../components/icons";
import { useAccount } from "./AccountProvider";
import { playClick } from "../components/sounds";

export function SkinButton({ onOpen, children }: { onOpen?: () => void; children?: ReactNode }) {
  const { isLoggedIn } = useAccount();
  return (
    <button
      type="button"
      className={`skin-button glass-pill${isLoggedIn ? "" : " skin-button--disabled"}`}
      disabled={!isLoggedIn}
      aria-haspopup="dialog"
      aria-label="Open skin editor"
      title={isLoggedIn ? "Skin editor" : "Sign in to edit your skin"}
      onClick={() => {
        if (!isLoggedIn) return;
        playClick();
        onOpen?.();
      }}
    >
      {children ?? (
        <span className="skin-button__placeholder">
          <ShirtIcon />
        </span>
      )}
    </button>
  );
}
