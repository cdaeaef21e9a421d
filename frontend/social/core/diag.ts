// The world-invite diagnostic log: every step of signaling, ICE, the tunnel
// and the invites goes to the console and, through the native side, to
// "world-invite.log".
import { deps } from "./deps";
import { S } from "./state";

export type Level = "INFO" | "WARN" | "ERROR" | "DEBUG";

function detailText(detail: unknown): string {
  if (typeof detail === "string") return detail;
  try {
    const text = JSON.stringify(detail);
    if (text !== undefined) return text;
  } catch {
    // a cycle: the plain form below
  }
  return String(detail);
}

export function worldInviteLog(level: Level, area: string, message: string, detail?: unknown): void {
  S.logLine += 1;
  const line = `[WorldInvite #${S.attempt}.${S.logLine}] [${area}] ${message}`;
  let text = `time=${new Date(deps().now()).toISOString()}`;
  if (detail !== undefined) text += ` | ${detailText(detail)}`;
  if (level === "ERROR") console.error(line, text);
  else if (level === "WARN") console.warn(line, text);
  else console.log(line, text);
  deps()
    .invoke("append_world_invite_log", { level, message: line, detail: text })
    .catch(() => {});
}
