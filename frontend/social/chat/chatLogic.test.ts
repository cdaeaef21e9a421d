import { describe, expect, test } from "vitest";
import {
  actionLabel,
  bodyParts,
  RUN_CHARS,
  SHOWN_CHARS,
  shownBody,
  textRuns,
  bottomWindow,
  conversationEntries,
  detectMention,
  formatTime,
  friendStatus,
  groupAvatar,
  insertMention,
  inviteOptions,
  memberActions,
  mentionCandidates,
  messageTime,
  myRights,
  unreadBadge,
  unreadLabel,
  upsertMessage,
  viewWindow,
  type Conversation,
  type Member,
} from "./chatLogic";

const me = "Steve";
const dm = (id: string, other: string, last?: Conversation["last_message"]): Conversation => ({
  id,
  kind: "dm",
  members: [{ username: "steve" }, { username: other }],
  last_message: last ?? null,
});

describe("conversation list", () => {
  test("friends first by unread then name, strangers' chats among them, groups after in server order", () => {
    const conversations: Conversation[] = [
      { id: "g2", kind: "group", title: "", members: [] },
      dm("d1", "alex", { id: "m1", sender: "Alex", body: "  hi  " }),
      dm("d2", "Zed", { id: "m2", sender: "STEVE", body: "yo" }),
      { id: "g1", kind: "group", title: "Crew", members: [], last_message: { id: "m3", sender: "Bo", body: "sup" } },
      dm("d3", "Carl", { id: "m4", sender: "Carl", body: "x", deleted_for_all: true }),
    ];
    const friends = [{ name: "Émile" }, { name: "Alex", online: true }, { name: "bob" }];
    const list = conversationEntries(conversations, friends, { d2: "older incoming" }, me, { d3: 2 });
    expect(list.map((e) => [e.key, e.name, e.preview, e.unread])).toEqual([
      ["dm:d3", "Carl", "Message deleted", 2],
      ["friend:alex", "Alex", "hi", 0],
      ["friend:bob", "bob", "No messages yet", 0],
      ["friend:émile", "Émile", "No messages yet", 0],
      ["dm:d2", "Zed", "older incoming", 0],
      ["group:g2", "Group", "No messages yet", 0],
      ["group:g1", "Crew", "Bo: sup", 0],
    ]);
    expect(list[1].online).toBe(true);
    expect(conversationEntries([dm("d9", "zed", { id: "m", sender: "steve", body: "mine" })], [], {}, me, {})[0].preview).toBe("You: mine");
  });

  test.each([
    [0, "", "0"],
    [1, "1 new message", "1"],
    [99, "99 new messages", "99"],
    [120, "120 new messages", "99+"],
  ])("unread %i", (n, label, badge) => {
    expect(unreadLabel(n)).toBe(label);
    expect(unreadBadge(n)).toBe(badge);
  });

  test("friend status and group avatar", () => {
    expect(friendStatus({ name: "a", online: false, has_invite: true })).toBe("Invite received");
    expect(friendStatus({ name: "a", online: false })).toBe("Offline");
    expect(friendStatus({ name: "a", online: true, presence: { state: "singleplayer", detail: "", version: "", joinable: false } as never })).toBe("In singleplayer");
    expect(friendStatus({ name: "a", online: true })).toBe("Online");
    const members = ["Steve", "a", "b", "c", "d", "e"].map((username) => ({ username }));
    expect(groupAvatar(members, me)).toEqual({ heads: ["a", "b", "c"], more: 2 });
    expect(groupAvatar([{ username: "steve" }], me)).toEqual({ heads: ["steve"], more: 0 });
  });
});

describe("mentions", () => {
  test.each([
    ["hi @al", 6, { start: 3, query: "al" }],
    ["@", 1, { start: 0, query: "" }],
    ["mail@al", 7, null],
    ["x_@al", 5, null],
    ["@al ex", 6, null],
    [`@${"a".repeat(17)}`, 18, null],
    [`@${"a".repeat(16)}`, 17, { start: 0, query: "a".repeat(16) }],
    ["@alex and more", 5, { start: 0, query: "alex" }],
    // An "@" right after a letter of any script is part of a word.
    ["jürgenä@al", 10, null],
    ["пётр@al", 7, null],
    ["山田@al", 5, null],
    ["e\u0301@al", 5, null],
    ["9@al", 4, null],
    ["(@al", 4, { start: 1, query: "al" }],
    ["ä @al", 5, { start: 2, query: "al" }],
  ])("%j with the caret at %i", (text, caret, want) => {
    expect(detectMention(text, caret)).toEqual(want);
  });

  test("candidates: matching, unique, sorted ignoring case and accents, eight at most; insertion", () => {
    expect(mentionCandidates("a", ["Zara", "alex", "Émma", "ALEX", "bob", "Ärna"])).toEqual(["alex", "Ärna", "Émma", "Zara"]);
    expect(mentionCandidates("", Array.from({ length: 12 }, (_, i) => `p${i}`))).toHaveLength(8);
    expect(insertMention("hey @al there", { start: 4, query: "al" }, 7, "Alex")).toEqual({ text: "hey @Alex  there", caret: 10 });
  });

  test("bodies: mentions apart, everything else as plain text", () => {
    expect(bodyParts("<b>hi</b> @steve and @Alex_1!", me)).toEqual([
      { text: "<b>hi</b> " },
      { mention: "steve", self: true },
      { text: " and " },
      { mention: "Alex_1", self: false },
      { text: "!" },
    ]);
  });
});

describe("times and the rendered window", () => {
  test("seconds and milliseconds are the same time; bad values are none", () => {
    expect(messageTime(1_700_000_000)).toBe(messageTime(1_700_000_000_000));
    expect(messageTime("1700000000")).toBe(1_700_000_000_000);
    for (const v of [undefined, "", "x", 0, -5, Infinity]) expect(messageTime(v)).toBeNull();
    const now = new Date(2026, 11, 16, 10, 0);
    expect(formatTime(new Date(2026, 11, 16, 9, 5).getTime(), now)).toBe("09:05");
    expect(formatTime(new Date(2026, 11, 14, 21, 7).getTime(), now)).toMatch(/ · 21:07$/);
  });

  test("60 messages render all, 61 switch to a window", () => {
    expect(bottomWindow(60, 500)).toEqual({ first: 0, end: 60 });
    expect(bottomWindow(61, 0)).toEqual({ first: 61 - 24, end: 61 });
    expect(bottomWindow(200, 1520)).toEqual({ first: 200 - 32, end: 200 });
    expect(viewWindow(200, 760, 380)).toEqual({ first: 0, end: 27 });
    expect(viewWindow(200, 7600, 380)).toEqual({ first: 88, end: 117 });
  });

  test("messages are kept in creation order and replaced by id", () => {
    const list = upsertMessage(upsertMessage([{ id: "b", created_at: 20 }], { id: "a", created_at: "10" }), { id: "b", created_at: 20, body: "new" });
    expect(list.map((m) => [m.id, m.body])).toEqual([["a", undefined], ["b", "new"]]);
  });
});

describe("group rights", () => {
  const members: Member[] = [
    { username: "Owner", role: "owner" },
    { username: "Steve", role: "admin" },
    { username: "Ann", role: "member", can_invite: true },
    { username: "Bob", role: "admin", can_kick: true },
  ];
  test("the owner and I never get actions; an admin without role rights only kicks and bans", () => {
    const rights = myRights(members, me);
    expect(rights).toEqual({ invite: true, kick: true, permissions: false, roles: false });
    expect(memberActions(members[0], me, rights)).toEqual([]);
    expect(memberActions(members[1], me, rights)).toEqual([]);
    expect(memberActions(members[2], me, rights)).toEqual(["kick", "ban"]);
  });
  test("the owner gets every action, labelled by the member's state", () => {
    const rights = myRights(members, "owner");
    expect(memberActions(members[3], "owner", rights).map((a) => actionLabel(a, members[3]))).toEqual([
      "Remove admin",
      "Allow invite",
      "Revoke kick",
      "Kick",
      "Ban",
    ]);
  });
  test("a member with can_invite only invites; a stranger has no rights", () => {
    expect(myRights(members, "ann")).toEqual({ invite: true, kick: false, permissions: false, roles: false });
    expect(myRights(members, "nobody")).toEqual({ invite: false, kick: false, permissions: false, roles: false });
  });
  test("invite options leave members out and match the typed text", () => {
    const friends = [{ name: "ann" }, { name: "Annabel" }, { name: "Carl" }];
    expect(inviteOptions(friends, members, " AN ").map((f) => f.name)).toEqual(["Annabel"]);
    expect(inviteOptions(friends, members, "").map((f) => f.name)).toEqual(["Annabel", "Carl"]);
  });
});

describe("long message bodies", () => {
  const emoji = "\u{1F600}";
  test.each([0, 1, SHOWN_CHARS - 1, SHOWN_CHARS, SHOWN_CHARS + 1, 65_536, 100_000])("%i characters: at most SHOWN_CHARS shown until asked, all of it then", (n) => {
    const body = "x".repeat(n);
    expect(shownBody(body, false)).toEqual({ text: body.slice(0, SHOWN_CHARS), cut: n > SHOWN_CHARS });
    expect(shownBody(body, true)).toEqual({ text: body, cut: false });
  });

  test("a cut never splits a character made of two units", () => {
    const body = "a".repeat(SHOWN_CHARS - 1) + emoji.repeat(10);
    const shown = shownBody(body, false).text;
    expect(shown).toBe("a".repeat(SHOWN_CHARS - 1));
    expect(shownBody("a".repeat(SHOWN_CHARS - 2) + emoji.repeat(10), false).text).toBe("a".repeat(SHOWN_CHARS - 2) + emoji);
  });

  test.each([
    ["empty", ""],
    ["one run", "y".repeat(RUN_CHARS)],
    ["a run and a unit", "y".repeat(RUN_CHARS + 1)],
    ["100,000 characters", "0123456789".repeat(10_000)],
    ["pairs across every boundary", `z${emoji.repeat(RUN_CHARS)}`],
  ])("%s: runs of at most RUN_CHARS that join back to the text, pairs whole", (_name, text) => {
    const runs = textRuns(text);
    expect(runs.join("")).toBe(text);
    for (const run of runs) {
      expect(run.length).toBeGreaterThan(0);
      expect(run.length).toBeLessThanOrEqual(RUN_CHARS);
      expect(/^[\uDC00-\uDFFF]|[\uD800-\uDBFF]$/.test(run)).toBe(false);
    }
  });
});
