// The ICE list a peer connection gets: a TURN URL without both a user name
// and a credential makes the web view refuse the whole list, so it must never
// reach it, neither from the server's reply nor from the developer override.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { closePage, fakePage, type FakePage } from "../testkit";
import { applyServerIceServers, effectiveIceServers, setTurnOverride, usableIceServer, type IceServerEntry } from "./ice";

let page: FakePage;
beforeEach(() => {
  page = fakePage();
});
afterEach(closePage);

const STUN = [{ urls: "stun:a:19302" }, { urls: "stun:b:3478" }];
const iceWarnings = () =>
  page
    .named("append_world_invite_log")
    .filter((a) => a.level === "WARN")
    .map((a) => String(a.message).replace(/^\[WorldInvite #\d+\.\d+\] /, ""));

describe("entries the web view would refuse", () => {
  const creds = { username: "u", credential: "c" };
  it.each<[string, IceServerEntry, IceServerEntry | null]>([
    ["TURN with both kept whole", { urls: ["turn:t:3478", "turns:t:5349"], ...creds }, { urls: ["turn:t:3478", "turns:t:5349"], ...creds }],
    ["TURN without anything dropped", { urls: "turn:t:3478" }, null],
    ["TURN with a user name only dropped", { urls: ["TURN:t:3478"], username: "u" }, null],
    ["TURNS with a credential only dropped", { urls: "turns:t:5349", credential: "c" }, null],
    ["a mixed entry keeps its STUN URL", { urls: ["stun:s:3478", "turn:t:3478"], username: "u" }, { urls: ["stun:s:3478"], username: "u" }],
    ["STUN needs no credentials", { urls: "stun:s:3478" }, { urls: "stun:s:3478" }],
  ])("%s", (_name, entry, expected) => {
    expect(usableIceServer(entry).entry).toEqual(expected);
  });
});

describe("the effective list", () => {
  it("keeps the usable server entries of a reply and drops the rest, with a warning", () => {
    applyServerIceServers(
      JSON.stringify({
        ttlSec: 3600,
        iceServers: [
          { urls: ["turn:bad:3478", "turns:bad:5349"] },
          { urls: ["stun:mixed:3478", "turn:mixed:3478"], credential: "c" },
          { urls: "turn:good:3478", username: "u", credential: "c" },
        ],
      }),
    );
    expect(effectiveIceServers()).toEqual([...STUN, { urls: ["turn:good:3478"], username: "u", credential: "c" }]);
    expect(iceWarnings()).toEqual([
      "[ice] server TURN without username/credential dropped: turn:bad:3478,turns:bad:5349",
      "[ice] server TURN without username/credential dropped: turn:mixed:3478",
    ]);
  });

  it("an override without its credential leaves the built-in STUN servers, warned once; with it the override is used", async () => {
    await setTurnOverride("turn:dev:3478", "dev", "");
    expect(effectiveIceServers()).toEqual(STUN);
    expect(effectiveIceServers()).toEqual(STUN);
    expect(iceWarnings()).toEqual(["[ice] TURN override without username/credential dropped: turn:dev:3478"]);
    page.answers.set("protect_turn_credential", () => "sealed");
    await setTurnOverride("turn:dev:3478", "dev", "pw");
    expect(effectiveIceServers()).toEqual([...STUN, { urls: "turn:dev:3478", username: "dev", credential: "pw" }]);
  });
});
