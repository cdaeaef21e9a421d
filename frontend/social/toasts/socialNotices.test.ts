import { describe, expect, test } from "vitest";
import { addShareNotice, addSocialNotice, noticeBody, noticeButtons, noticeHint, noticeTitle, remainingMs, type Notice, type SocialNotice } from "./socialNotices";
import { moreMenuPosition, requestBadge, requestNames, unreadDotLabel } from "../friends/friendsMenuLogic";

describe("social notices", () => {
  test("a ninth notice pushes out the oldest; the same invite id leaves the newer one", () => {
    let list: Notice[] = [];
    for (let i = 0; i < 9; i++) list = addSocialNotice(list, { type: "request-sent", username: `p${i}` }, 1000 + i);
    expect(list).toHaveLength(8);
    expect((list[0] as SocialNotice).username).toBe("p1");
    list = addSocialNotice([], { type: "world-invite", username: "A", invite_id: "inv1", message: "old" }, 1);
    list = addSocialNotice(list, { type: "world-invite", username: "A", invite_id: "inv1", message: "new" }, 2);
    expect(list.map((n) => [n.id, (n as SocialNotice).message])).toEqual([["inv1", "new"]]);
  });

  test("a cancelled invite removes by id and by the inviter's name, never shares", () => {
    let list: Notice[] = addSocialNotice([], { type: "world-invite", username: "Alex", invite_id: "i1" }, 1);
    list = addSocialNotice(list, { type: "world-invite", from: "alex", invite_id: "i2" }, 2);
    list = addSocialNotice(list, { type: "friend-online", username: "Alex" }, 3);
    list = addShareNotice(list, { from: "Alex", payload: { meta: { name: "P" } } }, 4);
    list = addSocialNotice(list, { type: "world-invite-cancelled", username: "ALEX", invite_id: "i1" }, 5);
    expect(list.map((n) => n.type)).toEqual(["friend-online", "modpack-share-received"]);
    expect(addSocialNotice(list, { type: "world-invite-progress" }, 6)).toBe(list);
    expect(addSocialNotice(list, { message: "no type" }, 6)).toBe(list);
  });

  test("shares: one per sender and name; a nameless pack is 'modpack'", () => {
    let list: Notice[] = addShareNotice([], { from: " Alex ", payload: { meta: { name: "P" } } }, 1);
    list = addShareNotice(list, { from: "alex", payload: { meta: { name: "P" } } }, 2);
    list = addShareNotice(list, { from: "Alex", payload: { meta: { name: "Q" } } }, 3);
    list = addShareNotice(list, { payload: {} }, 4);
    expect(list.map((n) => n.id)).toEqual(["modpack-share-alex-P", "modpack-share-alex-Q", "modpack-share-someone-modpack"]);
    expect(list[0].createdAt).toBe(2);
    expect((list[2] as { message: string }).message).toBe('Someone shared "modpack" with you');
    expect(addShareNotice(list, { from: "x" }, 5)).toBe(list);
  });

  test("lifetimes count from arrival", () => {
    const at = (type: string) => ({ id: type, type, createdAt: 1000 }) as SocialNotice;
    expect(remainingMs(at("friend-online"), 1000)).toBe(3000);
    expect(remainingMs(at("request-sent"), 2000)).toBe(4000);
    expect(remainingMs(at("world-invite"), 1000)).toBe(10000);
    expect(remainingMs(at("friend-online"), 9000)).toBe(0);
  });

  test("titles, bodies, hints and buttons by type", () => {
    const n = (type: string, extra: Partial<SocialNotice> = {}) => ({ id: "x", type, createdAt: 0, ...extra }) as SocialNotice;
    expect([noticeTitle("friend-online"), noticeTitle("action-confirm"), noticeTitle("world-invite-revoked"), noticeTitle("world-invite-error"), noticeTitle("odd")]).toEqual([
      "Online",
      "Done",
      "World invite",
      "Friends",
      "Friends",
    ]);
    expect(noticeBody(n("friend-request-received", { from: "Bo" }))).toBe("Bo sent you a friend request");
    expect(noticeBody(n("world-invite", { message: "  " }))).toBe("Someone invited you to play");
    expect(noticeHint(n("world-invite", { username: "Bo" }))).toBe("Start Minecraft to play with Bo");
    expect(noticeHint(n("world-invite-revoked", { username: "Bo" }))).toBeNull();
    expect(["friend-request-received", "world-invite", "world-invite-revoked", "world-invite-error", "friend-online"].map(noticeButtons)).toEqual([
      "request",
      "dismiss",
      "none",
      "ok",
      "none",
    ]);
  });
});

describe("friends menu", () => {
  test("request entries: texts and objects by their first non-empty name field", () => {
    expect(requestNames([" ann ", { displayName: "Dee" }, { name: "", username: " " }, { player: "Pia" }, 5])).toEqual(["ann", "Dee", "Pia"]);
  });
  test.each([
    [0, null],
    [9, "9"],
    [10, "9+"],
  ])("%i incoming requests show %j", (n, badge) => expect(requestBadge(n)).toBe(badge));
  test("unread dot label", () => {
    expect(unreadDotLabel(1)).toBe("1 new chat message");
    expect(unreadDotLabel(3)).toBe("3 new chat messages");
  });
  test("the more menu opens below the button, or above it near the window's bottom", () => {
    const win = { width: 1100, height: 680 };
    expect(moreMenuPosition({ left: 300, right: 330, top: 100, bottom: 126 }, win)).toEqual({ left: 170, top: 130 });
    expect(moreMenuPosition({ left: 20, right: 50, top: 600, bottom: 626 }, win)).toEqual({ left: 8, top: 512 });
    expect(moreMenuPosition({ left: 1090, right: 1200, top: 10, bottom: 30 }, win)).toEqual({ left: 932, top: 34 });
  });
});
