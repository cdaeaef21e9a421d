// The page's own requests reach fake services under the services' real names
// over real TLS: the endpoints' `resolve` entries are the web engine's host
// rules and its `ca_file` decides the certificates the engine did not trust.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { startApp, waitFor } from "./harness.mjs";
import { APP_ORIGIN, makeCa, startFake } from "./fakes.mjs";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const defaults = JSON.parse(fs.readFileSync(path.join(repo, "config", "endpoints.json"), "utf8"));

// The page's request helper, as plain script for the page: the same source
// the front end is built from.
function serviceFetchScript() {
  const ts = createRequire(path.join(repo, "frontend", "package.json"))("typescript");
  const source = fs.readFileSync(path.join(repo, "frontend", "lib", "serviceFetch.ts"), "utf8");
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  });
  return `(() => { const exports = {}; ${outputText}; window.__serviceFetch = exports.serviceFetch; })()`;
}

describe("the web view honours the deployment hooks", () => {
  const apiHost = new URL(defaults.modrinth_api_base).hostname;
  const routes = {
    "GET /v2/hello": { json: { hello: "world" } },
    "POST /v2/echo": (req) => ({ json: { got: JSON.parse(req.body) } }),
    "GET /oauth20_authorize.srf": { type: "text/html", body: "<!doctype html><title>fake sign-in</title><p>sign in</p>" },
  };
  const signInHost = new URL(defaults.microsoft_oauth_base).hostname;
  // Closes a connection 10 ms after it fell idle.
  const IDLE_CLOSE_MS = 10;
  let api, stranger, noCors, idle, app;

  // fetch() in the page: the JSON body, or the error's name.
  const pageFetch = (url, init) =>
    app.page.evaluate(
      (u, i) =>
        fetch(u, i).then(
          async (r) => ({ status: r.status, body: await r.json() }),
          (e) => ({ error: e.name }),
        ),
      url,
      init ?? null,
    );

  before(async () => {
    api = await startFake({ hosts: [apiHost, "portless.example-service.test", signInHost], routes });
    // A certificate for the right name from a CA nobody trusts.
    stranger = await startFake({ hosts: ["untrusted.example-service.test"], ca: makeCa("Stranger CA"), routes });
    // A service that sends no CORS headers.
    noCors = await startFake({ hosts: ["nocors.example-service.test"], cors: false, routes });
    idle = await startFake({ hosts: ["idle.example-service.test"], idleClose: IDLE_CLOSE_MS, routes });
    app = await startApp({
      endpoints: {
        modrinth_api_base: api.origin,
        microsoft_oauth_base: api.originFor(signInHost),
        // The default port reaches the fake's through a connect-to entry.
        connect_to: [`portless.example-service.test:443:127.0.0.1:${api.port}`],
      },
      fakes: [api, stranger, noCors, idle],
    });
  });

  after(async () => {
    await app?.close();
    await Promise.all([api, stranger, noCors, idle].map((f) => f?.close()));
  });

  test("a request to a service's real name reaches its fake over TLS", async () => {
    const base = await app.page.evaluate(() => window.__QUORVANE_ENDPOINTS__.modrinth_api_base);
    assert.equal(base, `https://${apiHost}:${api.port}`);
    assert.deepEqual(await pageFetch(`${base}/v2/hello`), { status: 200, body: { hello: "world" } });
    const seen = api.requests.find((r) => r.path === "/v2/hello");
    assert.equal(seen.headers.origin, APP_ORIGIN);
    assert.equal(seen.headers.host, `${apiHost}:${api.port}`);
    await app.screenshot("home");
  });

  test("a connect_to entry moves a name's default port to the fake", async () => {
    assert.deepEqual(await pageFetch("https://portless.example-service.test/v2/hello"), {
      status: 200,
      body: { hello: "world" },
    });
    assert.equal(api.requests.at(-1).headers.host, "portless.example-service.test");
  });

  test("a request that needs a preflight gets it answered", async () => {
    api.requests.length = 0;
    const reply = await pageFetch(`${api.origin}/v2/echo`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ n: 1 }),
    });
    assert.deepEqual(reply, { status: 200, body: { got: { n: 1 } } });
    assert.deepEqual(
      api.requests.map((r) => [r.method, r.path]),
      [["OPTIONS", "/v2/echo"], ["POST", "/v2/echo"]],
    );
  });

  test("a certificate from another CA still fails, before any request is sent", async () => {
    assert.deepEqual(await pageFetch(`${stranger.origin}/v2/hello`), { error: "TypeError" });
    assert.equal(stranger.requests.length, 0);
    assert.match(app.output, /refused the certificate of untrusted\.example-service\.test/);
  });

  test("the sign-in window takes the same CA, and only it", async () => {
    const started = await app.invoke("start_microsoft_login");
    assert.equal(started.ok, true, started.error);
    const loginUrl = `${api.originFor(signInHost)}/oauth20_authorize.srf`;
    const login = await waitFor(
      async () => (await app.browser.pages()).find((p) => p.url().startsWith(loginUrl)),
      { what: "the sign-in page" },
    );
    await login.waitForFunction(() => document.title === "fake sign-in");
    // A page it leads to with a certificate from another CA stays unreached.
    const refusals = () => app.output.split("refused the certificate of untrusted.example-service.test").length;
    const before = refusals();
    await login.evaluate((u) => void (location.href = u), `${stranger.origin}/v2/hello`);
    await waitFor(() => refusals() > before, { what: "the sign-in window to refuse the certificate" });
    assert.equal(stranger.requests.length, 0);
    assert.equal((await app.invoke("cancel_microsoft_login")).ok, true);
  });

  test("without ca_file the same fake's certificate is refused", async () => {
    // A second window with the names mapped but no extra CA: what a production
    // start does with a certificate its engine does not trust.
    const bare = await startApp({
      name: "web_hooks-no-ca",
      endpoints: { modrinth_api_base: api.origin, microsoft_oauth_base: api.originFor(signInHost), ca_file: "" },
      fakes: [api],
    });
    try {
      const before = api.requests.length;
      const reply = await bare.page.evaluate((u) => fetch(u).then(() => "ok", (e) => e.name), `${api.origin}/v2/hello`);
      assert.equal(reply, "TypeError");
      assert.equal(api.requests.length, before);
      // Nor does the sign-in window take it.
      assert.equal((await bare.invoke("start_microsoft_login")).ok, true);
      // Its page ends as the window's own page for a sign-in page that could
      // not be loaded (a refused certificate is no missing connection).
      const shown = await waitFor(
        async () => {
          for (const p of await bare.browser.pages()) {
            if (p === bare.page) continue;
            const text = await p
              .evaluate(() => document.querySelector(".sign-in-failure")?.textContent ?? null)
              .catch(() => null);
            if (text) return text;
          }
          return null;
        },
        { what: "the sign-in window's own failure page" },
      );
      assert.equal(shown, "The sign-in page could not be loaded.");
      assert.equal(api.requests.length, before);
    } finally {
      await bare.close();
    }
  });

  test("a service without CORS headers is refused by the page", async () => {
    assert.deepEqual(await pageFetch(`${noCors.origin}/v2/hello`), { error: "TypeError" });
    // The request went out (TLS and the name worked); only its answer was withheld.
    assert.equal(noCors.requests.length, 1);
  });

  test("a service that closes idle connections answers every request sent through the page's helper", async (t) => {
    // One request after another, each after a pause somewhere between none
    // and a little over the server's idle time, so that some land just as
    // the server closes the connection they reuse. In rounds of 200, so
    // that no single call into the page outlasts the protocol's time-out on
    // a busy machine.
    const round = (helper, n) =>
      app.page.evaluate(
        async (base, n, idleMs, helper) => {
          const send = helper ? (u) => window.__serviceFetch(u) : (u) => fetch(u);
          let failed = 0;
          for (let i = 0; i < n; i++) {
            try {
              if ((await (await send(`${base}/v2/hello?i=${i}`)).json()).hello !== "world") failed++;
            } catch {
              failed++;
            }
            await new Promise((r) => setTimeout(r, Math.random() * idleMs * 1.2));
          }
          return failed;
        },
        idle.origin,
        n,
        IDLE_CLOSE_MS,
        helper,
      );
    const run = async (helper, n) => {
      let failed = 0;
      for (let done = 0; done < n; done += 200) failed += await round(helper, Math.min(200, n - done));
      return failed;
    };
    // What the engine alone does here (not asserted: it depends on the timing).
    t.diagnostic(`the engine refused ${await run(false, 1000)} of 1000 plain requests`);
    await app.page.evaluate(serviceFetchScript());
    assert.equal(await run(true, 2000), 0, "requests through the helper that failed");
  });
});
