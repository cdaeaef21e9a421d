// Another program holds the in-game mod's port before the launcher starts:
// the window says that in-game friends and chat are off, naming the port and
// the holder's account, and the notice goes once the holder lets the port go
// and the launcher has taken it. As root (CI) the holder runs as "nobody",
// another account; otherwise it is the player's own.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import os from "node:os";
import { startApp, waitFor } from "./harness.mjs";

const asRoot = process.getuid() === 0;

// A listener on 127.0.0.1 in a process of its own; resolves with its port.
function startHolder() {
  const script =
    'const s = require("net").createServer((c) => c.destroy());' +
    's.listen(0, "127.0.0.1", () => console.log(s.address().port));';
  const cmd = asRoot ? ["setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", process.execPath, "-e", script]] : [process.execPath, ["-e", script]];
  const child = spawn(cmd[0], cmd[1], { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((r) => child.once("exit", r));
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the holder ended (${code})`)));
    child.stdout.once("data", (d) => resolve({ port: Number(String(d).trim()), stop: () => (child.kill("SIGKILL"), exited) }));
  });
}

// The texts of the toasts now shown (those leaving excluded).
const toastTexts = (page) =>
  page.$$eval(".app-toast:not(.app-toast--out)", (ts) => ts.map((t) => t.textContent ?? ""));

describe("the mod's port held by another program", () => {
  let holder, app;
  before(async () => {
    holder = await startHolder();
    app = await startApp({ env: { QUORVANE_IPC_PORT: String(holder.port) } });
  });
  after(async () => {
    await holder?.stop();
    await app?.close();
  });

  test("the window names the port and the account, and the notice goes once the launcher has the port", async () => {
    const account = asRoot ? "nobody" : os.userInfo().username;
    const expected = asRoot
      ? `port ${holder.port} is held by a program of another account, "${account}"`
      : `port ${holder.port} is held by another program of your own account "${account}"`;
    const shown = await waitFor(async () => (await toastTexts(app.page)).find((t) => t.includes(expected)), {
      timeout: 60000,
      what: "the held-port notice",
    });
    assert.match(shown, /^In-game friends and chat are off/);
    const status = await app.invoke("get_lan_ipc_status");
    assert.equal(status.ok, true);
    assert.deepEqual([status.value.serving, status.value.held, status.value.holderAccount], [false, true, account]);
    await app.screenshot("port-held");

    await holder.stop();
    await waitFor(async () => !(await toastTexts(app.page)).some((t) => t.includes(`port ${holder.port}`)), {
      timeout: 30000,
      what: "the notice to go",
    });
    const after = await app.invoke("get_lan_ipc_status");
    assert.equal(after.value.serving, true);
    await app.screenshot("port-free");
  });
});
