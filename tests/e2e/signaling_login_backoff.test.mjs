// A friends login that cannot succeed (the session service refuses the join:
// a revoked token, or an error answer) in the real window: each try opens the
// friends socket and asks the session service once, and the tries come
// further and further apart instead of once a second for the whole session.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { signedInHome, startApp, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";
import { startFakeSignaling } from "./fake_signaling.mjs";

describe("a friends login the session service refuses", { timeout: 300000 }, () => {
  let sig, svc, app;
  // When each join reached the session service, by its clock.
  const joins = [];

  before(async () => {
    sig = await startFakeSignaling({ friends: [["Steve", "Alex"]] });
    svc = await startFake({
      hosts: ["api.quorvane.example"],
      routes: {
        "POST /session/minecraft/join": () => {
          joins.push(Date.now());
          return { status: 403, json: { error: "ForbiddenOperationException", errorMessage: "Invalid token" } };
        },
      },
    });
    const o = svc.origin;
    app = await startApp({
      name: "signaling_login_backoff",
      home: signedInHome("Steve"),
      fakes: [svc],
      endpoints: { signaling_url: sig.url, game_services_base: o, name_lookup_base: o, session_server_base: o, backend_base: o, version_manifest_base: o, website_base: o },
    });
  });

  after(async () => {
    await app?.close();
    if (app && !process.env.QV_E2E_KEEP) fs.rmSync(app.dirs.root, { recursive: true, force: true });
    await sig?.close();
    await svc?.close();
  });

  test("each try waits twice as long as the one before", async () => {
    // Tries after the first wait 1, 2, 4, 8 and 16 s at least (a busy machine
    // only adds to that). A dial the page makes at once of its own (the
    // window coming into view at start) may come between, so the check is
    // on where the waits have grown to: the last two of six tries.
    await waitFor(() => joins.length >= 6, { what: "six tries of the login", timeout: 180000, interval: 200 });
    const gaps = joins.slice(1, 6).map((t, i) => t - joins[i]);
    console.log(`[signaling_login_backoff] gaps between tries: ${gaps.join(" ")} ms; dials ${sig.connections()}`);
    [4000, 8000].forEach((least, i) => {
      const gap = gaps[3 + i];
      assert.ok(gap >= least * 0.9, `try ${5 + i} came ${gap} ms after the one before, not ${least} ms or more (gaps ${gaps.join(" ")})`);
    });
    // No login ever reached the friends service, and every dial asked the
    // session service once.
    assert.equal(sig.frames.filter((f) => f.msg_type === "login").length, 0);
    assert.ok(sig.connections() <= joins.length + 1, `${sig.connections()} dials for ${joins.length} tries`);
  });
});
