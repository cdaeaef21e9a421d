// Rules of the front end's source as a whole, read from the files themselves:
// the areas stand on floors and import only downwards, and the web view's
// storage is reached through the register of keys alone.
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { LOCAL_KEYS, SESSION_KEYS } from "./storage";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

function sources(dir = ROOT): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === "node_modules" || entry.name === "dist" || entry.name === "public") continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sources(full));
    else if (/\.(ts|tsx)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !entry.name.endsWith(".d.ts")) out.push(full);
  }
  return out;
}

const FILES = sources().map((file) => ({ rel: path.relative(ROOT, file).split(path.sep).join("/"), text: readFileSync(file, "utf8") }));
// Test helpers (fixtures, fakes) are no part of the program.
const PROGRAM = FILES.filter((f) => !/(^|\/)(testing|fixtures)\//.test(f.rel) && !/(^|\/)testkit\.ts$/.test(f.rel) && f.rel !== "vite.config.ts");

// Each area's floor; an area imports only from its own floor or below.
const FLOORS: Record<string, number> = {
  lib: 1,
  bridge: 1,
  providers: 2,
  media: 3,
  components: 4,
  accounts: 5,
  launch: 6,
  skins: 6,
  mods: 7,
  settings: 7,
  social: 8,
  app: 9,
  "appMain.tsx": 10,
  "main.tsx": 11,
};
const areaOf = (rel: string): string => rel.split("/")[0];
const IMPORT = /(?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.{1,2}\/[^"']+)["']/g;

describe("the front end's source", () => {
  it("names a floor for every area", () => {
    expect(PROGRAM.map((f) => areaOf(f.rel)).filter((a) => !(a in FLOORS))).toEqual([]);
  });

  it("has no import that runs up to a higher floor", () => {
    const upward: string[] = [];
    let imports = 0;
    for (const f of PROGRAM) {
      const from = areaOf(f.rel);
      for (const m of f.text.matchAll(IMPORT)) {
        const target = path.posix.normalize(path.posix.join(path.posix.dirname(f.rel), m[1]));
        if (target.startsWith("..")) continue;
        imports++;
        const to = areaOf(target.includes("/") ? target : `${target}.tsx`);
        if (to in FLOORS && FLOORS[to] > FLOORS[from]) upward.push(`${f.rel} -> ${m[1]}`);
      }
    }
    expect(imports).toBeGreaterThan(500);
    expect(upward).toEqual([]);
  });

  it("reaches the web view's storage only through the register, and spells no key elsewhere", () => {
    const keys = [...Object.values(LOCAL_KEYS), ...Object.values(SESSION_KEYS)];
    const offenders: string[] = [];
    for (const f of PROGRAM) {
      if (f.rel === "lib/storage.ts") continue;
      // Code, not words in a log line: a property read or a call.
      if (/\b(localStorage|sessionStorage)\s*[.[?]|\.(getItem|setItem|removeItem)\s*\(/.test(f.text)) offenders.push(`${f.rel}: touches storage`);
      for (const k of keys) if (f.text.includes(`"${k}"`) || f.text.includes(`'${k}'`) || f.text.includes(`\`${k}\``)) offenders.push(`${f.rel}: spells ${k}`);
    }
    expect(offenders).toEqual([]);
    expect(keys).toContain("quorvane_signaling_url_healed_v2");
  });
});
