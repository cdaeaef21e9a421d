// The social services' share of the window that draws nothing on the first
// screen: the signaling start and identity, the deep-link import, the
// social toasts and the notice of a mod port held by another program. The window loads it once its first frame is on screen.
import { SignalingIdentitySync } from "./SignalingIdentitySync";
import { DeepLinkImporter } from "./share/DeepLinkImporter";
import { SocialToasts } from "./toasts/SocialToasts";
import { LanIpcPortNotice } from "./toasts/LanIpcPortNotice";

export default function SocialLayer({ onOpenModsTab }: { onOpenModsTab: () => void }) {
  return (
    <>
      <SignalingIdentitySync />
      <DeepLinkImporter onOpenModsTab={onOpenModsTab} />
      <SocialToasts onOpenModsTab={onOpenModsTab} />
      <LanIpcPortNotice />
    </>
  );
}
