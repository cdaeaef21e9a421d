// The pending world offer a guest holds (kept in session storage so a page
// reload can still accept it) and the invite id both sides derive from a name.
import { deps, isObject, sameName } from "./deps";
import { S, type SignalingFrame } from "./state";
import { SESSION_KEYS, readText, removeKey, writeText } from "../../lib/storage";

export const inviteIdFor = (friend: string): string => `world-${friend.trim().toLowerCase()}`;

export function readStoredOffer(): SignalingFrame | null {
  const text = readText(deps().session(), SESSION_KEYS.pendingWorldOffer);
  if (text === null) return null;
  try {
    const v = JSON.parse(text);
    if (isObject(v) && typeof v.sender === "string" && v.sender && typeof v.payload === "string" && v.payload) return v as unknown as SignalingFrame;
  } catch {
    // reads as none
  }
  return null;
}

export function storePendingOffer(frame: SignalingFrame | null): void {
  S.pendingOffer = frame;
  const store = deps().session();
  if (!frame) {
    removeKey(store, SESSION_KEYS.pendingWorldOffer);
    return;
  }
  if (!writeText(store, SESSION_KEYS.pendingWorldOffer, JSON.stringify(frame))) {
    console.warn("[World Invite] Failed to persist pending offer:", "storage unavailable");
  }
}

export function pendingOfferFrom(friend: string): SignalingFrame | null {
  if (S.pendingOffer && sameName(S.pendingOffer.sender, friend)) return S.pendingOffer;
  const stored = readStoredOffer();
  if (stored && sameName(stored.sender, friend)) {
    S.pendingOffer = stored;
    if (!S.peer) S.peer = stored.sender;
    if (!S.inviteId) S.inviteId = inviteIdFor(stored.sender);
    return stored;
  }
  return null;
}

// This player is the friend's guest with the channel open.
export const guestOf = (friend: string): boolean => S.role === "guest" && sameName(S.peer, friend) && S.dc?.readyState === "open";

// The invite test of the friends list: an offer from this friend is pending,
// or this player is the friend's guest with the channel open.
export function hasInviteFrom(friend: string): boolean {
  if (S.pendingOffer && sameName(S.pendingOffer.sender, friend)) return true;
  return guestOf(friend);
}
