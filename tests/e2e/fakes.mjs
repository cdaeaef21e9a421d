// Fake remote services for the browser-level tests: small HTTP or HTTPS
// servers on 127.0.0.1 (port chosen by the system) under the services' real
// names, with a throw-away CA made at test time by `openssl`.
//
//   const api = await startFake({
//     hosts: ["api.example-service.test"],          // TLS names; "127.0.0.1" always works
//     routes: {
//       "GET /v2/search": { json: { hits: [] } },    // method + path, or a path for any method
//       "/v2/project/abc": (req) => ({ status: 404, json: { error: "not_found" } }),
//       "/icon.png": { body: PNG, type: "image/png" },
//     },
//   });
//   api.origin            // "https://api.example-service.test:PORT" (first host)
//   api.originFor(host)   // the same for another of its hosts
//   api.resolve           // ["api.example-service.test:PORT:127.0.0.1", ...] for the endpoints
//   api.requests          // [{ method, path, query, headers, body }] in arrival order
//   api.route("GET /v2/x", reply)   // adds or replaces a route while running
//   api.route("GET /v2/x", { hangUp: true })  // closes the connection without a reply
//   await api.down(); await api.up() // refuses connections for a while, same port after
//   await api.close()
//
// Every reply carries the CORS headers a real public API sends to the page
// (origin "app://localhost"): Access-Control-Allow-Origin for an allowed Origin
// and answered preflights (OPTIONS with Access-Control-Request-Method). Options:
// `cors: false` sends none (the page's requests then fail like against a
// service without CORS), `cors: "*"` sends the wildcard, `cors: [origins]`
// allows those. `tls: false` serves plain HTTP; `ca` picks another CA (an
// untrusted one: `makeCa()`). Paths match exactly, without the query; an
// unknown path answers 404 and a known path with another method 405.
//
// A connection the page left idle stays open until the page closes it, unless
// `idleClose` (ms) is given: then the server closes it after that long idle,
// as real servers do. Whenever such a close crosses the engine's reuse of the
// connection, the web engine refuses the reply it then fetches on a new one
// (the console reads "...target IP address space of `unknown`..."): tests of
// other things must not meet that at random, and the page's requests are
// tested against it on purpose.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";

export const APP_ORIGIN = "app://localhost";

function openssl(args, cwd) {
  execFileSync("openssl", args, { cwd, stdio: ["ignore", "ignore", "pipe"] });
}

const cas = [];
process.on("exit", () => {
  for (const ca of cas) fs.rmSync(ca.dir, { recursive: true, force: true });
});

// A new CA (EC P-256, valid for two days) in a temporary folder removed when
// the process ends. `ca.certFile` is the value for the endpoints' ca_file;
// `ca.issue(hosts)` makes a server certificate for those names plus
// localhost and 127.0.0.1.
export function makeCa(name = "Quorvane e2e CA") {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-e2e-ca-"));
  openssl(
    [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
      "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", `/O=Quorvane tests/CN=${name}`,
      "-addext", "basicConstraints=critical,CA:TRUE",
      "-addext", "keyUsage=critical,keyCertSign,cRLSign",
    ],
    dir,
  );
  let issued = 0;
  const ca = {
    dir,
    certFile: path.join(dir, "ca.pem"),
    certPem: fs.readFileSync(path.join(dir, "ca.pem"), "utf8"),
    issue(hosts = []) {
      const base = `leaf${++issued}`;
      const names = ["DNS:localhost", "IP:127.0.0.1", ...hosts.map((h) => (/^[\d.]+$/.test(h) ? `IP:${h}` : `DNS:${h}`))];
      fs.writeFileSync(
        path.join(dir, `${base}.ext`),
        [
          `subjectAltName=${[...new Set(names)].join(",")}`,
          "basicConstraints=critical,CA:FALSE",
          "keyUsage=critical,digitalSignature",
          "extendedKeyUsage=serverAuth",
        ].join("\n") + "\n",
      );
      openssl(
        [
          "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
          "-keyout", `${base}.key`, "-out", `${base}.csr`, "-subj", `/O=Quorvane tests/CN=${hosts[0] ?? "localhost"}`,
        ],
        dir,
      );
      openssl(
        [
          "x509", "-req", "-in", `${base}.csr`, "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial",
          `0x${Date.now().toString(16)}${issued}`, "-days", "2", "-sha256", "-extfile", `${base}.ext`,
          "-out", `${base}.pem`,
        ],
        dir,
      );
      return {
        cert: fs.readFileSync(path.join(dir, `${base}.pem`), "utf8"),
        key: fs.readFileSync(path.join(dir, `${base}.key`), "utf8"),
      };
    },
  };
  cas.push(ca);
  return ca;
}

let shared;
// One CA for the whole test process: the one the launcher under test trusts.
export function sharedCa() {
  shared ??= makeCa();
  return shared;
}

function corsHeaders(cors, req) {
  if (cors === false) return {};
  const origin = req.headers.origin;
  if (cors === "*") return { "access-control-allow-origin": "*" };
  const allowed = Array.isArray(cors) ? cors : [APP_ORIGIN];
  if (!origin || !allowed.includes(origin)) return {};
  return { "access-control-allow-origin": origin, vary: "Origin" };
}

function send(res, reply, extra) {
  // The connection drops once the request is read: the client sees no reply at all.
  if (reply.hangUp) return void res.socket.destroy();
  const headers = { ...extra };
  let body = reply.body ?? "";
  if (reply.json !== undefined) {
    body = JSON.stringify(reply.json);
    headers["content-type"] = "application/json";
  } else if (typeof body === "string" && reply.status !== 204) {
    headers["content-type"] = "text/plain; charset=utf-8";
  }
  // A route's own headers, and its `type` above all, win.
  Object.assign(headers, reply.headers);
  if (reply.type) headers["content-type"] = reply.type;
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(String(body));
  headers["content-length"] = String(bytes.length);
  res.writeHead(reply.status ?? 200, headers);
  res.end(res.req.method === "HEAD" ? undefined : bytes);
}

export async function startFake({ hosts = [], routes = {}, cors = [APP_ORIGIN], tls = true, ca, idleClose = 0 } = {}) {
  const table = new Map(Object.entries(routes));
  const requests = [];
  const idleTimers = new WeakMap();
  const handle = async (req, res) => {
    clearTimeout(idleTimers.get(req.socket));
    if (idleClose > 0) res.on("finish", () => idleTimers.set(req.socket, setTimeout(() => req.socket.destroy(), idleClose)));
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const url = new URL(req.url, "http://fake");
    const entry = {
      method: req.method,
      path: url.pathname,
      query: url.search.slice(1),
      headers: req.headers,
      body: Buffer.concat(chunks).toString("utf8"),
    };
    requests.push(entry);
    const allow = corsHeaders(cors, req);
    if (req.method === "OPTIONS" && req.headers["access-control-request-method"]) {
      if (allow["access-control-allow-origin"]) {
        allow["access-control-allow-methods"] = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";
        if (req.headers["access-control-request-headers"])
          allow["access-control-allow-headers"] = req.headers["access-control-request-headers"];
        allow["access-control-max-age"] = "600";
      }
      return send(res, { status: 204 }, allow);
    }
    const route =
      table.get(`${req.method} ${entry.path}`) ??
      (req.method === "HEAD" ? table.get(`GET ${entry.path}`) : undefined) ??
      table.get(entry.path);
    let reply;
    if (route) reply = typeof route === "function" ? await route(entry) : route;
    else if ([...table.keys()].some((k) => k.endsWith(` ${entry.path}`))) reply = { status: 405, body: "method not allowed" };
    else reply = { status: 404, body: "not found" };
    send(res, reply, allow);
  };
  const onRequest = (req, res) =>
    handle(req, res).catch((e) => {
      if (!res.headersSent) send(res, { status: 500, body: String(e?.stack ?? e) }, {});
    });

  let server;
  if (tls) {
    const identity = (ca ?? sharedCa()).issue(hosts);
    server = https.createServer({ cert: identity.cert, key: identity.key }, onRequest);
  } else {
    server = http.createServer(onRequest);
  }
  // Node's own idle close would come a second after the time asked for;
  // the fake keeps its own clock, and by default never closes.
  server.keepAliveTimeout = 0;
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  const scheme = tls ? "https" : "http";
  const sockets = new Set();
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  return {
    port,
    tls,
    hosts,
    ca: tls ? ca ?? sharedCa() : null,
    origin: `${scheme}://${hosts[0] ?? "127.0.0.1"}:${port}`,
    originFor: (host) => `${scheme}://${host}:${port}`,
    resolve: hosts.map((h) => `${h}:${port}:127.0.0.1`),
    requests,
    route(key, reply) {
      table.set(key, reply);
    },
    // Off the network: connections are refused until `up()` listens on the
    // same port again (as a service whose host went away and came back).
    down() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
    up() {
      return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(port, "127.0.0.1", () => {
          server.off("error", reject);
          resolve();
        });
      });
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// The game's version list and Fabric's loaders under their real names, for
// screens that need a selected game version: `releases` newest first, each
// `{ id, time }`; Fabric serves the newest. `endpoints` points the launcher
// at it.
export async function startGameMeta(releases) {
  const [latest] = releases;
  const fake = await startFake({
    hosts: ["piston-meta.mojang.com", "meta.fabricmc.net"],
    routes: {
      [`GET /v2/versions/loader/${latest.id}`]: { json: [{ loader: { version: "0.16.5", stable: true } }] },
      "GET /mc/game/version_manifest_v2.json": {
        json: {
          latest: { release: latest.id, snapshot: latest.id },
          versions: releases.map(({ id, time }) => ({ id, type: "release", url: `https://piston-meta.mojang.com/v1/${id}.json`, time, releaseTime: time })),
        },
      },
    },
  });
  fake.endpoints = { version_manifest_base: fake.origin, fabric_meta_base: fake.originFor("meta.fabricmc.net") };
  return fake;
}
