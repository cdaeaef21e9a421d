// The social bridge through the real window: events the page emits reach the
// core's relays, the relays' bytes reach the page, and the LAN IPC server
// answers a mod on loopback and tells the page.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import { freePort, startApp, waitFor } from "./harness.mjs";

describe("social bridge", () => {
  let app, ipcPort, guestPort;

  before(async () => {
    ipcPort = await freePort();
    guestPort = await freePort();
    app = await startApp({ env: { QUORVANE_IPC_PORT: String(ipcPort), QUORVANE_GUEST_PORT: String(guestPort) } });
    // The social layer starts after the first frame and dials the signaling
    // server, which is not there; that first failure tears the world session
    // down, guest relay included. Start the relay only after it.
    await waitFor(() => app.output.includes("[teardown] Signaling disconnected"), { what: "the first signaling attempt to end" });
    // Collect what the core sends the page.
    await app.page.evaluate(async () => {
      const q = window.__QUORVANE_INTERNALS__;
      window.__seen = [];
      for (const name of ["guest-bytes-to-tunnel", "mod-refresh-friends", "guest-proxy-client-closed"])
        await q.listen(name, (e) => window.__seen.push([name, e.payload]));
    });
  });

  after(async () => {
    if (app) await app.close();
  });

  const seen = () => app.page.evaluate(() => window.__seen);

  test("the guest relay takes page-emitted bytes to the game and game bytes to the page", async () => {
    const started = await app.invoke("start_guest_tcp_proxy");
    assert.equal(started.ok, true, started.error);
    const endpoint = await app.invoke("get_guest_join_endpoint");
    assert.deepEqual(endpoint.value, { host: "127.0.0.1", port: guestPort });

    const game = net.connect(guestPort, "127.0.0.1");
    await new Promise((r) => game.once("connect", r));
    let received = Buffer.alloc(0);
    game.on("data", (d) => (received = Buffer.concat([received, d])));
    game.write("ping");
    await waitFor(async () => (await seen()).some(([n, p]) => n === "guest-bytes-to-tunnel" && p.bytes === "cGluZw=="), {
      what: "the game's bytes on the page",
    });

    // The page emits; the core's listener queues the bytes for the game.
    await app.page.evaluate(() =>
      window.__QUORVANE_INTERNALS__.invoke("plugin:event|emit", { event: "tunnel-bytes-to-guest", payload: { bytes: "aGVsbG8=" } }),
    );
    await waitFor(() => received.toString() === "hello", { what: "page bytes at the game" });

    game.end();
    await waitFor(async () => (await seen()).some(([n]) => n === "guest-proxy-client-closed"), { what: "client closed" });
    const stopped = await app.invoke("stop_guest_tcp_proxy");
    assert.equal(stopped.ok, true, stopped.error);
  });

  test("the LAN IPC server answers the mod and refuses foreign hosts", async () => {
    const get = (headers = {}) =>
      new Promise((resolve, reject) => {
        http
          .get({ host: "127.0.0.1", port: ipcPort, path: "/friends", headers }, (res) => {
            let body = "";
            res.on("data", (d) => (body += d));
            res.on("end", () => resolve({ status: res.statusCode, body }));
          })
          .on("error", reject);
      });
    // The server starts with the window; give it a moment.
    let reply;
    await waitFor(async () => (reply = await get().catch(() => null)) !== null, { what: "the LAN IPC server" });
    assert.equal(reply.status, 200);
    assert.deepEqual(JSON.parse(reply.body), { friends: [], incoming: [], outgoing: [], blocked: [] });
    await waitFor(async () => (await seen()).some(([n, p]) => n === "mod-refresh-friends" && p === "empty-cache"), {
      what: "mod-refresh-friends on the page",
    });
    assert.equal((await get({ host: `evil.example:${ipcPort}` })).status, 403);
  });
});
