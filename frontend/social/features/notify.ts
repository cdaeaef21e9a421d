// One routine for everything social the player should notice: it always
// queues the notification for the in-game mod and shows it in the launcher
// while the mod is not connected. Also the friend-activity texts and the
// modpack shares exchanged with friends.
import { deps, isObject, nameFromPayload, sameName } from "../core/deps";
import { S, isSocketOpen } from "../core/state";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../lib/windowEvents";
import { notificationFlags, refreshPresenceFlags, type PresenceValue } from "./presence";

export interface SocialNotification {
  type: string;
  message: string;
  from?: string;
  username?: string;
  world_name?: string;
  join_host?: string;
  join_port?: number;
  ready?: boolean;
  invite_id?: string;
  payload?: string;
}

export async function notifySocial(n: SocialNotification): Promise<void> {
  if (n.type === "friend-online" || n.type === "friend-activity") {
    await refreshPresenceFlags();
    const flags = notificationFlags();
    if (n.type === "friend-online" && !flags.friendOnline) return;
    if (n.type === "friend-activity" && !flags.friendActivity) return;
  }
  let connected = false;
  try {
    connected = (await deps().invoke<boolean>("get_kevoui_connected")) === true;
  } catch {
    connected = false;
  }
  if (!connected) {
    dispatchWindowEvent(
      WINDOW_EVENTS.launcherSocial,
      {
        type: n.type,
        message: n.message,
        from: n.from,
        username: n.username,
        world_name: n.world_name,
        ready: n.ready,
        invite_id: n.invite_id,
      },
      deps().window ?? undefined,
    );
  }
  try {
    await deps().invoke("push_mod_notification", {
      kind: n.type,
      message: n.message,
      from: n.from ?? null,
      username: n.username ?? null,
      worldName: n.world_name ?? null,
      joinHost: n.join_host ?? null,
      joinPort: n.join_port ?? null,
      ready: n.ready ?? null,
      inviteId: n.invite_id ?? null,
      payload: n.payload ?? null,
    });
    const extra: Record<string, unknown> = { ready: n.ready, kevouiOnline: connected };
    if (n.join_host) extra.join = `${n.join_host}:${n.join_port}`;
    console.log("[Mod Notify] queued:", n.type, n.message, extra);
  } catch (e) {
    console.error("[Mod Notify] Failed to queue notification:", e);
  }
}

function partyCount(p: PresenceValue): number {
  if (typeof p.party_size === "number") return p.party_size;
  const d = (p.detail ?? "").trim();
  return /^\d+$/.test(d) ? Number.parseInt(d, 10) : 0;
}

export function friendActivityText(p: PresenceValue | null): string {
  if (!p) return "";
  const detail = (p.detail ?? "").trim();
  switch (p.state) {
    case "launcher":
      return "In Launcher";
    case "menu":
      return "In starting screen";
    case "singleplayer":
      return "In singleplayer";
    case "multiplayer":
      return detail ? `Playing on ${detail}` : "Playing on a server";
    case "together": {
      const n = partyCount(p);
      if (n >= 2) return `Playing together with ${n} players`;
      return detail ? `Playing together with ${detail}` : "Playing together";
    }
    default:
      return detail || p.state;
  }
}

export function activityNotification(friend: string, p: PresenceValue | null): SocialNotification | null {
  if (!p || !p.state || p.state === "hidden" || p.state === "none") return null;
  const text = friendActivityText(p);
  if (!text) return null;
  return {
    type: "friend-activity",
    message: `${friend} is now ${text.charAt(0).toLowerCase()}${text.slice(1)}`,
    from: friend,
    username: friend,
  };
}

export function shareModpackWithFriend(friend: string, share: Record<string, unknown>): boolean {
  const name = (friend ?? "").trim();
  if (!name) {
    console.warn("[Share] Cannot share modpack — empty friend name");
    return false;
  }
  if (!S.identity) {
    console.warn("[Share] Cannot share modpack — not signed in");
    return false;
  }
  if (!isSocketOpen()) {
    console.warn("[Share] Cannot share modpack — WebSocket not open");
    return false;
  }
  try {
    const frame = {
      sender: S.identity,
      receiver: "server",
      msg_type: "share-modpack",
      payload: JSON.stringify({ target: name, username: name, share }),
    };
    S.socket!.send(JSON.stringify(frame));
    const meta = isObject(share.meta) ? share.meta : {};
    console.log("[Share] Sent share-modpack to server →", name, {
      name: meta.name,
      mods: meta.mod_count,
      mc: share.minecraft_version,
    });
    return true;
  } catch (e) {
    console.warn("[Share] Failed to send share-modpack:", e);
    return false;
  }
}

function validShare(v: unknown): v is Record<string, unknown> {
  return (
    isObject(v) &&
    v.schema_version === 1 &&
    typeof v.minecraft_version === "string" &&
    v.minecraft_version !== "" &&
    isObject(v.modpack) &&
    isObject(v.meta) &&
    typeof v.meta.name === "string"
  );
}

export function handleModpackShare(frame: { sender?: string; payload?: unknown }): void {
  let parsed: unknown = frame.payload;
  if (typeof parsed === "string" && parsed !== "") {
    try {
      parsed = JSON.parse(parsed);
    } catch {
      // stays the text
    }
  }
  let share: unknown = parsed;
  if (isObject(parsed)) {
    if (isObject(parsed.share)) share = parsed.share;
    else if (isObject(parsed.payload)) share = parsed.payload;
    else if (isObject(parsed.modpack_share)) share = parsed.modpack_share;
  }
  if (!validShare(share)) {
    console.warn("[Share] Ignored invalid share-modpack payload from", frame.sender, frame.payload);
    return;
  }
  const sender = (frame.sender ?? "").trim();
  let sharer = "";
  if (sender && sender !== "server") sharer = sender;
  else {
    if (isObject(parsed)) {
      for (const k of ["from", "sender", "username", "by", "sharer"]) {
        const v = parsed[k];
        if (typeof v === "string" && v.trim() && v.trim() !== "server") {
          sharer = v.trim();
          break;
        }
      }
    }
    if (!sharer) sharer = typeof frame.payload === "string" && frame.payload ? nameFromPayload(frame.payload, sender) : sender;
  }
  if (sharer && sameName(sharer, S.identity)) {
    console.log("[Share] Ignoring own share-modpack echo");
    return;
  }
  const meta = share.meta as Record<string, unknown>;
  const packName = String(meta.name).trim() || "modpack";
  console.log("[Share] Received modpack share from", sharer || "?", "→", packName);
  try {
    dispatchWindowEvent(WINDOW_EVENTS.modpackShareReceived, { from: sharer || "Someone", payload: share }, deps().window ?? undefined);
  } catch (e) {
    console.warn("[Share] Failed to dispatch modpack share event:", e);
  }
  void notifySocial({
    type: "modpack-share-received",
    message: `${sharer || "Someone"} shared "${packName}" with you`,
    from: sharer || undefined,
    username: sharer || undefined,
    payload: typeof frame.payload === "string" ? frame.payload : JSON.stringify(share),
  });
}
