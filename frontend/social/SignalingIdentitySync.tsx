// Starts the social services and the signaling socket once, follows the
// active account as the signaling identity, and turns a rejected login into
// a toast and a fresh Microsoft sign-in.
import { useEffect } from "react";
import { useAccount } from "../accounts/AccountProvider";
import { useToast } from "../components/toast/ToastProvider";
import { onWindowEvent, WINDOW_EVENTS } from "../lib/windowEvents";
import { connectSignaling, setSignalingIdentity, DEFAULT_AUTH_FAILED } from "./socket/socket";
import { initSignalingServices } from "./router";
import { publicSocialApi } from "./api";

export function SignalingIdentitySync() {
  const { activeAccount, startLogin } = useAccount();
  const { showActionToast } = useToast();

  useEffect(() => {
    publicSocialApi();
    void initSignalingServices().then(() => connectSignaling(false));
  }, []);

  const identity = activeAccount ? activeAccount.username.trim() || activeAccount.id : "";
  useEffect(() => {
    setSignalingIdentity(identity || null);
  }, [identity]);

  useEffect(
    () =>
      onWindowEvent(WINDOW_EVENTS.signalingAuthFailed, (detail) => {
        const reason = (detail?.reason ?? "").trim() || DEFAULT_AUTH_FAILED;
        console.log("[SignalingIdentitySync] auth-failed:", reason);
        showActionToast(reason, { label: "Sign in", onClick: () => void startLogin() }, 15000);
        void startLogin();
      }),
    [showActionToast, startLogin],
  );
  return null;
}
