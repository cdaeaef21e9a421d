// The social services as the developer tools and the browser-level tests
// reach them (the screens use the modules directly).
import { friendsCache, sendFriendAction } from "./features/friends";
import { sendChatMessage, requestChatHistory } from "./features/chat";
import { acceptWorldInvite, inviteFriendToWorld, rejectWorldInvite, requestToJoin } from "./features/invites";
import { getConnectionState, getSignalingIdentity } from "./socket/socket";
import { effectivePresence, rosterState } from "./features/presence";
import { inviteStateSnapshot } from "./features/inviteDiag";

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
