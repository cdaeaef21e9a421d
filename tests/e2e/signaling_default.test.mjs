// The signaling server a profile dials follows the deployment's default from
// one start to the next: started against server A, then with B as the
// default, the same profile connects to B. A profile an older build froze on
// A (its stored URL and flag) is healed the same way.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { startFakeSignaling } from "./fake_signaling.mjs";

describe("signaling default", () => {
  let dirs, app, a, b;

  const start = async (server) => {
    app = await startApp({ home: dirs, ready: ".titlebar", endpoints: { signaling_url: server.url } });
  };
  const storage = () => app.page.evaluate(() => ({ ...localStorage }));

  before(async () => {
    dirs = makeHome();
    [a, b] = [await startFakeSignaling(), await startFakeSignaling()];
  });

  after(async () => {
    await app?.close();
    await Promise.all([a?.close(), b?.close()]);
    if (!process.env.QV_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  });

  test("the second start of a profile connects to the moved default", async () => {
    await start(a);
    await waitFor(() => a.connections() > 0, { what: "a connection to A", timeout: 60000 });
    assert.equal((await storage()).quorvane_server_url, undefined);
    await app.close();
    const atA = a.connections();

    await start(b);
    await waitFor(() => b.connections() > 0, { what: "a connection to B", timeout: 60000 });
    await app.screenshot("connected-to-moved-default");
    // This start dialled B only.
    assert.equal(a.connections(), atA);
  });

  test("a profile an older build froze on A is healed at the next start", async () => {
    // What the older build left: A copied into the stored URL, the flag set.
    await app.page.evaluate((url) => {
      localStorage.setItem("quorvane_server_url", url);
      localStorage.setItem("quorvane_signaling_url_prod_v1", "1");
      localStorage.removeItem("quorvane_signaling_url_healed_v2");
    }, a.url);
    await app.close();
    const atA = a.connections();
    const atB = b.connections();

    await start(b);
    await waitFor(() => b.connections() > atB, { what: "a new connection to B", timeout: 60000 });
    assert.equal(a.connections(), atA);
    const kept = await storage();
    assert.equal(kept.quorvane_server_url, undefined);
    assert.equal(kept.quorvane_signaling_url_healed_v2, "1");
  });
});
