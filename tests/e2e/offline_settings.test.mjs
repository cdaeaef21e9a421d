// The settings page after the maker's backend went away: picking a default
// background video that was never downloaded tells the player why it cannot
// be fetched (once) and the background stops waiting for it; replaying the
// "what's new" cards says why there are none. Screens go to
// build/e2e-screens/offline-settings/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { settled, startApp, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";

describe("offline settings", () => {
  let app, page, backend, work;

  const toasts = () => page.$$eval(".app-toast__message", (els) => els.map((e) => e.textContent.trim()));
  const clickText = (selector, text) =>
    page.$$eval(
      selector,
      (nodes, t) => {
        const n = nodes.find((x) => (x.title || x.innerText).trim() === t);
        if (!n) throw new Error(`no ${t}`);
        n.click();
      },
      text,
    );
  const openSettings = async () => {
    if (await page.$(".settings-panel[aria-hidden=false]")) return;
    await clickText(".bottom-nav__item", "Settings");
    await page.waitForSelector(".settings-panel .settings-col");
    await settled(page, ".settings-panel");
  };

  before(async () => {
    work = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "qv-e2e-offline-settings-"));
    const clip = path.join(work, "Default.webm");
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x180:r=12", "-t", "2", "-c:v", "libvpx", "-b:v", "200k", clip]);
    backend = await startFake({
      hosts: ["api.quorvane.example"],
      routes: {
        "GET /backend/videos/manifest.json": { json: { videos: ["Default.webm", "Ashes.webm"] } },
        "GET /backend/videos/Default.webm": { body: fs.readFileSync(clip), type: "video/webm" },
        "GET /api/update-stable.php": { status: 204, body: "" },
      },
    });
    app = await startApp({ name: "offline-settings", fakes: [backend], endpoints: { backend_base: backend.origin }, ready: ".titlebar" });
    page = app.page;
    // The default video came down and plays; the other one was never fetched
    // (its download failed against the backend while it was up).
    await page.waitForSelector(".video-background--ready .video-background__layer--visible", { timeout: 60000 });
    await backend.down();
  });

  after(async () => {
    await app?.close();
    await backend?.close();
    if (app && !process.env.QV_E2E_KEEP) fs.rmSync(app.dirs.root, { recursive: true, force: true });
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test("a default video that cannot be downloaded is told once and the background stops loading", async () => {
    await openSettings();
    await page.waitForSelector('.bg-settings__library[aria-label="Default videos"] .bg-settings__library-select[title="Ashes"]');
    const notice = "The background video Ashes could not be downloaded: No connection";
    // Every toast with the notice that comes up, counted as it is added: a
    // toast leaves after a few seconds, which on a busy machine can be before
    // the test looks again.
    await page.evaluate((t) => {
      window.__noticesShown = 0;
      new MutationObserver((changes) => {
        for (const c of changes)
          for (const node of c.addedNodes)
            if (node.nodeType === Node.ELEMENT_NODE)
              for (const el of [node, ...node.querySelectorAll(".app-toast__message")])
                if (el.matches(".app-toast__message") && el.textContent.trim() === t) window.__noticesShown++;
      }).observe(document.body, { childList: true, subtree: true });
    }, notice);
    await clickText(".bg-settings__library-select", "Ashes");
    await waitFor(async () => (await toasts()).includes(notice), { what: `the toast "${notice}"`, timeout: 60000 });
    // The background gives up on the video: the static background, no spinner.
    await page.waitForSelector(".video-background--static", { timeout: 30000 });
    await page.waitForFunction(() => !document.querySelector(".video-background__loading"), { timeout: 30000 });
    await waitFor(async () => !(await page.$('.bg-settings__library-select[title="Ashes"] .bg-settings__library-downloading')), {
      what: "the library entry's download mark to go",
    });
    await app.screenshot("video-download-failed");
    // Told once: the other pages do not bring it back, nor does a second look.
    await clickText(".bottom-nav__item", "Home");
    await openSettings();
    assert.equal(await page.evaluate(() => window.__noticesShown), 1);
    assert.equal(await page.$(".video-background__loading"), null);
  });

  test("replaying the what's-new cards without the backend says why nothing shows", async () => {
    await openSettings();
    await clickText(".settings-debug-btn", "Replay what's new cards");
    const notice = "What's new could not be loaded: No connection";
    await waitFor(async () => (await toasts()).includes(notice), { what: `the toast "${notice}"` });
    assert.equal(await page.$(".update-notifier--whats-new"), null);
    await app.screenshot("whats-new-offline");
  });
});
