// The screen harness itself, on a small form the test puts into the page (the
// app's own screens change; the helpers must work on any of them).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { SCREENS_DIR, startApp } from "./harness.mjs";

describe("the screen harness", () => {
  let app;
  before(async () => {
    app = await startApp({ name: "harness" });
    await app.page.evaluate(() => {
      const box = document.createElement("div");
      box.id = "e2e-form";
      box.style.cssText = "position:fixed;inset:40px;z-index:99999;background:#123;color:#fff;padding:20px";
      box.innerHTML =
        '<input id="e2e-name" value="start"><button id="e2e-go">Go</button><p id="e2e-out">idle</p>';
      document.body.appendChild(box);
      box.querySelector("#e2e-go").addEventListener("click", () => {
        setTimeout(() => (box.querySelector("#e2e-out").textContent = `hello ${box.querySelector("#e2e-name").value}`), 200);
      });
    });
  });
  after(async () => {
    await app?.close();
  });

  test("types, clicks, waits for and reads text", async () => {
    await app.type("#e2e-name", "-more");
    assert.equal(await app.page.$eval("#e2e-name", (i) => i.value), "start-more");
    await app.type("#e2e-name", "Ada", { clear: true });
    await app.click("#e2e-go");
    assert.equal(await app.waitForText("#e2e-out", /^hello /), "hello Ada");
    assert.equal(await app.text("#e2e-out"), "hello Ada");
    assert.deepEqual(await app.texts("#e2e-form button"), ["Go"]);
    assert.equal(await app.exists("#e2e-missing"), false);
    await assert.rejects(app.waitForText("#e2e-out", "never", { timeout: 300 }), /the text is "hello Ada"/);
  });

  test("screenshots are numbered PNG files under the build folder", async () => {
    const file = await app.screenshot("form filled");
    assert.equal(file, path.join(SCREENS_DIR, "harness", "02-form-filled.png"));
    const bytes = fs.readFileSync(file);
    assert.equal(bytes.subarray(1, 4).toString(), "PNG");
    assert.ok(fs.existsSync(path.join(SCREENS_DIR, "harness", "01-start.png")));
  });

  test("commands answer through invoke", async () => {
    assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.1.14" });
    assert.equal((await app.invoke("no_such_command")).ok, false);
  });
});
