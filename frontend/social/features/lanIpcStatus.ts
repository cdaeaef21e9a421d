// Whether the in-game mod can reach the launcher: the native LAN IPC server
// serves, or waits for its port that another program holds. While another
// program holds it, the mod's friend and chat requests go to that program
// (the mod cannot tell who answers), so the player is told whose it is.
import { deps } from "../core/deps";

export interface LanIpcStatus {
  port: number;
  serving: boolean;
  held: boolean;
  error: string;
  holderUid?: number;
  holderAccount: string;
  holderIsOwnUser: boolean;
}

const OFF = "In-game friends and chat are off";
const UNTIL_FREE = "The launcher takes the port as soon as it is free.";

// The notice for the player, or null when there is nothing to tell (the
// server serves, or has not tried yet).
export function lanIpcNoticeText(s: LanIpcStatus | null): string | null {
  if (!s || s.serving || !s.error) return null;
  const port = `port ${s.port}`;
  if (!s.held) return `${OFF}: ${port} could not be opened (${s.error}). The launcher keeps trying.`;
  if (s.holderUid === undefined) return `${OFF}: ${port} is in use by another program. ${UNTIL_FREE}`;
  if (s.holderIsOwnUser)
    return `${OFF}: ${port} is held by another program of your own account "${s.holderAccount}", perhaps a second launcher. ${UNTIL_FREE}`;
  return `${OFF}: ${port} is held by a program of another account, "${s.holderAccount}", which would receive the game's friend and chat requests. ${UNTIL_FREE}`;
}

// Calls `onChange` with the status as it is and with every change: the event
// is listened to first, then the status is asked for, so a page that loads
// after the event still sees it; a reply that comes after an event is older
// than it and is dropped. Returns the unsubscribe.
export async function watchLanIpcStatus(onChange: (s: LanIpcStatus) => void): Promise<() => void> {
  let evented = false;
  const off = await deps().listen<LanIpcStatus>("lan-ipc:status", (s) => {
    evented = true;
    onChange(s);
  });
  try {
    const now = await deps().invoke<LanIpcStatus | null>("get_lan_ipc_status");
    if (now && !evented) onChange(now);
  } catch {
    // An older native side without the command: events alone.
  }
  return off;
}
