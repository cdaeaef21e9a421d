// A tour of the window's screens, signed in, against fakes under the
// services' real names issued from the endpoints' `ca_file`: the engine
// trusts that CA at the handshake, so no connection fails first and no
// request is refused for its certificate (a refused request is a feature
// that silently does not work).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { settled, startApp } from "./harness.mjs";
import { startFake } from "./fakes.mjs";
import { startGameWorld } from "./game_world.mjs";
import { startSignedIn } from "./skin_services.mjs";

const VERSION = "qv-1.2";

describe("a tour of the screens over the fakes' TLS", () => {
  let world, catalogue, session, app, cdp;
  const refused = [];

  before(async () => {
    world = await startGameWorld({ versions: [{ id: VERSION, type: "release" }] });
    catalogue = await startFake({
      hosts: ["api.modrinth.com", "api.quorvane.example"],
      routes: {

        "GET /minecraftversions/": { json: { [VERSION]: { title: "The Tour Update", type: "release", image_url: "" } } },
      },
    });
    const endpoints = {
      ...world.endpoints,
      modrinth_api_base: catalogue.origin,
      backend_base: catalogue.originFor("api.quorvane.example"),
    };
    session = await startSignedIn((o) =>
      startApp({ ...o, endpoints: { ...o.endpoints, ...endpoints }, fakes: [...o.fakes, world.fake, catalogue] }),
    );
    app = session.app;
    cdp = await app.page.target().createCDPSession();
    await cdp.send("Network.enable");
    cdp.on("Network.loadingFailed", (e) => {
      if (/CERT|SSL/.test(e.errorText)) refused.push(e.errorText);
    });
  });

  after(async () => {
    await cdp?.detach().catch(() => {});
    await session?.close();
    await world?.close();
    await catalogue?.close();
  });

  const nav = async (label) => {
    await app.page.$$eval(".bottom-nav__item", (items, l) => items.find((i) => i.innerText.trim() === l).click(), label);
    await app.page.waitForFunction((l) => document.querySelector(".bottom-nav__item--active")?.textContent.trim() === l, {}, label);
    await settled(app.page);
  };

  test("every page, the version picker and the skin editor: no handshake fails, no request is refused", async () => {
    await nav("Mods");
    await app.waitFor(".mod-row");
    await nav("Settings");
    await nav("Home");
    await app.click(".version-selector");
    await app.waitFor(".version-picker--in .version-picker__tile");
    await app.click(".version-picker__close");
    await app.page.waitForFunction(() => !document.querySelector(".version-picker"), { timeout: 15000 });
    await app.page.waitForFunction(() => !document.querySelector(".social-toast"), { timeout: 30000 });
    await app.click(".skin-button");
    await app.waitFor(".skin-editor--in .skin-tile", { timeout: 30000 });

    // The tour reached the fakes over TLS, by the page and by the native side.
    assert.ok(catalogue.requests.some((r) => r.path.startsWith("/v2/project")), "the mods page asked the catalogue for its mods");
    assert.ok(world.fake.requests.some((r) => r.path === "/mc/game/version_manifest_v2.json"), "the version list was fetched");
    assert.ok(session.services.game.requests.some((r) => r.path === "/texture/worn.png"), "the skin's texture was fetched");
    assert.deepEqual(refused, []);
    assert.deepEqual(app.output.match(/handshake failed[^\n]*/g) ?? [], []);
    assert.doesNotMatch(app.output, /refused the certificate/);
  });
});
