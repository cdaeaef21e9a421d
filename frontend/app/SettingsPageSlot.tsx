// The settings page as the window mounts it (loaded with the page): the
// interface mod's install state and the modpack reload after an undone repair
// from the modpack controller, and the social services' connection and TURN
// override for its signaling section.
import SettingsPage from "../settings/SettingsPage";
import { useModpacks } from "../mods/ModpackProvider";
import { socialSignalingControls } from "../social/settingsControls";

export default function SettingsPageSlot({ visible }: { visible: boolean }) {
  const { kevoUiInstallStatus, refresh, retryKevoUi } = useModpacks();
  return <SettingsPage visible={visible} kevoUiStatus={kevoUiInstallStatus} retryKevoUi={retryKevoUi} refreshModpacks={refresh} signaling={socialSignalingControls} />;
}
