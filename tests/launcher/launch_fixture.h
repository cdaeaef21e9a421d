/*
 * Builds a small game release in memory and serves it over HTTP, so that a launch can be tested
 * from the manifest down to the running Java process. GameServer gets the classes from
 * compiled_game(), zips them into jars and then works upwards: the jar and asset hashes go into
 * the version JSON, and the hash of that JSON goes into the manifest. Its endpoints_ member points
 * the launcher's addresses at the fake server while the object lives. e2e_account() supplies the
 * account to launch with.
 */
#pragma once
// A small game version served by a fake server: the client jar and one
// library jar are compiled at test time from a tiny Java program with the
// machine's javac; one LWJGL-style native jar; one asset. The game prints a
// few lines (one of them not valid UTF-8), then waits for a file "stop-game"
// in its working folder and exits with the code written there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "auth/accounts/account_store.h"
#include "kit/fake_server.h"
#include "kit/jar_builder.h"
#include "kit/recording_shell.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "platform/digest.h"
#include "platform/process.h"
#include "platform/store_file.h"
#include "records/json.h"

namespace qv::test {

// The first line prints four arguments; copyOf pads a shorter list with null, so it does not
// throw. The wait loop also tests the length, because a stop file may exist before its bytes are
// written and an empty one would make parseInt fail. The stop file is deleted after reading, so
// the next start in the same folder waits again. A code other than 0 leaves a crash report,
// written before the exit.
inline constexpr const char* kGameSource = R"(
public class Game {
    public static void main(String[] args) throws Exception {
        System.out.println("game started " + String.join(" ", java.util.Arrays.copyOf(args, 4)));
        System.out.println(Helper.greet());
        // The whole command line and the game folder, as a game or a mod may print them: the session token and a
        // folder under HOME.
        String session = "session " + String.join(" ", args) + " in " + System.getProperty("user.dir");
        System.out.println(session);
        System.err.println("warn line");
        System.out.write(new byte[] {'b', 'a', 'd', (byte) 0xff, '\n'});
        System.out.flush();
        java.io.File stop = new java.io.File("stop-game");
        while (!stop.exists() || stop.length() == 0) Thread.sleep(20);
        String code = new String(java.nio.file.Files.readAllBytes(stop.toPath())).trim();
        stop.delete();
        if (!code.equals("0")) {
            new java.io.File("crash-reports").mkdirs();
            java.nio.file.Files.write(java.nio.file.Paths.get("crash-reports", "crash-game-client.txt"),
                ("---- Minecraft Crash Report ----\njava.lang.OutOfMemoryError: Java heap space\n" + session + "\n").getBytes());
        }
        System.out.println("stopping with " + code);
        System.exit(Integer.parseInt(code));
    }
}
)";

inline constexpr const char* kHelperSource = R"(
public class Helper {
    public static String greet() { return "helper on the class path"; }
}
)";

inline constexpr const char* kVersionId = "e2e-1.0";
inline constexpr const char* kToken = "secret-access-token-e2e";

// Compiles the two classes once per test binary; the class bytes.
struct CompiledGame {
    // Both strings stay empty when javac fails; the jars are then still built, with empty class
    // entries.
    std::string game_class;
    std::string helper_class;
};

// The static is filled on the first call and shared by later ones, so a failed compile is reported
// once, in the test that called first; later tests just get the empty bytes.
inline const CompiledGame& compiled_game() {
    static const CompiledGame compiled = [] {
        namespace fs = std::filesystem;
        // The process id keeps test binaries that run side by side out of each other's folder.
        fs::path dir = fs::temp_directory_path() / ("qv-e2e-javac-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        (void)write_file_atomic(dir / "Game.java", kGameSource);
        (void)write_file_atomic(dir / "Helper.java", kHelperSource);
        auto r = run_process("javac", {"-d", (dir / "out").string(), (dir / "Game.java").string(),
                                       (dir / "Helper.java").string()});
        CompiledGame c;
        if (r && r->status.success()) {
            c.game_class = read_file(dir / "out" / "Game.class").value_or("");
            c.helper_class = read_file(dir / "out" / "Helper.class").value_or("");
        } else {
            ADD_FAILURE() << "javac failed: " << (r ? r->err : r.error());
        }
        fs::remove_all(dir);
        return c;
    }();
    return compiled;
}

class GameServer {
public:
    // server is declared before endpoints_, so its origin is known when the lambda runs.
    // main_class changes only the version JSON: the jar still holds Game.class, so another name
    // sends the JVM to a class without a main method or to none at all.
    explicit GameServer(std::string main_class = "Game") : endpoints_([this](Endpoints& e) {
          e.version_manifest_base = server.origin();
          e.asset_objects_base = server.origin() + "/objects";
          e.adoptium_api_base = server.origin() + "/adoptium";
      }) {
        const auto& c = compiled_game();
        client_jar = make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"Game.class", c.game_class}});
        library_jar = make_zip({{"Helper.class", c.helper_class}});
        native_jar = make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                               {"linux/x64/org/lwjgl/liblwjgl.so", "not really a library"}});
        asset = "asset bytes";
        const std::string asset_hash = sha1_hex(asset);
        // The size is the length of asset, 11 characters; both must change together.
        asset_index = R"({"objects":{"minecraft/sounds/a.ogg":{"hash":")" + asset_hash + R"(","size":11}}})";

        server.serve("/jars/client.jar", client_jar);
        server.serve("/libs/helper.jar", library_jar);
        server.serve("/libs/lwjgl-natives.jar", native_jar);
        server.serve("/indexes/e2e.json", asset_index);
        // Objects are addressed by hash: one that starts with ab is served under /objects/ab/
        // followed by the full hash.
        server.serve("/objects/" + asset_hash.substr(0, 2) + "/" + asset_hash, asset);

        // The hashes are taken from the strings filled above, so those must be final here. The
        // windows-only library names a path that is not served, so a Linux launch works only if
        // its os rule drops it. In the same way --demo belongs on the command line only when
        // is_demo_user is set.
        json::Value v = {
            {"id", kVersionId},
            {"type", "release"},
            {"mainClass", main_class},
            {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
            {"downloads", {{"client", {{"sha1", sha1_hex(client_jar)}, {"url", server.url("/jars/client.jar")}}}}},
            {"assetIndex",
             {{"id", "e2e"}, {"sha1", sha1_hex(asset_index)}, {"url", server.url("/indexes/e2e.json")}}},
            {"libraries",
             {{{"name", "org.example:helper:1.0"},
               {"downloads",
                {{"artifact",
                  {{"path", "org/example/helper/1.0/helper-1.0.jar"},
                   {"sha1", sha1_hex(library_jar)},
                   {"url", server.url("/libs/helper.jar")}}}}}},
              {{"name", "org.lwjgl:lwjgl:3.3.1:natives-linux"},
               {"downloads",
                {{"artifact",
                  {{"path", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"},
                   {"sha1", sha1_hex(native_jar)},
                   {"url", server.url("/libs/lwjgl-natives.jar")}}}}}},
              {{"name", "org.example:windows-only:1.0"},
               {"rules", {{{"action", "allow"}, {"os", {{"name", "windows"}}}}}},
               {"downloads",
                {{"artifact",
                  {{"path", "org/example/windows-only/1.0/windows-only-1.0.jar"},
                   {"sha1", "0000000000000000000000000000000000000000"},
                   {"url", server.url("/libs/missing.jar")}}}}}}}},
            {"arguments",
             {{"game",
               {"--username", "${auth_player_name}", "--uuid", "${auth_uuid}", "--accessToken", "${auth_access_token}",
                {{"rules", {{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}}}, {"value", "--demo"}}}},
              {"jvm", {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"}}}},
        };
        // Dumped once: the served text and the text hashed for the manifest must be the same
        // bytes.
        version_json = json::dump_compact(v);
        server.serve("/versions/e2e.json", version_json);
        const std::string manifest = R"({"versions":[{"id":")" + std::string(kVersionId) + R"(","url":")" +
                                     server.url("/versions/e2e.json") + R"(","sha1":")" + sha1_hex(version_json) +
                                     R"("}]})";
        server.serve("/mc/game/version_manifest_v2.json", manifest);
    }

    FakeServer server;
    std::string client_jar, library_jar, native_jar, asset, asset_index, version_json;

private:
    // Declared last, so it is destroyed first and the server outlives the redirected addresses.
    ScopedEndpoints endpoints_;
};

inline StoredAccount e2e_account() {
    StoredAccount a;
    a.id = "0123456789abcdef0123456789abcdef";
    a.username = "Steve";
    a.msa_refresh_token = "msa";
    a.mc_access_token = kToken;
    a.mc_refresh_token = "mc-refresh";
    a.expires_at = 1;  // long expired: the launch uses the token as it is
    return a;
}

}  // namespace qv::test
