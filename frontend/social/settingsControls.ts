// The signaling connection and the TURN override as the developer settings
// edit them: the connection's own setters, its reconnect, and the ICE
// module's override, which keeps the credential protected.
import type { SignalingControls } from "../settings/signalingControls";
import {
  defaultSignalingUrl,
  getSignalingServerOverride,
  getSignalingServerUrl,
  isDeveloperMode,
  reconnectSignaling,
  setDeveloperMode,
  setSignalingServerUrl,
  signalingUrlError,
} from "./socket/socket";
import { getTurnCredential, getTurnUrl, getTurnUsername, loadTurnCredential, setTurnOverride } from "./features/ice";
// A reconnect from the settings may dial before the social layer has loaded:
// the frames it brings still need their dispatch.
import "./router";

export const socialSignalingControls: SignalingControls = {
  defaultSignalingUrl,
  isDeveloperMode,
  setDeveloperMode,
  getSignalingServerUrl,
  getSignalingServerOverride,
  signalingUrlError,
  setSignalingServerUrl,
  reconnectSignaling: (url) => void reconnectSignaling(url),
  getTurnUrl,
  getTurnUsername,
  getTurnCredential,
  turnCredentialReady: loadTurnCredential,
  setTurnOverride,
};
