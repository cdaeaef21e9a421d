// The skin editor in the real window against fake game services: the 3-D
// viewer draws through WebGL (where the engine is asked for it), the model
// variant changes, a dropped skin file is uploaded, and with the services
// unreachable the editor says so and its Retry loads it once they are back;
// a connection cut off mid-reply says so in words, and a sign-in the game
// services refuse (401) asks for a new sign-in instead of a retry.
// Screens go to build/e2e-screens/skins/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { engineClearShown, settled, startApp, toastOnTop, waitFor } from "./harness.mjs";
import { multipartParts, skinFile, startSignedIn } from "./skin_services.mjs";

// Only this part asks for WebGL on the software GL (GPU compositing on
// llvmpipe, which has crashed the window now and then): the rest runs as
// users without a GPU get the window.
describe("skin editor with WebGL", () => {
  let app, page, session;
  before(async () => {
    session = await startSignedIn(startApp, { name: "skins", gpuBlocklist: false });
    ({ app } = session);
    page = app.page;
  });

  after(async () => {
    await session?.close();
  });

  test("the title bar shows the worn skin; the editor draws it on a WebGL canvas", async () => {
    await page.waitForFunction(() => document.querySelector(".skin-button img.skin-mini-preview")?.src.startsWith("data:image/png"), { timeout: 60000 });
    // The button takes presses once the account's profile is read.
    await page.waitForSelector(".skin-button:not([disabled])", { timeout: 60000 });
    await app.click(".skin-button");
    await page.waitForSelector(".skin-editor--in .skin-tile");
    assert.deepEqual(await app.texts(".skin-tile__label"), ["Steve"]);
    assert.equal(await app.text(".skin-tile__badge"), "Active");
    const gl = await page.waitForFunction(
      () => {
        const c = document.querySelector("canvas.skin-editor__viewer");
        const ctx = c && (c.getContext("webgl2") || c.getContext("webgl"));
        return ctx && !ctx.isContextLost() && ctx.drawingBufferWidth > 100 && { w: ctx.drawingBufferWidth, h: ctx.drawingBufferHeight, renderer: ctx.getParameter(ctx.RENDERER) };
      },
      { timeout: 20000 },
    );
    const info = await gl.jsonValue();
    assert.ok(info.h > 100, JSON.stringify(info));
    assert.notEqual(await page.$eval(".skin-editor__controls-hint", (p) => getComputedStyle(p).display), "none");
    await settled(page, ".skin-editor");
    // The app's toasts stand above the editor.
    assert.equal(await toastOnTop(page, "Over the editor"), "toast");
    await app.screenshot("skin-editor");
  });
});

describe("skin editor", () => {
  let app, page, services, work;
  const skinPosts = () => services.game.requests.filter((r) => r.method === "POST" && r.path === "/minecraft/profile/skins");

  let session;
  before(async () => {
    session = await startSignedIn(startApp, { name: "skins-editor" });
    ({ app, services, work } = session);
    page = app.page;
    await app.click(".skin-button");
    await page.waitForSelector(".skin-editor--in .skin-tile");
  });

  after(async () => {
    await session?.close();
  });

  test("the tile menu's download saves the texture into the download folder, twice without replacing", async () => {
    // The download folder as the desktop names it.
    fs.writeFileSync(path.join(app.dirs.config, "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Saved Files"\n');
    const folder = path.join(app.dirs.home, "Saved Files");
    const download = async () => {
      const tile = await app.waitFor(".skin-tile");
      await tile.click({ button: "right" });
      await app.waitFor(".skin-editor__context-menu");
      await page.$$eval(".skin-editor__context-menu button", (buttons) => buttons.find((b) => b.innerText.trim() === "Download skin texture").click());
      await page.waitForFunction(() => !document.querySelector(".skin-editor__context-menu"));
    };
    const files = () => (fs.existsSync(folder) ? fs.readdirSync(folder).sort() : []);
    await download();
    await waitFor(() => files().length === 1 && fs.statSync(path.join(folder, "Steve.png")).size > 0, { what: "the first download" });
    await download();
    await waitFor(() => files().length === 2 && fs.statSync(path.join(folder, "Steve (1).png")).size > 0, { what: "the second download" });
    // Both finished: no part files left, the bytes are the texture's.
    await waitFor(() => files().every((f) => !f.endsWith(".download")), { what: "the part files to go" });
    assert.deepEqual(files(), ["Steve (1).png", "Steve.png"]);
    for (const f of files()) assert.ok(fs.readFileSync(path.join(folder, f)).equals(services.textures.worn), f);
    assert.deepEqual(fs.readdirSync(app.dirs.home).filter((f) => f === "Downloads"), []);
  });

  test("the player search field shows one clear button, the editor's own", async () => {
    const field = ".skin-editor__search input[type=search]";
    await app.type(field, "Notch");
    await app.waitFor(".skin-editor__search-clear");
    assert.equal(await engineClearShown(page, field), false, "the engine's clear button is drawn beside the editor's");
    await app.screenshot("skin-search-typed");
    await app.click(".skin-editor__search-clear");
    await page.waitForFunction((f) => document.querySelector(f).value === "" && !document.querySelector(".skin-editor__search-clear"), {}, field);
  });

  test("switching the model to slim and applying it tells the game services", async () => {
    await app.click(".skin-editor__variant:nth-child(2)");
    await app.waitForText(".skin-editor__save-label", "Apply Steve's skin?");
    await app.screenshot("skin-editor-slim");
    await app.click(".skin-editor__apply");
    await page.waitForFunction(() => !document.querySelector(".skin-editor__save-bar"), { timeout: 20000 });
    const post = skinPosts().at(-1);
    assert.deepEqual(JSON.parse(String(post.body)), { variant: "slim", url: `${services.game.originFor("textures.minecraft.net")}/texture/worn.png` });
    assert.equal(services.profile.variant, "SLIM");
    assert.match(await app.text(".skin-editor__variant--active"), /Slim/);
  });

  test("a dropped skin file is uploaded to the game services and worn", async () => {
    const png = skinFile(work, "Ocean Diver.png", "0xe0a030");
    services.textures.uploaded = png;
    await page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const file = new File([bytes], "Ocean Diver.png", { type: "image/png" });
      const dt = new DataTransfer();
      dt.items.add(file);
      const grid = document.querySelector(".skin-editor__grid-scroll");
      grid.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true }));
      grid.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, png.toString("base64"));
    await page.waitForSelector(".skin-editor__save-bar--upload");
    assert.equal(await page.$eval(".skin-editor__upload-name", (i) => i.value), "Ocean Diver");
    await app.click(".skin-editor__apply");
    await page.waitForFunction(() => !document.querySelector(".skin-editor__save-bar"), { timeout: 20000 });

    const parts = multipartParts(skinPosts().at(-1));
    assert.equal(parts.file.filename, "skin.png");
    assert.equal(parts.file.type, "image/png");
    assert.equal(parts.file.body, png.toString("utf8"), "the uploaded bytes are the dropped file");
    assert.equal(parts.variant.body, "classic");
    await page.waitForFunction(() => [...document.querySelectorAll(".skin-tile__label")].some((l) => l.innerText === "Ocean Diver"), { timeout: 20000 });
    const worn = await page.$$eval(".skin-tile", (tiles) => tiles.filter((t) => t.querySelector(".skin-tile__badge")).map((t) => t.querySelector(".skin-tile__label").innerText));
    assert.deepEqual(worn, ["Ocean Diver"]);
    await app.screenshot("skin-uploaded");

    // Closing: the dialog leaves after its exit animation. The exit is
    // watched from before the press: on a busy machine the press's answer
    // can come back after the 360 ms animation has ended.
    await page.evaluate(() => {
      window.__editorLeft = false;
      const seen = () => document.querySelector(".skin-editor--out") && (window.__editorLeft = true);
      new MutationObserver(seen).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["class"] });
    });
    await app.click(".skin-editor__close");
    await page.waitForFunction(() => !document.querySelector(".skin-editor"), { timeout: 15000 });
    assert.equal(await page.evaluate(() => window.__editorLeft), true, "the dialog left through its exit state");
  });

  test("with the game services unreachable the editor says there is no connection, and Retry loads it once they are back", async () => {
    await services.game.down();
    await page.reload({ waitUntil: "domcontentloaded" });
    await page.waitForSelector(".skin-button:not([disabled])", { timeout: 60000 });
    await app.click(".skin-button");
    await page.waitForSelector(".skin-editor .skin-editor__error", { timeout: 60000 });
    assert.equal(await app.text(".skin-editor__error-text"), "Could not load profile: No connection");
    assert.equal(await app.text(".skin-editor__retry"), "Retry");
    await settled(page, ".skin-editor");
    await app.screenshot("skin-editor-offline");

    await services.game.up();
    await app.click(".skin-editor__retry");
    await page.waitForSelector(".skin-editor .skin-tile", { timeout: 60000 });
    assert.equal(await app.exists(".skin-editor__error"), false);
    assert.ok((await app.texts(".skin-tile__label")).includes("Ocean Diver"));
  });

  const chooseCape = async () => {
    await page.$$eval(".skin-editor__tab", (tabs) => tabs.find((t) => t.innerText.trim() === "Cape").click());
    await page.waitForFunction(() => [...document.querySelectorAll(".skin-tile__label")].some((l) => l.innerText === "Migrator"));
    await page.$$eval(".skin-tile", (tiles) => tiles.find((t) => t.querySelector(".skin-tile__label")?.innerText === "Migrator").click());
    await app.waitForText(".skin-editor__save-label", "Wear Migrator as your cape?");
  };
  const closeEditor = async () => {
    await app.click(".skin-editor__close");
    await page.waitForFunction(() => !document.querySelector(".skin-editor"), { timeout: 15000 });
  };

  test("a connection cut off mid-reply reads as cut off in the player search, the cape's save bar and the sign-in menu", async () => {
    const cut = "The connection was cut off";
    services.game.route("GET /users/profiles/minecraft/Notch", { hangUp: true });
    await app.type(".skin-editor__search input[type=search]", "Notch", { clear: true });
    await page.keyboard.press("Enter");
    await app.waitForText(".skin-editor__hint--error", `Player search failed: ${cut}`, { timeout: 30000 });
    await app.screenshot("search-cut-off");
    await app.click(".skin-editor__search-clear");

    services.game.route("PUT /minecraft/profile/capes/active", { hangUp: true });
    await chooseCape();
    await app.click(".skin-editor__apply");
    await app.waitForText(".skin-editor__save-error", `The change could not be saved: ${cut}`, { timeout: 30000 });
    await settled(page, ".skin-editor");
    await app.screenshot("cape-cut-off");
    services.game.route("PUT /minecraft/profile/capes/active", services.routes["PUT /minecraft/profile/capes/active"]);
    await app.click(".skin-editor__discard");
    await closeEditor();

    // The sign-in chain cut off at the Xbox authorization.
    const xsts = "POST /xsts/authorize";
    services.game.route(xsts, { hangUp: true });
    await app.click(".account-button");
    await app.click(".account-menu__add");
    await app.waitFor(".account-menu__error", { timeout: 60000 });
    const shown = await app.text(".account-menu__error");
    assert.match(shown, new RegExp(`${cut}$`));
    assert.doesNotMatch(shown, /Empty reply|127\.0\.0\.1|xsts/);
    await app.screenshot("sign-in-cut-off");
    services.game.route(xsts, services.routes[xsts]);
    await app.click(".account-button");
    await page.waitForFunction(() => !document.querySelector(".account-menu"), { timeout: 15000 });
  });

  test("a sign-in the game services refuse asks for a new sign-in, which loads the editor again", async () => {
    // The cape's change refused: the save bar says to sign in again, not the service's reply.
    await app.click(".skin-button");
    await page.waitForSelector(".skin-editor--in .skin-tile");
    await chooseCape();
    services.auth.refused.add(`mc-${services.auth.issued}`);
    await app.click(".skin-editor__apply");
    const again = "This account's sign-in has expired. Sign in again to change its skin or cape.";
    await app.waitForText(".skin-editor__save-error", again, { timeout: 30000 });
    assert.equal(await app.text(".skin-editor__save-bar .skin-editor__sign-in"), "Sign in again");
    assert.equal(await app.exists(".skin-editor__apply"), false);
    await settled(page, ".skin-editor");
    await app.screenshot("cape-sign-in-refused");
    await app.click(".skin-editor__discard");
    await closeEditor();

    // Opened in a window started afresh: the profile itself is refused.
    await page.reload({ waitUntil: "domcontentloaded" });
    await page.waitForSelector(".skin-button:not([disabled])", { timeout: 60000 });
    await app.click(".skin-button");
    await app.waitForText(".skin-editor__error-text", again, { timeout: 60000 });
    assert.equal(await app.exists(".skin-editor__retry"), false);
    assert.equal(await app.text(".skin-editor__error .skin-editor__sign-in"), "Sign in again");
    await settled(page, ".skin-editor");
    await app.screenshot("profile-sign-in-refused");

    // Signing in again: the editor leaves, the account menu shows the
    // sign-in, and with the new token the editor loads.
    const issued = services.auth.issued;
    await app.click(".skin-editor__sign-in");
    await page.waitForFunction(() => !document.querySelector(".skin-editor"), { timeout: 15000 });
    await app.waitFor(".account-menu");
    await waitFor(() => services.auth.issued > issued, { what: "the new sign-in", timeout: 120000 });
    await page.waitForFunction(() => !document.querySelector(".account-menu__pending"), { timeout: 60000 });
    assert.equal(await app.exists(".account-menu__error"), false);
    await app.click(".account-button");
    await page.waitForFunction(() => !document.querySelector(".account-menu"), { timeout: 15000 });
    await app.click(".skin-button");
    await page.waitForSelector(".skin-editor--in .skin-tile", { timeout: 60000 });
    assert.equal(await app.exists(".skin-editor__error"), false);
  });
});
