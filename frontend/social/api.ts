// The social services as the developer tools and the browser-level tests
// reach them (the screens use the modules directly).
import { friendsCache, sendFriendAction } from "./friends";
import { sendChatMessage, requestChatHistory } from "./chat";
import { acceptWorldInvite, inviteFriendToWorld, rejectWorldInvite, requestToJoin } from "./invites";
import { getConnectionState, getSignalingIdentity } from "./signaling";
import { effectivePresence, rosterState } from "./presence";
import { inviteStateSnapshot } from "./diag";

let installed = false;

export function publicSocialApi(): void {
  if (installed) return;
  installed = true;
  Object.defineProperty(globalThis, "__QUORVANE_SOCIAL__", {
    value: Object.freeze({
      friends: () => friendsCache(),
      identity: getSignalingIdentity,
      connection: getConnectionState,
      presence: effectivePresence,
      roster: () => ({ synced: rosterState().synced, online: [...rosterState().online] }),
      snapshot: inviteStateSnapshot,
      sendFriendAction,
      sendChatMessage,
      requestChatHistory,
      inviteFriendToWorld,
      acceptWorldInvite,
      rejectWorldInvite,
      requestToJoin,
    }),
  });
}
