// The skin editor in the real window against fake game services: the 3-D
// viewer draws through WebGL, the model variant changes, and a dropped skin
// file is uploaded. Screens go to build/e2e-screens/skins/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startApp, toastOnTop, waitFor } from "./harness.mjs";
import { startFake } from "./fakes.mjs";

const PLAYER = { id: "0f1e2d3c4b5a69788796a5b4c3d2e1f0", name: "Steve" };

// A 64 x 64 skin of one colour, with a darker face, made by ffmpeg.
function skinFile(dir, name, colour) {
  const file = path.join(dir, name);
  execFileSync("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-y",
    "-f", "lavfi", "-i", `color=c=${colour}:s=64x64`,
    "-vf", "drawbox=x=8:y=8:w=8:h=8:color=black@0.6:t=fill,format=rgba",
    "-frames:v", "1", file,
  ]);
  return fs.readFileSync(file);
}

// Multipart parts by name: {name: {filename, type, body}}. The fakes keep
// request bodies as UTF-8 text, so a binary part compares with its file
// decoded the same way.
function multipartParts(req) {
  const boundary = /boundary=("?)([^";]+)\1/.exec(String(req.headers["content-type"]))?.[2];
  const parts = {};
  if (!boundary) return parts;
  const raw = String(req.body);
  for (const chunk of raw.split(`--${boundary}`)) {
    const at = chunk.indexOf("\r\n\r\n");
    if (at < 0) continue;
    const head = chunk.slice(0, at);
    const name = /name="([^"]+)"/.exec(head)?.[1];
    if (!name) continue;
    parts[name] = {
      filename: /filename="([^"]+)"/.exec(head)?.[1] ?? null,
      type: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1] ?? null,
      body: chunk.slice(at + 4).replace(/\r\n$/, ""),
    };
  }
  return parts;
}

async function fakeServices(dir) {
  const textures = { worn: skinFile(dir, "worn.png", "0x2c9ad0"), uploaded: null };
  const profile = { skin: "worn", variant: "CLASSIC", cape: null };
  const account = await startFake({
    tls: false,
    routes: {
      "GET /oauth20_authorize.srf": { status: 302, headers: { location: "/oauth20_desktop.srf?code=code-1" } },
      "GET /oauth20_desktop.srf": { type: "text/html", body: "<!doctype html><title>done</title>" },
      "POST /oauth20_token.srf": { json: { access_token: "ms-1", refresh_token: "rt-1", expires_in: 3600, token_type: "bearer" } },
    },
  });
  const game = await startFake({
    hosts: ["user.auth.xboxlive.com", "xsts.auth.xboxlive.com", "api.minecraftservices.com", "textures.minecraft.net"],
    routes: {
      "POST /user/authenticate": { json: { Token: "xbl", DisplayClaims: { xui: [{ uhs: "uhs" }] } } },
      "POST /xsts/authorize": { json: { Token: "xsts", DisplayClaims: { xui: [{ uhs: "uhs" }] } } },
      "POST /authentication/login_with_xbox": { json: { username: "x", access_token: "mc-1", expires_in: 86400, token_type: "Bearer" } },
      "GET /minecraft/profile": () => ({
        json: {
          id: PLAYER.id,
          name: PLAYER.name,
          skins: [{ id: `skin-${profile.skin}`, state: "ACTIVE", url: `${game.originFor("textures.minecraft.net")}/texture/${profile.skin}.png`, variant: profile.variant }],
          capes: [{ id: "cape-1", state: profile.cape ? "ACTIVE" : "INACTIVE", url: `${game.originFor("textures.minecraft.net")}/texture/worn.png`, alias: "Migrator" }],
        },
      }),
      "POST /minecraft/profile/skins": (req) => {
        const type = String(req.headers["content-type"]);
        if (type.startsWith("multipart/")) {
          const parts = multipartParts(req);
          profile.skin = "uploaded";
          profile.variant = parts.variant?.body === "slim" ? "SLIM" : "CLASSIC";
        } else {
          const body = JSON.parse(String(req.body));
          profile.variant = body.variant === "slim" ? "SLIM" : "CLASSIC";
          profile.skin = path.basename(new URL(body.url).pathname, ".png");
        }
        return { json: {} };
      },
      "GET /texture/worn.png": () => ({ body: textures.worn, type: "image/png" }),
      "GET /texture/uploaded.png": () => ({ body: textures.uploaded ?? Buffer.alloc(0), type: "image/png" }),
    },
  });
  const endpoints = {
    microsoft_oauth_base: account.origin,
    xbox_user_auth_base: game.originFor("user.auth.xboxlive.com"),
    xsts_base: game.originFor("xsts.auth.xboxlive.com"),
    game_services_base: game.originFor("api.minecraftservices.com"),
  };
  return { fakes: [account, game], game, endpoints, profile, textures };
}

describe("skin editor", () => {
  let app, page, services, work;
  const invoke = async (cmd, args) => {
    const r = await app.invoke(cmd, args);
    assert.equal(r.ok, true, `${cmd}: ${r.error}`);
    return r.value;
  };
  const skinPosts = () => services.game.requests.filter((r) => r.method === "POST" && r.path === "/minecraft/profile/skins");

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "qv-e2e-skins-"));
    services = await fakeServices(work);
    app = await startApp({ name: "skins", endpoints: services.endpoints, fakes: services.fakes, ready: ".titlebar", keepHome: true });
    page = app.page;
    // Sign in through the commands (the account menu's own test covers the
    // clicks), then start the page again so every provider sees the account.
    await invoke("start_microsoft_login");
    await waitFor(async () => (await invoke("poll_microsoft_login")).status === "success", { what: "the sign-in" });
    await page.reload({ waitUntil: "domcontentloaded" });
    await page.waitForSelector(".skin-button:not([disabled])", { timeout: 30000 });
  });

  after(async () => {
    await app?.close();
    if (app && !process.env.QV_E2E_KEEP) fs.rmSync(app.dirs.root, { recursive: true, force: true });
    if (work) fs.rmSync(work, { recursive: true, force: true });
    await Promise.all(services?.fakes.map((f) => f.close()) ?? []);
  });

  test("the title bar shows the worn skin; the editor draws it on a WebGL canvas", async () => {
    await page.waitForFunction(() => document.querySelector(".skin-button img.skin-mini-preview")?.src.startsWith("data:image/png"), { timeout: 30000 });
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
    await new Promise((r) => setTimeout(r, 1200));
    // The app's toasts stand above the editor.
    assert.equal(await toastOnTop(page, "Over the editor"), "toast");
    await app.screenshot("skin-editor");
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

    // Closing: the dialog leaves after its exit animation.
    await app.click(".skin-editor__close");
    await page.waitForSelector(".skin-editor--out");
    await page.waitForFunction(() => !document.querySelector(".skin-editor"), { timeout: 15000 });
  });
});
