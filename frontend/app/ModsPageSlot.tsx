// The mods page as the window mounts it (loaded with the page), with the
// social services' share button in its header.
import ModsPage from "../mods/ModsPage";
import { ShareButton } from "../social/share/ShareButton";

export default function ModsPageSlot({ visible }: { visible: boolean }) {
  return <ModsPage visible={visible} share={<ShareButton />} />;
}
