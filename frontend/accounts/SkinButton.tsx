// The title bar's skin button: enabled only while someone is signed in.
// It opens the skin editor, which the caller hands in.
import { ShirtIcon } from "../components/icons";
import { useAccount } from "./AccountProvider";

export function SkinButton({ onOpen }: { onOpen?: () => void }) {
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
        if (isLoggedIn) onOpen?.();
      }}
    >
      <span className="skin-button__placeholder">
        <ShirtIcon />
      </span>
    </button>
  );
}
