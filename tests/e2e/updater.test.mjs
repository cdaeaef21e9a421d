// The updater through the window: a copy of the real binary in a folder of
// its own finds a signed update on a fake HTTPS backend, downloads and
// installs it, and restarts into the new program.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { BIN, makeHome, startApp, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";

describe("updater", () => {
  let dirs, app, backend, programDir, marker;

  before(async () => {
    dirs = makeHome();
    const work = path.join(dirs.root, "work");
    fs.mkdirSync(work);
    const run = (cmd, args) => execFileSync(cmd, args, { cwd: work, stdio: ["ignore", "pipe", "pipe"] });

    // The installed program: a copy of the binary in a folder it may replace.
    programDir = path.join(dirs.root, "app");
    fs.mkdirSync(programDir);
    fs.copyFileSync(BIN, path.join(programDir, "quorvane"));
    fs.chmodSync(path.join(programDir, "quorvane"), 0o755);
    fs.writeFileSync(path.join(programDir, ".quorvane-folder"), "");

    // The new version: a program that says it was started, and with what.
    marker = path.join(dirs.root, "restarted.txt");
    const next = path.join(work, "next");
    fs.mkdirSync(next);
    fs.writeFileSync(path.join(next, ".quorvane-folder"), "");
    fs.writeFileSync(path.join(next, "quorvane"), `#!/bin/sh\necho "new program $*" > '${marker}'\n`, { mode: 0o755 });
    run("tar", ["-czf", "app.tar.gz", "-C", next, "."]);
    run("minisign", ["-G", "-W", "-p", "pub", "-s", "sec"]);
    // The signed comment names the version and platform the package is.
    run("minisign", ["-S", "-s", "sec", "-m", "app.tar.gz", "-t", "quorvane 0.2.0 linux-x86_64"]);

    const signature = fs.readFileSync(path.join(work, "app.tar.gz.minisig")).toString("base64");
    backend = await startFake({
      hosts: ["api.quorvane.example"],
      routes: {
        "GET /api/update-stable.php": () => ({
          json: {
            version: "0.2.0",
            notes: "e2e notes",
            pub_date: "2026-12-01T00:00:00Z",
            platforms: { "linux-x86_64": { url: `${backend.origin}/pkg/app.tar.gz`, signature } },
          },
        }),
        "GET /pkg/app.tar.gz": { body: fs.readFileSync(path.join(work, "app.tar.gz")), type: "application/gzip" },
      },
    });
    app = await startApp({
      bin: path.join(programDir, "quorvane"),
      home: dirs,
      args: ["--e2e-arg"],
      fakes: [backend],
      endpoints: {
        backend_base: backend.origin,
        updater_public_key: fs.readFileSync(path.join(work, "pub")).toString("base64"),
      },
    });
  });

  after(async () => {
    await backend?.close();
    await app?.close();
    if (!process.env.QV_E2E_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
  });

  test("the window's check answers as the command does", async () => {
    const check = await app.invoke("plugin:updater|check");
    assert.equal(check.ok, true, check.error);
    const { rid, ...update } = check.value;
    assert.equal(typeof rid, "number");
    assert.deepEqual(update, { body: "e2e notes", currentVersion: "0.1.14", date: "2026-12-01T00:00:00Z", version: "0.2.0" });
    assert.deepEqual(await app.invoke("check_for_app_update", { beta: false }), {
      ok: true,
      value: { version: "0.2.0", body: "e2e notes" },
    });
  });

  test("download, install and restart run the new program", async () => {
    const { value: update } = await app.invoke("plugin:updater|check");
    assert.deepEqual(await app.invoke("plugin:updater|install", { updateRid: update.rid, bytesRid: 0 }), {
      ok: false,
      error: "Update.install called before Update.download",
    });
    const bytes = await app.invoke("plugin:updater|download", { rid: update.rid });
    assert.equal(bytes.ok, true, bytes.error);
    assert.deepEqual(await app.invoke("plugin:updater|install", { updateRid: update.rid, bytesRid: bytes.value }), {
      ok: true,
      value: null,
    });
    // The new folder stands in place, the old one beside it.
    assert.match(fs.readFileSync(path.join(programDir, "quorvane"), "utf8"), /new program/);
    assert.ok(fs.statSync(path.join(dirs.root, ".app.old", "quorvane")).size > 1000000);

    await app.invoke("plugin:process|restart").catch(() => {});
    const said = await waitFor(() => fs.existsSync(marker) && fs.readFileSync(marker, "utf8"), {
      what: "the restarted program",
    });
    assert.equal(said, "new program --e2e-arg\n");
    await app.child.exited;
  });
});
