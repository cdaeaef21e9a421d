import { describe, expect, it } from "vitest";
import {
  MiniPreviewCache,
  base64OfBytes,
  hasPendingChange,
  isPngFile,
  labelFromFileName,
  saveBarQuestion,
  selectSaved,
  shownLook,
  signInRefused,
  skinDownloadName,
  withVariant,
  wornLook,
  type SkinEditorState,
} from "./skinLogic";

const state: SkinEditorState = {
  account_id: "a",
  username: "Steve",
  active_skin_url: "https://t/worn.png",
  active_skin_variant: "slim",
  active_cape: { id: "c1", state: "ACTIVE", url: "https://t/c1.png", alias: "Migrator" },
  capes: [],
  saved_skins: [],
};
const worn = wornLook(state);

describe("skin editor selection", () => {
  it("the worn skin's tile selects it with the worn variant and changes nothing", () => {
    const sel = selectSaved({ id: "1", label: "Mine", url: "https://t/worn.png", variant: "classic", head_icon: "" }, worn);
    expect(sel).toMatchObject({ kind: "skin", variant: "slim" });
    expect(hasPendingChange(worn, sel)).toBe(false);
  });

  it("a variant switch with nothing selected asks to apply the user's own skin", () => {
    const sel = withVariant(null, "classic", worn, "Steve");
    expect(sel).toEqual({ kind: "skin", url: "https://t/worn.png", variant: "classic", label: "Steve", sourceUuid: null });
    expect(hasPendingChange(worn, sel)).toBe(true);
    expect(saveBarQuestion(sel)).toBe("Apply Steve's skin?");
    expect(withVariant(null, "slim", worn, "")).toMatchObject({ label: "your skin" });
  });

  it("capes differ by id; no cape equals no cape; uploads always differ", () => {
    expect(hasPendingChange(worn, { kind: "cape", capeId: "c1", url: "x", label: "Migrator" })).toBe(false);
    const none = { kind: "cape" as const, capeId: null, url: null, label: "No cape" };
    expect(hasPendingChange(worn, none)).toBe(true);
    expect(hasPendingChange({ ...worn, capeId: null }, none)).toBe(false);
    expect(saveBarQuestion(none)).toBe("Remove cape?");
    expect(saveBarQuestion({ kind: "cape", capeId: "c2", url: "y", label: "Vanilla" })).toBe("Wear Vanilla as your cape?");
    const upload = { kind: "upload" as const, file: {} as File, previewUrl: "blob:x", variant: "classic" as const, label: "new" };
    expect(hasPendingChange(worn, upload)).toBe(true);
    expect(shownLook(worn, upload)).toEqual({ skinUrl: "blob:x", variant: "classic", capeUrl: "https://t/c1.png" });
    expect(shownLook(worn, none)).toEqual({ skinUrl: "https://t/worn.png", variant: "slim", capeUrl: null });
  });

  it("takes PNG files by type or name, and labels them without the extension", () => {
    expect([isPngFile({ type: "image/png", name: "a" }), isPngFile({ type: "", name: "A.PNG" }), isPngFile({ type: "image/jpeg", name: "a.jpg" })]).toEqual([true, true, false]);
    expect(labelFromFileName("Cool.Skin.PNG")).toBe("Cool.Skin");
  });
});

describe("skin download names", () => {
  it.each([
    ["Steve", "Steve.png"],
    ["Steve.PNG", "Steve.png"],
    ["../../.bashrc", "_.._.bashrc.png"],
    ["a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j.png"],
    ["...", "skin.png"],
    ["  ", "skin.png"],
    ["con", "con_.png"],
    ["x".repeat(200), `${"x".repeat(80)}.png`],
  ])("%j is saved as %j", (label, name) => {
    expect(skinDownloadName(label)).toBe(name);
  });
});

describe("small preview cache", () => {
  it("keeps the 8 newest; storing again makes a key newest", () => {
    const c = new MiniPreviewCache();
    for (let i = 0; i < 8; i++) c.set(`k${i}`, `v${i}`);
    c.set("k0", "again");
    c.set("k8", "v8");
    expect(c.keys()).toEqual(["k2", "k3", "k4", "k5", "k6", "k7", "k0", "k8"]);
    expect(c.get("k1")).toBeUndefined();
  });

  it("encodes bytes as standard Base64", () => {
    expect(base64OfBytes(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0xff]))).toBe("iVBOR/8=");
    expect(base64OfBytes(new Uint8Array(70000).fill(65)).length).toBe(Math.ceil(70000 / 3) * 4);
  });
});

describe("a sign-in the game services refuse", () => {
  it.each([
    ["the profile", "Could not load profile: 401 Unauthorized", true],
    ["a cape change", 'Could not activate cape (401 Unauthorized): {"path":"/minecraft/profile/capes/active","errorType":"UNAUTHORIZED","error":"NOT_AUTHORIZED","errorMessage":""}', true],
    ["taking the cape off", "Could not disable cape (401 Unauthorized): ", true],
    ["a skin change", "Could not set skin (401 Unauthorized): {}", true],
    ["an upload", new Error("Could not upload skin (401 Unauthorized): {}"), true],
    ["another status", "Could not load profile: 403 Forbidden", false],
    ["a refused change of another status", "Could not activate cape (400 Bad Request): {\"error\":\"401\"}", false],
    ["a status in the body only", "Could not set skin (500 Internal Server Error): 401 Unauthorized", false],
    ["no connection", "Could not load profile: The request to https://h.example/minecraft/profile failed: Couldn't connect to server", false],
    ["not signed in", "Not signed in", false],
    ["a status code of more digits", "Could not load profile: 4010 Unknown", false],
  ])("%s", (_name, error, refused) => expect(signInRefused(error)).toBe(refused));
});
