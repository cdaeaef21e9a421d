// Two launchers join through the game tunnel: inside a network namespace made
// here with `unshare -rn` (loopback and a private veth pair), two windows with their own
// homes, CDP ports, LAN IPC and guest ports sign in to a fake signaling
// server. Alice's fake in-game mod announces a LAN world (an echo server) and
// invites Bob; Bob's mod accepts and gets the join endpoint; a fake game
// client on Bob's guest port exchanges 1 MB with the echo server through the
// data channel. Presence and a chat message travel both ways. The hiccups of
// the signaling service: the host's link cut right after it sends an invite
// (the invite is withdrawn once both are back), the guest's cut right after
// an invite arrives (Accept still joins after the reconnect), and the service
// stopped and restarted under a running game (the tunnel carries on). Each
// later case starts two launchers of its own: the guest's launcher restarted
// after an invite (inviting again reaches it), the guest's link cut while a
// fresh invite replaces an older session (the invite stays), and the service
// restarted before the guest answered (the guest reads why the invite ended),
// the guest's link cut right after Accept (the Accept goes on once back), and
// the host's link cut under a running game (the guest's invite stays shown).
// QV_E2E_ONLY=<text> runs only the cases whose name holds it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { appEnv, freePort, makeHome, startApp, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";
import { startFakeSignaling } from "./fake_signaling.mjs";

const self = fileURLToPath(import.meta.url);

// Loopback up, plus one veth pair that exists only inside the namespace and
// carries the default route: the web engine gathers ICE candidates only on
// the interface of the default route, and never on a loopback one. Nothing in
// the namespace reaches the machine's own interfaces.
const NETNS_SETUP = [
  "ip link set lo up",
  "ip link add qv0 type veth peer name qv1",
  "ip addr add 10.213.0.1/24 dev qv0",
  "ip addr add 10.213.0.2/24 dev qv1",
  "ip link set qv0 up",
  "ip link set qv1 up",
  "ip route add default dev qv0",
  'exec "$0" "$1"',
].join(" && ");

if (!process.env.QV_E2E_NETNS) {
  // Re-run this file inside its own network namespace: ICE then sees only
  // loopback and never the machine's other addresses.
  test("social join (in its own network namespace)", () => {
    const env = { ...process.env, QV_E2E_NETNS: "1" };
    delete env.NODE_TEST_CONTEXT; // the inner run is a run of its own, not a skipped nested one
    const r = spawnSync("unshare", ["-rn", "sh", "-c", NETNS_SETUP, process.execPath, self], {
      env,
      encoding: "utf8",
      maxBuffer: 256 * 1024 * 1024,
    });
    process.stdout.write(r.stdout ?? "");
    process.stderr.write(r.stderr ?? "");
    assert.equal(r.error, undefined, String(r.error));
    assert.equal(r.status, 0, "the namespaced run failed");
    assert.match(r.stdout, /^# pass [1-9]\d*$/m, "the namespaced tests did not run");
    assert.match(r.stdout, /^# fail 0$/m);
  });
} else {
  const MB = 1024 * 1024;

  // The in-game mod's side of the LAN IPC server.
  function mod(port) {
    const request = (method, route, body) =>
      new Promise((resolve, reject) => {
        const data = body === undefined ? null : JSON.stringify(body);
        // A connection of its own for each request: Node keeps idle ones
        // open by default, and one the server has just closed fails the next
        // request with "socket hang up" on a busy machine.
        const req = http.request(
          { host: "127.0.0.1", port, method, path: route, agent: false, headers: data ? { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(data) } : {} },
          (res) => {
            let text = "";
            res.on("data", (d) => (text += d));
            res.on("end", () => resolve({ status: res.statusCode, text, json: () => JSON.parse(text) }));
          },
        );
        req.on("error", reject);
        if (data) req.write(data);
        req.end();
      });
    return {
      post: (route, body) => request("POST", route, body),
      get: (route) => request("GET", route),
      notifications: [],
      // Drains the queue into `notifications` and returns them all.
      async drain() {
        const r = await request("GET", "/notifications");
        if (r.status === 200) this.notifications.push(...(r.json().notifications ?? []));
        return this.notifications;
      },
      // Drains the queue into `notifications` and returns the first that matches.
      async waitForNotification(match, what) {
        return waitFor(
          async () => {
            const r = await request("GET", "/notifications");
            if (r.status === 200) this.notifications.push(...(r.json().notifications ?? []));
            return this.notifications.find(match);
          },
          { timeout: 60000, interval: 200, what },
        );
      },
    };
  }

  function echoServer() {
    return new Promise((resolve) => {
      const srv = net.createServer((sock) => sock.pipe(sock));
      srv.listen(0, "127.0.0.1", () => resolve(srv));
    });
  }

  function accountsFile(dirs, name) {
    const id = crypto.createHash("md5").update(name).digest("hex");
    fs.mkdirSync(dirs.appData, { recursive: true });
    fs.writeFileSync(
      path.join(dirs.appData, "accounts.json"),
      JSON.stringify({
        active_account_id: id,
        accounts: [{ id, username: name, msa_refresh_token: "msa", mc_access_token: `token-${name}`, mc_refresh_token: "mc", expires_at: 4102444800 }],
      }),
    );
  }

  // A launcher signed in as `name`; `dirs` (an earlier launcher's) restarts
  // that launcher on its home.
  async function launcher(name, sig, session, dirs = null) {
    if (!dirs) {
      dirs = makeHome();
      accountsFile(dirs, name);
    }
    const ipcPort = await freePort();
    const guestPort = await freePort();
    const base = appEnv(dirs, 0).QTWEBENGINE_CHROMIUM_FLAGS;
    const app = await startApp({
      name: `social_join-${name}`,
      home: dirs,
      endpoints: { signaling_url: sig.url, stun_urls: ["stun:127.0.0.1:3478"], game_services_base: session.origin },
      fakes: [session],
      env: {
        QUORVANE_IPC_PORT: String(ipcPort),
        QUORVANE_GUEST_PORT: String(guestPort),
        QTWEBENGINE_CHROMIUM_FLAGS: `${base} --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns`,
      },
    });
    app.social = (fn, ...args) => app.page.evaluate((f, a) => window.__QUORVANE_SOCIAL__[f](...a), fn, args);
    app.mod = mod(ipcPort);
    return app;
  }

  // Sends `data` through the guest port and reads as many bytes back.
  function exchange(port, data) {
    return new Promise((resolve, reject) => {
      const chunks = [];
      let got = 0;
      const started = process.hrtime.bigint();
      const sock = net.connect(port, "127.0.0.1", () => sock.write(data));
      sock.on("data", (d) => {
        chunks.push(d);
        got += d.length;
        if (got >= data.length) {
          const seconds = Number(process.hrtime.bigint() - started) / 1e9;
          sock.end();
          resolve({ back: Buffer.concat(chunks), seconds });
        }
      });
      sock.on("error", reject);
      sock.setTimeout(60000, () => reject(new Error(`only ${got} of ${data.length} bytes came back`)));
    });
  }

  // A game client that stays connected through the guest port: each round
  // trip sends `data` and reads as many bytes back from the echo world.
  function gameClient(port) {
    return new Promise((resolve, reject) => {
      const sock = net.connect(port, "127.0.0.1");
      const client = { closed: false };
      let pending = null;
      let got = [];
      let size = 0;
      sock.on("data", (d) => {
        got.push(d);
        size += d.length;
        if (pending && size >= pending.length) {
          const p = pending;
          pending = null;
          p.resolve(Buffer.concat(got));
        }
      });
      sock.on("close", () => {
        client.closed = true;
        pending?.reject(new Error(`the game's connection closed after ${size} of ${pending.length} bytes`));
      });
      sock.on("error", reject);
      client.roundTrip = (data) =>
        new Promise((res, rej) => {
          if (client.closed) return rej(new Error("the game's connection is closed"));
          got = [];
          size = 0;
          pending = { length: data.length, resolve: res, reject: rej };
          sock.write(data);
        }).then((back) => assert.ok(back.equals(data), "the bytes came back changed"));
      client.end = () => sock.end();
      sock.once("connect", () => resolve(client));
    });
  }

  const only = process.env.QV_E2E_ONLY ?? "";
  const joinTest = (name, fn) => (name.includes(only) ? test : test.skip)(name, { timeout: 300000 }, fn);

  joinTest("a friend joins a LAN world through the tunnel", async () => {
    const sig = await startFakeSignaling({ friends: [["Alice", "Bob"]] });
    const session = await startFake({ tls: false, routes: { "POST /session/minecraft/join": () => ({ status: 204 }) } });
    const echo = await echoServer();
    const apps = [];
    try {
      const alice = await launcher("Alice", sig, session);
      apps.push(alice);
      const bob = await launcher("Bob", sig, session);
      apps.push(bob);

      // Both signed in and each sees the other online.
      for (const [app, friend] of [[alice, "Bob"], [bob, "Alice"]]) {
        await waitFor(async () => (await app.social("friends")).friends.some((f) => f.name === friend && f.online), {
          timeout: 30000,
          what: `${friend} online for ${await app.social("identity")}`,
        });
      }
      assert.deepEqual(sig.online().sort(), ["Alice", "Bob"]);
      const login = sig.frames.find((f) => f.msg_type === "login" && f.sender === "Alice");
      assert.ok(JSON.parse(login.payload).serverId, "the login carries the session proof");

      // Presence both ways: each mod reports, the friend sees it.
      assert.equal((await alice.mod.post("/presence", { state: "singleplayer", version: "1.21" })).status, 200);
      assert.equal((await bob.mod.post("/presence", { state: "menu", version: "1.21" })).status, 200);
      const presenceOf = (app, friend) => async () => (await app.social("friends")).friends.find((f) => f.name === friend)?.presence;
      const seenByBob = await waitFor(async () => (await presenceOf(bob, "Alice")())?.state === "singleplayer" && presenceOf(bob, "Alice")(), { what: "Alice's presence at Bob" });
      assert.equal(seenByBob.version, "1.21");
      await waitFor(async () => (await presenceOf(alice, "Bob")())?.state === "menu", { what: "Bob's presence at Alice" });

      // Chat both ways; each side's native cache (what its mod reads) holds it.
      assert.equal(await alice.social("sendChatMessage", { peer: "Bob", body: "hello Bob" }), true);
      assert.equal(await bob.social("sendChatMessage", { peer: "Alice", body: "hi Alice" }), true);
      const conversation = "dm:alice:bob";
      for (const app of [alice, bob]) {
        await waitFor(
          async () => {
            const r = await app.mod.get(`/chat/history?conversation_id=${encodeURIComponent(conversation)}`);
            const bodies = r.json().map((m) => m.body).sort();
            return JSON.stringify(bodies) === JSON.stringify(["hello Bob", "hi Alice"]);
          },
          { what: "both chat messages in the mod's cache" },
        );
      }

      // Alice opens her world to LAN and invites Bob, and her link drops
      // right after the offer went out: her invite ended with it, so once
      // both are back Bob is told, and no longer shows an invite to join.
      const lanPort = echo.address().port;
      assert.equal((await alice.mod.post("/lan", { port: lanPort, world_name: "Echo World" })).status, 200);
      const signedIn = (name, after) => () => sig.connections() > after && sig.online().includes(name);
      const hasInvite = async () => (await bob.social("friends")).friends.find((f) => f.name === "Alice")?.has_invite;
      let sockets = sig.connections();
      sig.cutAfterRelay("webrtc-offer", "Alice");
      assert.equal((await alice.mod.post("/invite-to-world", { username: "Bob" })).status, 200);
      await bob.mod.waitForNotification((n) => n.type === "world-invite" && !n.ready, "the first invite at Bob");
      await waitFor(signedIn("Alice", sockets), { timeout: 30000, what: "Alice back on the signaling service" });
      await bob.mod.waitForNotification((n) => n.type === "world-invite-revoked", "the lost invite withdrawn at Bob");
      await waitFor(async () => (await hasInvite()) === false, { what: "no invite from Alice at Bob" });

      // Alice invites again, and Bob's link drops right after the invite
      // arrives and stays down for a few seconds (his reconnects fail), while
      // his early answer is under way: the invite stays, and his Accept after
      // the reconnect joins.
      bob.mod.notifications.length = 0;
      sockets = sig.connections();
      sig.cutAfterRelay("webrtc-offer", "Bob", 4000);
      assert.equal((await alice.mod.post("/invite-to-world", { username: "Bob" })).status, 200);
      const invite = await bob.mod.waitForNotification((n) => n.type === "world-invite" && !n.ready, "the invite at Bob");
      assert.equal(invite.world_name, "Echo World");
      await waitFor(signedIn("Bob", sockets), { timeout: 30000, what: "Bob back on the signaling service" });
      await waitFor(async () => (await bob.social("connection")) === "connected" && (await hasInvite()), { what: "the kept invite at Bob" });
      assert.equal((await bob.mod.post("/accept-world-invite", { username: "Alice" })).status, 200);
      const ready = await bob.mod.waitForNotification((n) => (n.type === "world-invite" && n.ready) || n.type === "world-invite-error", "the join's outcome at Bob");
      assert.equal(ready.type, "world-invite", ready.message);
      assert.equal(ready.join_host, "127.0.0.1");
      assert.equal(ready.join_port, Number(bob.env.QUORVANE_GUEST_PORT));
      await alice.screenshot("hosting");
      await bob.screenshot("joined");

      // 1 MB through the tunnel and back, intact.
      const data = crypto.randomBytes(MB);
      const { back, seconds } = await exchange(ready.join_port, data);
      assert.equal(back.length, data.length);
      assert.ok(back.equals(data), "the bytes came back changed");
      const throughput = (2 * data.length) / MB / seconds;
      console.log(`[social_join] tunnel throughput: ${throughput.toFixed(2)} MB/s (1 MB each way in ${seconds.toFixed(2)} s, inside the namespace)`);

      // The party shows in the presence: Alice hosts, Bob is her guest.
      await waitFor(async () => (await presenceOf(bob, "Alice")())?.state === "together", { what: "Alice together at Bob" });
      assert.equal((await presenceOf(bob, "Alice")()).joinable, true);

      // The signaling service stops under a running game and comes back:
      // the game's connection carries on through the tunnel all along.
      const game = await gameClient(ready.join_port);
      await game.roundTrip(crypto.randomBytes(64 * 1024));
      await sig.down();
      for (const app of [alice, bob]) await waitFor(async () => (await app.social("connection")) !== "connected", { what: "the service gone" });
      await game.roundTrip(crypto.randomBytes(64 * 1024));
      sockets = sig.connections();
      await sig.up();
      for (const name of ["Alice", "Bob"]) await waitFor(signedIn(name, sockets), { timeout: 60000, what: `${name} back on the restarted service` });
      await game.roundTrip(crypto.randomBytes(64 * 1024));
      assert.equal(game.closed, false);
      assert.match(await bob.social("snapshot"), /role=guest .*dc=open/);
      assert.match(await alice.social("snapshot"), /role=host .*dc=open/);
      game.end();
      // Bob's invite still stands, and Join rejoins through the running tunnel.
      await waitFor(async () => (await bob.social("connection")) === "connected" && (await hasInvite()), { what: "Alice's invite at Bob after the restart" });
      bob.mod.notifications.length = 0;
      assert.equal((await bob.mod.post("/accept-world-invite", { username: "Alice" })).status, 200);
      const rejoin = await bob.mod.waitForNotification((n) => (n.type === "world-invite" && n.ready) || n.type === "world-invite-error", "the rejoin at Bob");
      assert.equal(rejoin.type, "world-invite", rejoin.message);
      const again = await gameClient(rejoin.join_port);
      await again.roundTrip(crypto.randomBytes(64 * 1024));
      again.end();
    } catch (e) {
      for (const app of apps) console.log(`---- ${app.name} output ----\n${app.output.slice(-20000)}`);
      throw e;
    } finally {
      for (const app of apps) {
        await app.close();
        fs.rmSync(app.dirs.root, { recursive: true, force: true });
      }
      echo.close();
      await session.close();
      await sig.close();
    }
  });

  // Two launchers signed in as friends, each seeing the other online, with
  // Alice's world open to LAN; `run` gets them and a few helpers. Every
  // launcher, fake and home goes at the end, passed or failed.
  async function withFriends(run) {
    const sig = await startFakeSignaling({ friends: [["Alice", "Bob"]] });
    const session = await startFake({ tls: false, routes: { "POST /session/minecraft/join": () => ({ status: 204 }) } });
    const echo = await echoServer();
    const apps = [];
    const homes = [];
    const start = async (name, dirs = null) => {
      const app = await launcher(name, sig, session, dirs);
      apps.push(app);
      if (!dirs) homes.push(app.dirs.root);
      return app;
    };
    const friendOf = async (app, friend) => (await app.social("friends")).friends.find((f) => f.name === friend);
    const seeEachOther = async (a, b) => {
      for (const [app, friend] of [[a, "Bob"], [b, "Alice"]]) {
        await waitFor(async () => (await friendOf(app, friend))?.online && (await app.social("connection")) === "connected", {
          timeout: 60000,
          what: `${friend} online for ${await app.social("identity")}`,
        });
      }
    };
    const openLan = async (alice) => assert.equal((await alice.mod.post("/lan", { port: echo.address().port, world_name: "Echo World" })).status, 200);
    // The launcher ends as a killed process does: no goodbye to anyone.
    const kill = async (app) => {
      app.child.kill("SIGKILL");
      await app.child.exited;
      apps.splice(apps.indexOf(app), 1);
      await app.close();
    };
    const signedIn = (name, after) => () => sig.connections() > after && sig.online().includes(name);
    // Bob accepts Alice's invite, joins, and 256 KB go through the tunnel and back.
    const acceptAndPlay = async (bob) => {
      assert.equal((await bob.mod.post("/accept-world-invite", { username: "Alice" })).status, 200);
      const ready = await bob.mod.waitForNotification((n) => (n.type === "world-invite" && n.ready) || n.type === "world-invite-error", "the join's outcome at Bob");
      assert.equal(ready.type, "world-invite", ready.message);
      const game = await gameClient(ready.join_port);
      await game.roundTrip(crypto.randomBytes(256 * 1024));
      game.end();
    };
    try {
      const alice = await start("Alice");
      const bob = await start("Bob");
      await seeEachOther(alice, bob);
      await openLan(alice);
      await run({ sig, alice, bob, start, kill, seeEachOther, openLan, friendOf, signedIn, acceptAndPlay });
    } catch (e) {
      for (const app of apps) console.log(`---- ${app.name} output ----\n${app.output.slice(-20000)}`);
      throw e;
    } finally {
      for (const app of apps) await app.close();
      for (const root of homes) fs.rmSync(root, { recursive: true, force: true });
      echo.close();
      await session.close();
      await sig.close();
    }
  }

  const isInvite = (n) => n.type === "world-invite" && !n.ready;

  joinTest("a friend whose launcher restarted after an invite is invited again and joins", () =>
    withFriends(async ({ sig, alice, bob, start, kill, seeEachOther, acceptAndPlay }) => {
      // Bob's launcher dies right after the invite arrives, before its answer
      // reached Alice (the service lost it): her offer is never answered.
      const release = sig.drop((f) => f.sender === "Bob" && f.msg_type === "webrtc-answer");
      assert.equal((await alice.mod.post("/invite-to-world", { username: "Bob" })).status, 200);
      await bob.mod.waitForNotification(isInvite, "the first invite at Bob");
      await waitFor(() => sig.frames.some((f) => f.sender === "Bob" && f.msg_type === "webrtc-answer"), { what: "Bob's answer sent" });
      await kill(bob);
      release();
      const again = await start("Bob", bob.dirs);
      await seeEachOther(alice, again);
      const offers = sig.frames.filter((f) => f.sender === "Alice" && f.msg_type === "webrtc-offer").length;
      assert.equal((await alice.mod.post("/invite-to-world", { username: "Bob" })).status, 200);
      await waitFor(() => sig.frames.filter((f) => f.sender === "Alice" && f.msg_type === "webrtc-offer").length > offers, { what: "a fresh offer from Alice" });
      await again.mod.waitForNotification(isInvite, "the second invite at the restarted Bob");
      await acceptAndPlay(again);
    }));

  joinTest("an invite replacing an older session survives the guest's link cut meanwhile", () =>
    withFriends(async ({ sig, alice, bob, start, kill, seeEachOther, openLan, friendOf, signedIn, acceptAndPlay }) => {
      // Bob answers Alice's invite, but neither side's candidates get through:
      // his session with her stays half made.
      const release = sig.drop((f) => f.msg_type === "ice-candidate" || f.msg_type === "webrtc-answer");
      assert.equal((await alice.mod.post("/invite-to-world", { username: "Bob" })).status, 200);
      await waitFor(async () => /role=guest .*answerTo=Alice/.test(await bob.social("snapshot")), { what: "Bob's session answering Alice" });
      // Alice's launcher dies and comes back, and invites again; Bob's link
      // drops right after the fresh invite arrives, while his older session
      // is being replaced.
      await kill(alice);
      release();
      const host = await start("Alice", alice.dirs);
      await seeEachOther(host, bob);
      await openLan(host);
      assert.match(await bob.social("snapshot"), /role=guest .*answerTo=Alice/, "the older session is still there");
      const sockets = sig.connections();
      bob.mod.notifications.length = 0;
      sig.cutAfterRelay("webrtc-offer", "Bob", 4000);
      assert.equal((await host.mod.post("/invite-to-world", { username: "Bob" })).status, 200);
      await bob.mod.waitForNotification(isInvite, "the fresh invite at Bob");
      await waitFor(signedIn("Bob", sockets), { timeout: 60000, what: "Bob back on the signaling service" });
      await waitFor(async () => (await bob.social("connection")) === "connected" && (await friendOf(bob, "Alice"))?.has_invite, { what: "the kept invite at Bob" });
      await acceptAndPlay(bob);
    }));

  joinTest("a restart of the service ends an unanswered invite in words, and inviting again joins", () =>
    withFriends(async ({ sig, alice, bob, seeEachOther, friendOf, acceptAndPlay }) => {
      // Bob's answer has not reached Alice when the service goes down: no
      // tunnel is up to outlive it.
      const release = sig.drop((f) => f.sender === "Bob" && f.msg_type === "webrtc-answer");
      assert.equal((await alice.mod.post("/invite-to-world", { username: "Bob" })).status, 200);
      await bob.mod.waitForNotification(isInvite, "the invite at Bob");
      await sig.down();
      release();
      for (const app of [alice, bob]) await waitFor(async () => (await app.social("connection")) !== "connected", { what: "the service gone" });
      await sig.up();
      await seeEachOther(alice, bob);
      // Alice's invite ended with her link; Bob is told so, not that she withdrew it.
      const ended = await bob.mod.waitForNotification((n) => n.type === "world-invite-revoked", "the ended invite at Bob");
      assert.equal(ended.message, "Alice's invite ended: Alice's launcher lost its connection to the friends service. Ask Alice to invite you again.");
      await waitFor(async () => (await friendOf(bob, "Alice"))?.has_invite === false, { what: "no invite from Alice at Bob" });
      // Every teardown reached the players in words; the log keeps the text as it was.
      for (const app of [alice, bob]) {
        const raw = (await app.mod.drain()).filter((n) => /Signaling disconnected|WebRTC failed|DataChannel (error|closed)/.test(n.message));
        assert.deepEqual(raw, [], `raw teardown texts at ${await app.social("identity")}`);
      }
      assert.ok(
        alice.mod.notifications.some((n) => n.type === "world-invite-error" && n.message.includes("lost its connection to the friends service before the connection to Bob")),
        "Alice reads why her invite ended",
      );
      const log = fs.readFileSync(path.join(alice.dirs.appData, "logs", "world-invite.log"), "utf8");
      assert.match(log, /\[teardown\] Signaling disconnected/);
      // Inviting again joins.
      bob.mod.notifications.length = 0;
      assert.equal((await alice.mod.post("/invite-to-world", { username: "Bob" })).status, 200);
      await bob.mod.waitForNotification(isInvite, "the new invite at Bob");
      await acceptAndPlay(bob);
    }));

  // What the friend at `app` reads of the join: its outcome or its error.
  const outcome = (app, what) => app.mod.waitForNotification((n) => (n.type === "world-invite" && n.ready) || n.type === "world-invite-error", what);

  joinTest("an Accept the guest's link is cut right after goes on once the guest is back, and joins", () =>
    withFriends(async ({ sig, alice, bob, signedIn }) => {
      // The service loses Bob's early answer: no tunnel is in the making.
      const release = sig.drop((f) => f.sender === "Bob" && f.msg_type === "webrtc-answer");
      assert.equal((await alice.mod.post("/invite-to-world", { username: "Bob" })).status, 200);
      await bob.mod.waitForNotification(isInvite, "the invite at Bob");
      await waitFor(() => sig.frames.some((f) => f.sender === "Bob" && f.msg_type === "webrtc-answer"), { what: "Bob's early answer sent" });
      release();
      // Bob presses Accept, and his link is cut right after, for a few seconds.
      const sockets = sig.connections();
      assert.equal((await bob.mod.post("/accept-world-invite", { username: "Alice" })).status, 200);
      await bob.mod.waitForNotification((n) => n.type === "world-invite-progress", "Connecting at Bob");
      sig.cut("Bob", 4000);
      await waitFor(signedIn("Bob", sockets), { timeout: 60000, what: "Bob back on the signaling service" });
      const ready = await outcome(bob, "the join's outcome at Bob");
      assert.equal(ready.type, "world-invite", ready.message);
      const game = await gameClient(ready.join_port);
      await game.roundTrip(crypto.randomBytes(256 * 1024));
      game.end();
    }));

  joinTest("the host's link cut under a running game leaves the invite shown at the guest", () =>
    withFriends(async ({ sig, alice, bob, friendOf, signedIn }) => {
      assert.equal((await alice.mod.post("/invite-to-world", { username: "Bob" })).status, 200);
      await bob.mod.waitForNotification(isInvite, "the invite at Bob");
      assert.equal((await bob.mod.post("/accept-world-invite", { username: "Alice" })).status, 200);
      const ready = await outcome(bob, "the join's outcome at Bob");
      assert.equal(ready.type, "world-invite", ready.message);
      const game = await gameClient(ready.join_port);
      await game.roundTrip(crypto.randomBytes(64 * 1024));
      // Bob's friends menu and his mod read this record of Alice.
      const seen = async () => {
        const f = await friendOf(bob, "Alice");
        return { online: f?.online, has_invite: f?.has_invite };
      };
      assert.deepEqual(await seen(), { online: true, has_invite: true });
      // Alice's link is cut for a few seconds while the game's data flows.
      let playing = true;
      const traffic = (async () => {
        while (playing) await game.roundTrip(crypto.randomBytes(16 * 1024));
      })();
      traffic.catch(() => {}); // awaited below; a failed check before then is the one to read
      const sockets = sig.connections();
      sig.cut("Alice", 4000);
      await waitFor(async () => (await seen()).online === false, { what: "Alice offline at Bob" });
      assert.deepEqual(await seen(), { online: false, has_invite: true });
      await waitFor(signedIn("Alice", sockets), { timeout: 60000, what: "Alice back on the signaling service" });
      await waitFor(async () => (await seen()).online, { what: "Alice online again at Bob" });
      playing = false;
      await traffic;
      assert.equal(game.closed, false);
      assert.deepEqual(await seen(), { online: true, has_invite: true });
      const inMod = (await bob.mod.get("/friends")).json().friends.find((f) => f.name === "Alice");
      assert.equal(inMod?.has_invite, true, "the invite in the mod's friends list");
      game.end();
    }));
}
