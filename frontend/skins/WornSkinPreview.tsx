// The title bar's picture of the worn skin; the shirt icon until there is one.
import { ShirtIcon } from "../components/icons";
import { useSkinEditor } from "./SkinEditorProvider";
import { SkinMiniPreview } from "./SkinMiniPreview";

const shirt = (
  <span className="skin-button__placeholder">
    <ShirtIcon />
  </span>
);

export function WornSkinPreview() {
  const { state } = useSkinEditor();
  if (!state?.active_skin_url) return shirt;
  return (
    <SkinMiniPreview
      skinUrl={state.active_skin_url}
      skinVariant={state.active_skin_variant ?? "classic"}
      capeUrl={state.active_cape?.url ?? null}
      size={28}
      className="skin-button__preview"
      fallback={shirt}
    />
  );
}
