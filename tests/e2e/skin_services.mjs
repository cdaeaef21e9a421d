// Fake game services for the skin editor's tests: the sign-in chain, a
// profile that wears one skin, its texture, the skin upload and the cape.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startFake } from "./fakes.mjs";

export const PLAYER = { id: "0f1e2d3c4b5a69788796a5b4c3d2e1f0", name: "Steve" };

// A 64 x 64 skin of one colour, with a darker face, made by ffmpeg.
export function skinFile(dir, name, colour) {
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
export function multipartParts(req) {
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

// `routes`: more routes of the game services' fake, beside those below.
export async function fakeServices(dir, routes = {}) {
  const textures = { worn: skinFile(dir, "worn.png", "0x2c9ad0"), uploaded: null };
  const profile = { skin: "worn", variant: "CLASSIC", cape: null };
  // Each sign-in gets a game token of its own; a token put in `refused` is
  // answered 401 by the profile's routes, as the game services answer one
  // they no longer accept.
  const auth = { issued: 0, refused: new Set() };
  const UNAUTHORIZED = { status: 401, json: { path: "/minecraft/profile", errorType: "UNAUTHORIZED", error: "NOT_AUTHORIZED", errorMessage: "" } };
  const guarded = (route) => (req) => (auth.refused.has(String(req.headers.authorization).replace(/^Bearer /, "")) ? UNAUTHORIZED : route(req));
  const account = await startFake({
    tls: false,
    routes: {
      "GET /oauth20_authorize.srf": { status: 302, headers: { location: "/oauth20_desktop.srf?code=code-1" } },
      "GET /oauth20_desktop.srf": { type: "text/html", body: "<!doctype html><title>done</title>" },
      "POST /oauth20_token.srf": { json: { access_token: "ms-1", refresh_token: "rt-1", expires_in: 3600, token_type: "bearer" } },
    },
  });
  // Kept for the tests that swap a route and put it back.
  const gameRoutes = {
    "POST /user/authenticate": { json: { Token: "xbl", DisplayClaims: { xui: [{ uhs: "uhs" }] } } },
    "POST /xsts/authorize": { json: { Token: "xsts", DisplayClaims: { xui: [{ uhs: "uhs" }] } } },
    "POST /authentication/login_with_xbox": () => ({ json: { username: "x", access_token: `mc-${++auth.issued}`, expires_in: 86400, token_type: "Bearer" } }),
    "GET /minecraft/profile": guarded(() => ({
      json: {
        id: PLAYER.id,
        name: PLAYER.name,
        skins: [{ id: `skin-${profile.skin}`, state: "ACTIVE", url: `${game.originFor("textures.minecraft.net")}/texture/${profile.skin}.png`, variant: profile.variant }],
        capes: [{ id: "cape-1", state: profile.cape ? "ACTIVE" : "INACTIVE", url: `${game.originFor("textures.minecraft.net")}/texture/worn.png`, alias: "Migrator" }],
      },
    })),
    "PUT /minecraft/profile/capes/active": guarded((req) => {
      const body = JSON.parse(String(req.body));
      profile.cape = body.capeId ?? body.cape_id ?? "cape-1";
      return { json: {} };
    }),
    "DELETE /minecraft/profile/capes/active": guarded(() => {
      profile.cape = null;
      return { json: {} };
    }),
    "POST /minecraft/profile/skins": guarded((req) => {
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
    }),
    "GET /texture/worn.png": () => ({ body: textures.worn, type: "image/png" }),
    "GET /texture/uploaded.png": () => ({ body: textures.uploaded ?? Buffer.alloc(0), type: "image/png" }),
    ...routes,
  };
  const game = await startFake({
    hosts: ["user.auth.xboxlive.com", "xsts.auth.xboxlive.com", "api.minecraftservices.com", "textures.minecraft.net"],
    routes: gameRoutes,
  });
  const endpoints = {
    microsoft_oauth_base: account.origin,
    xbox_user_auth_base: game.originFor("user.auth.xboxlive.com"),
    xsts_base: game.originFor("xsts.auth.xboxlive.com"),
    game_services_base: game.originFor("api.minecraftservices.com"),
    name_lookup_base: game.originFor("api.minecraftservices.com"),
  };
  return { fakes: [account, game], game, routes: gameRoutes, endpoints, profile, textures, auth };
}

// The window, signed in against these fakes through the commands (the
// account menu's own test covers the clicks) and started again so every
// provider sees the account. `close()` ends the window and the fakes and
// removes the temporary folders. `routes` go to the game services' fake
// (fakeServices); the other options to startApp.
export async function startSignedIn(startApp, { routes, ...options } = {}) {
  const { waitFor } = await import("./harness.mjs");
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "qv-e2e-skins-"));
  const services = await fakeServices(work, routes);
  let app;
  const close = async () => {
    await app?.close();
    if (app && !process.env.QV_E2E_KEEP) fs.rmSync(app.dirs.root, { recursive: true, force: true });
    fs.rmSync(work, { recursive: true, force: true });
    await Promise.all(services.fakes.map((f) => f.close()));
  };
  try {
    app = await startApp({ endpoints: services.endpoints, fakes: services.fakes, ready: ".titlebar", keepHome: true, ...options });
    const invoke = async (cmd, args) => {
      const r = await app.invoke(cmd, args);
      if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
      return r.value;
    };
    // Generous bounds: with WebGL on the software GL (the 3-D tests) the
    // sign-in window's start holds the program's main thread, and with every
    // core busy the whole chain took up to 13 s where users' windows take 1–2.
    await invoke("start_microsoft_login");
    await waitFor(async () => (await invoke("poll_microsoft_login")).status === "success", { what: "the sign-in", timeout: 120000 });
    await app.page.reload({ waitUntil: "domcontentloaded" });
    await app.page.waitForSelector(".skin-button:not([disabled])", { timeout: 120000 });
  } catch (e) {
    await close();
    throw e;
  }
  return { app, services, work, close };
}
