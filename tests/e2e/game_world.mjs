// A small world of game services for the browser-level launch tests: the
// version manifest (with `latest`, types and release times, as the page reads
// it), one version file per listed version, a client jar and a library jar
// compiled at test time from a tiny Java program with the machine's javac,
// and an asset index with one object. Everything is served by one HTTPS fake
// under the publisher's real host names.
//
//   const world = await startGameWorld({ versions: [{ id: "qv-1.1", type: "release" }, ...] });
//   world.fake            // the fake (for startApp's `fakes`)
//   world.endpoints       // version_manifest_base, asset_objects_base, ...
//   world.stopGame(home, code)   // the game ends with `code` (0: normal end)
//
// The game prints "game started" with its first arguments, a line from the
// library, when started with Fabric's mods folder the jars it finds there
// ("mods folder: a.jar b.jar"), one standard-error line, then waits for a
// file "stop-game" in its working folder (the game directory) and exits
// with the code written there; a code other than 0 first writes a crash
// report naming an OutOfMemoryError.
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startFake } from "./fakes.mjs";

const GAME_SOURCE = `
public class Game {
    public static void main(String[] args) throws Exception {
        System.out.println("game started " + String.join(" ", args));
        System.out.println(Helper.greet());
        String mods = System.getProperty("fabric.modsFolder");
        if (mods != null) {
            String[] jars = new java.io.File(mods).list((dir, name) -> name.endsWith(".jar"));
            if (jars == null) jars = new String[0];
            java.util.Arrays.sort(jars);
            System.out.println("mods folder: " + String.join(" ", jars));
        }
        System.err.println("warn line");
        java.io.File stop = new java.io.File("stop-game");
        while (!stop.exists() || stop.length() == 0) Thread.sleep(20);
        String code = new String(java.nio.file.Files.readAllBytes(stop.toPath())).trim();
        stop.delete();
        if (!code.equals("0")) {
            new java.io.File("crash-reports").mkdirs();
            java.nio.file.Files.write(java.nio.file.Paths.get("crash-reports", "crash-game-client.txt"),
                "---- Minecraft Crash Report ----\\njava.lang.OutOfMemoryError: Java heap space\\n".getBytes());
            System.err.println("java.lang.OutOfMemoryError: Java heap space");
        }
        System.out.println("stopping with " + code);
        System.exit(Integer.parseInt(code));
    }
}
`;

const HELPER_SOURCE = `
public class Helper {
    public static String greet() { return "helper on the class path"; }
}
`;

const sha1 = (bytes) => crypto.createHash("sha1").update(bytes).digest("hex");

// Compiles the game and packs the two jars; returns their bytes.
export function buildGameJars() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-e2e-game-"));
  try {
    fs.writeFileSync(path.join(dir, "Game.java"), GAME_SOURCE);
    fs.writeFileSync(path.join(dir, "Helper.java"), HELPER_SOURCE);
    execFileSync("javac", ["--release", "17", "-d", "out", "Game.java", "Helper.java"], { cwd: dir });
    execFileSync("jar", ["--create", "--file", "client.jar", "-C", "out", "Game.class"], { cwd: dir });
    execFileSync("jar", ["--create", "--file", "helper.jar", "-C", "out", "Helper.class"], { cwd: dir });
    // LWJGL's native jar as the launcher expects it (the game loads nothing from it).
    fs.mkdirSync(path.join(dir, "natives", "linux", "x64", "org", "lwjgl"), { recursive: true });
    fs.writeFileSync(path.join(dir, "natives", "linux", "x64", "org", "lwjgl", "liblwjgl.so"), "not really a library");
    execFileSync("jar", ["--create", "--file", "natives.jar", "-C", "natives", "linux"], { cwd: dir });
    const read = (name) => fs.readFileSync(path.join(dir, name));
    return { client: read("client.jar"), helper: read("helper.jar"), natives: read("natives.jar") };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export const WORLD_HOSTS = ["piston-meta.mojang.com", "piston-data.mojang.com", "libraries.minecraft.net", "resources.download.minecraft.net"];

export async function startGameWorld({ versions, latest } = {}) {
  const fake = await startFake({ hosts: WORLD_HOSTS });
  const meta = fake.originFor("piston-meta.mojang.com");
  const data = fake.originFor("piston-data.mojang.com");
  const libs = fake.originFor("libraries.minecraft.net");
  const objects = fake.originFor("resources.download.minecraft.net");
  const jars = buildGameJars();
  const asset = Buffer.from("asset bytes");
  const assetHash = sha1(asset);
  const assetIndex = JSON.stringify({ objects: { "minecraft/sounds/a.ogg": { hash: assetHash, size: asset.length } } });
  const jarReply = { body: jars.client, type: "application/java-archive" };
  fake.route("GET /jars/client.jar", jarReply);
  fake.route("GET /libs/helper.jar", { body: jars.helper, type: "application/java-archive" });
  fake.route("GET /libs/lwjgl-natives.jar", { body: jars.natives, type: "application/java-archive" });
  fake.route("GET /indexes/e2e.json", { body: assetIndex, type: "application/json" });
  fake.route(`GET /${assetHash.slice(0, 2)}/${assetHash}`, { body: asset, type: "application/octet-stream" });

  const entries = [];
  versions.forEach((v, i) => {
    const doc = JSON.stringify({
      id: v.id,
      type: v.type,
      mainClass: "Game",
      javaVersion: { component: "java-runtime-gamma", majorVersion: 17 },
      downloads: { client: { sha1: sha1(jars.client), size: jars.client.length, url: `${data}/jars/client.jar` } },
      assetIndex: { id: "e2e", sha1: sha1(assetIndex), size: assetIndex.length, url: `${data}/indexes/e2e.json` },
      libraries: [
        {
          name: "org.example:helper:1.0",
          downloads: {
            artifact: { path: "org/example/helper/1.0/helper-1.0.jar", sha1: sha1(jars.helper), size: jars.helper.length, url: `${libs}/libs/helper.jar` },
          },
        },
        {
          name: "org.lwjgl:lwjgl:3.3.1:natives-linux",
          downloads: {
            artifact: {
              path: "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
              sha1: sha1(jars.natives),
              size: jars.natives.length,
              url: `${libs}/libs/lwjgl-natives.jar`,
            },
          },
        },
      ],
      arguments: {
        game: ["--username", "${auth_player_name}", "--version", "${version_name}"],
        jvm: ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"],
      },
    });
    const file = `/versions/${v.id}.json`;
    fake.route(`GET ${file}`, { body: doc, type: "application/json" });
    // Newest first, a day apart.
    const releaseTime = new Date(Date.UTC(2025, 0, 30 - i)).toISOString();
    entries.push({ id: v.id, type: v.type, url: `${data}${file}`, time: releaseTime, releaseTime, sha1: sha1(doc) });
  });
  const manifest = {
    latest: latest ?? {
      release: versions.find((v) => v.type === "release")?.id ?? "",
      snapshot: versions.find((v) => v.type === "snapshot")?.id ?? "",
    },
    versions: entries,
  };
  fake.route("GET /mc/game/version_manifest_v2.json", { json: manifest });

  return {
    fake,
    manifest,
    jarReply,
    endpoints: {
      version_manifest_base: meta,
      game_files_base: data,
      libraries_base: libs,
      asset_objects_base: objects,
      adoptium_api_base: `${meta}/adoptium`,
    },
    // Ends the running game with this exit code.
    stopGame(gameDir, code) {
      fs.writeFileSync(path.join(gameDir, "stop-game.part"), String(code));
      fs.renameSync(path.join(gameDir, "stop-game.part"), path.join(gameDir, "stop-game"));
    },
    close: () => fake.close(),
  };
}

// A signed-in account in the launcher's account store (its token long
// expired: a launch uses it as it is).
export function writeAccount(appDataDir, { id = "0123456789abcdef0123456789abcdef", username = "Steve" } = {}) {
  fs.mkdirSync(appDataDir, { recursive: true, mode: 0o700 });
  const store = {
    active_account_id: id,
    accounts: [{ id, username, msa_refresh_token: "msa", mc_access_token: "e2e-access-token", mc_refresh_token: "mc", expires_at: 1 }],
  };
  fs.writeFileSync(path.join(appDataDir, "accounts.json"), JSON.stringify(store), { mode: 0o600 });
  return { id, username };
}
