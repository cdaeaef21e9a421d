// The friends menu's derived values: request entries, the badge, the unread
// total and where a friend's small menu opens.
import { entryName } from "../features/friends";

export function requestNames(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.map(entryName).filter((n) => n !== "");
}

export const requestBadge = (n: number): string | null => (n <= 0 ? null : n > 9 ? "9+" : String(n));

export function unreadDotLabel(total: number): string {
  return `${total} new chat message${total === 1 ? "" : "s"}`;
}

export const MORE_MENU = { width: 160, height: 84, edge: 8, gap: 4 };

export function moreMenuPosition(button: { left: number; right: number; top: number; bottom: number }, win: { width: number; height: number }): { left: number; top: number } {
  const { width, height, edge, gap } = MORE_MENU;
  const left = Math.min(Math.max(edge, button.right - width), win.width - width - edge);
  let top = button.bottom + gap;
  if (top + height > win.height - edge) top = Math.max(edge, button.top - height - gap);
  return { left, top };
}
