/*
 * Checks how Fabric is resolved for a game launch, with a local fake server in place of the
 * metadata service and library host, and a temporary home for the files. A test registers replies,
 * calls the fixture's resolve(), and then looks at the result, the log lines, the jars on disk and
 * the requests the server saw. The steps within a test share that server, home and log, so later
 * steps build on replies and files left by earlier ones, and their order matters.
 */
#include "fabric/fabric.h"

#include <gtest/gtest.h>

#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "platform/digest.h"
#include "platform/store_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;
using test::FakeServer;

class FabricTest : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        // The override is built here rather than with the members so that it comes after the base
        // set-up; TearDown() drops it before the base tears down, in reverse order.
        endpoints_.emplace([&](Endpoints& e) { e.fabric_meta_base = server.origin(); });
    }
    void TearDown() override {
        endpoints_.reset();
        HomeTest::TearDown();
    }

    // Runs one resolution with the fixture's shell, log and folders. Standard output is captured
    // and thrown away, so what the call prints stays out of the test report. The predicate stands
    // in for real mod detection: a file counts as a Fabric mod when its name contains "fabric" in
    // lower case. An empty stored_profile means that no kept profile is offered.
    std::expected<FabricLaunch, std::string> resolve(const std::string& mc, const fs::path& stored_profile = {}) {
        testing::internal::CaptureStdout();
        auto r = resolve_fabric_for_launch(
            shell, lines, mc, mods(), libs(),
            [](const fs::path& p) { return p.filename().string().find("fabric") != std::string::npos; },
            stored_profile);
        testing::internal::GetCapturedStdout();
        return r;
    }
    fs::path mods() const { return home().root() / "mods"; }
    fs::path libs() const { return home().root() / "libraries"; }

    FakeServer server;
    test::RecordingShell shell;
    // Grows across calls to resolve(); a test that checks positions or the last line after an
    // earlier call clears it first.
    std::vector<std::string> lines;
    std::optional<test::ScopedEndpoints> endpoints_;
};

TEST(FabricUrls, GameVersionsArePercentEncoded) {
    // Letters, digits and the marks - . _ ~ pass unchanged, while a space becomes %20 and not a
    // plus sign, which would stay a literal plus in a URL path.
    EXPECT_EQ(percent_encode("1.21 Pre-Release 1~_."), "1.21%20Pre-Release%201~_.");
    // Encoding works on bytes: "ä" is C3 A4 in UTF-8 and gives two escapes. The slash is escaped
    // too, so a version name cannot add a path segment.
    EXPECT_EQ(percent_encode("ä/?"), "%C3%A4%2F%3F");
}

TEST_F(FabricTest, NoLoaderMeansALaunchWithoutFabricAndSkippedFabricMods) {
    server.respond("GET", "/v2/versions/loader/1.0", FakeResponse::json("[]"));
    ASSERT_TRUE(create_dirs(mods()));
    // The predicate accepts three of these names, but the log expected below lists just
    // fabric-api.jar: the upper-case .JAR and the .txt file are not treated as mods.
    for (const char* f : {"fabric-api.jar", "sodium-fabric.JAR", "forge-mod.jar", "fabric-notes.txt"})
        ASSERT_TRUE(write_file_atomic(mods() / f, "x"));
    EXPECT_FALSE(check_fabric_available("1.0"));
    auto r = resolve("1.0");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->active);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "", "─── [Fabric] Loader ──────────────────────",
                         "  Fabric is not available for Minecraft 1.0 — launching without Fabric loader.",
                         "  Fabric mods will be skipped; other mods (e.g. Forge) may still run if the version supports them.",
                         "  Skipped Fabric mod: fabric-api.jar"}));
    EXPECT_TRUE(fs::exists(mods() / "fabric-api.jar"));  // nothing moved
    // No reply is registered for this version, so an unsuccessful answer counts as not available,
    // just like the empty list above.
    EXPECT_FALSE(check_fabric_available("not served"));
}

TEST_F(FabricTest, FailuresOnceFabricIsAvailable) {
    // Neither entry is stable, so the choice falls back to list order and takes 0.2.
    const std::string list = R"([{"loader":{"version":"0.2","stable":false}},{"loader":{"version":"0.1","stable":false}}])";
    server.respond("GET", "/v2/versions/loader/1.21%20x", FakeResponse::json(list));
    auto r = resolve("1.21 x");  // no profile served: the first, unstable entry was picked
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Fabric profile: Fabric-Profil HTTP 404 Not Found");
    // A count of one shows that 0.2 was the loader asked for, and that the 404 was not tried
    // again.
    EXPECT_EQ(server.request_count("GET", "/v2/versions/loader/1.21%20x/0.2/profile/json"), 1u);

    server.respond("GET", "/v2/versions/loader/1.21%20x/0.2/profile/json", FakeResponse::json(R"({"libraries":[]})"));
    // The body is valid JSON of 16 characters, and the missing field is reported where the object
    // closes, hence column 16.
    EXPECT_EQ(resolve("1.21 x").error(),
              "Fabric profile: Ungültiges Fabric-Profil: missing field `mainClass` at line 1 column 16");

    // A library whose bytes do not match the profile's SHA-1 is not accepted.
    server.serve("/maven/g/a/1/a-1.jar", "tampered");
    // The coordinate g:a:1 maps to g/a/1/a-1.jar. The base URL ends in three slashes, yet the jar
    // is served under /maven/ with one, so trailing slashes must be trimmed before the path is
    // joined.
    server.respond("GET", "/v2/versions/loader/1.21%20x/0.2/profile/json",
                   FakeResponse::json(R"({"mainClass":"K","libraries":[{"name":"g:a:1","url":")" + server.url("/maven///") +
                                      R"(","sha1":")" + sha1_hex("genuine") + R"("}]})"));
    auto tampered = resolve("1.21 x");
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(), "Fabric libraries: Downloaded file failed its SHA-1 integrity check twice: " +
                                    (libs() / "g/a/1/a-1.jar").string());
    EXPECT_FALSE(fs::exists(libs() / "g/a/1/a-1.jar"));
}

TEST_F(FabricTest, LibrariesWithoutDigestAreReusedUnlessEmpty) {
    server.respond("GET", "/v2/versions/loader/1.20", FakeResponse::json(R"([{"loader":{"version":"0.1","stable":true}}])"));
    // Without a digest, an existing jar can be judged by its size alone. The bases "/m/" and "/m"
    // must both lead to the same folder, and "nocoordinate", which has no colons to split at, is
    // dropped, leaving two libraries.
    server.respond("GET", "/v2/versions/loader/1.20/0.1/profile/json",
                   FakeResponse::json(R"({"mainClass":"K","libraries":[{"name":"g:a:1","url":")" + server.url("/m/") +
                                      R"("},{"name":"g:b:2","url":")" + server.url("/m") + R"("},{"name":"nocoordinate","url":"x"}]})"));
    server.serve("/m/g/a/1/a-1.jar", "a");
    server.serve("/m/g/b/2/b-2.jar", "b");
    ASSERT_TRUE(create_dirs(libs() / "g/a/1"));
    ASSERT_TRUE(write_file_atomic(libs() / "g/a/1/a-1.jar", "kept as it is"));
    ASSERT_TRUE(create_dirs(libs() / "g/b/2"));
    ASSERT_TRUE(write_file_atomic(libs() / "g/b/2/b-2.jar", ""));

    auto r = resolve("1.20");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->active);
    EXPECT_EQ(r->main_class, "K");
    ASSERT_EQ(r->libraries.size(), 2u);
    // Index 1 is g:b:2, so the result keeps the order of the profile.
    EXPECT_EQ(r->libraries[1].second, libs() / "g/b/2/b-2.jar");
    EXPECT_EQ(*read_file(libs() / "g/a/1/a-1.jar"), "kept as it is");
    EXPECT_EQ(*read_file(libs() / "g/b/2/b-2.jar"), "b");
    // Zero requests prove that the jar was left alone, not fetched and then discarded.
    EXPECT_EQ(server.request_count("GET", "/m/g/a/1/a-1.jar"), 0u);
    // The test never creates this folder, so resolving has to.
    EXPECT_TRUE(fs::is_directory(mods()));
    auto progress = shell.events_named("launch:progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].payload_json, R"({"message":"Resolving Fabric Loader...","progress":0.045})");
}

// The last profile read is kept; while the metadata service gives no reply
// at all it starts the loader with the libraries it names (checked as
// always). An answer from the service, or no kept profile, is as before.
TEST_F(FabricTest, TheKeptProfileStartsTheLoaderWhileTheServiceCannotBeReached) {
    const std::string profile = R"({"mainClass":"net.fabric.Knot","libraries":[{"name":"g:a:1","url":")" +
                                server.url("/m") + R"(","sha1":")" + sha1_hex("loader") + R"("}]})";
    server.respond("GET", "/v2/versions/loader/1.21", FakeResponse::json(R"([{"loader":{"version":"0.1","stable":true}}])"));
    server.respond("GET", "/v2/versions/loader/1.21/0.1/profile/json", FakeResponse::json(profile));
    server.serve("/m/g/a/1/a-1.jar", "loader");
    const fs::path kept = home().root() / "fabric-profile.json";
    // This online run prepares the offline part: it writes the kept profile and puts the matching
    // jar into the libraries folder.
    ASSERT_TRUE(resolve("1.21", kept));
    EXPECT_EQ(*read_file(kept), profile);

    const std::vector<std::string> fabric_mod = {"  Skipped Fabric mod: fabric-api.jar"};
    ASSERT_TRUE(create_dirs(mods()));
    ASSERT_TRUE(write_file_atomic(mods() / "fabric-api.jar", "x"));
    // Unreachable: the kept profile, its library checked (a changed jar is
    // fetched again, here from a host that no longer has it).
    {
        // Nothing is expected to listen on port 1, so the connection itself fails and no HTTP
        // status arrives. Only the metadata address moves; the library URL inside the kept profile
        // still points at the fake server.
        test::ScopedEndpoints away([](Endpoints& e) { e.fabric_meta_base = "http://127.0.0.1:1"; });
        lines.clear();
        auto r = resolve("1.21", kept);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->active);
        EXPECT_EQ(r->main_class, "net.fabric.Knot");
        ASSERT_EQ(r->libraries.size(), 1u);
        EXPECT_EQ(r->libraries[0].second, libs() / "g/a/1/a-1.jar");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "  Fabric Meta unreachable: using the stored loader profile"),
                  lines.end());

        server.respond("GET", "/m/g/a/1/a-1.jar", FakeResponse::text("gone", 404));
        // The new content is not empty, so a library without a digest would be reused here. The
        // profile's SHA-1 makes the bytes decide, which forces a download that then fails.
        ASSERT_TRUE(write_file_atomic(libs() / "g/a/1/a-1.jar", "changed"));
        auto changed = resolve("1.21", kept);
        ASSERT_FALSE(changed);
        EXPECT_TRUE(changed.error().starts_with("Fabric libraries: Download failed after 3 attempts")) << changed.error();

        // The availability answer agrees with the launch: the kept profile
        // counts, a missing or unreadable one does not.
        EXPECT_TRUE(check_fabric_available("1.21", kept));
        EXPECT_FALSE(check_fabric_available("1.21"));
        EXPECT_FALSE(check_fabric_available("1.21", home().root() / "none.json"));
        // Half of the text ends inside the JSON object, so it cannot be parsed.
        ASSERT_TRUE(write_file_atomic(home().root() / "cut.json", profile.substr(0, profile.size() / 2)));
        EXPECT_FALSE(check_fabric_available("1.21", home().root() / "cut.json"));

        // No kept profile: without Fabric, as before.
        lines.clear();
        auto none = resolve("1.21", home().root() / "none.json");
        ASSERT_TRUE(none) << none.error();
        EXPECT_FALSE(none->active);
        EXPECT_EQ(lines.back(), fabric_mod.back());
    }
}

// The service answers, with an error or a list that is no list: the kept
// profile is not used (Fabric is not available, as before).
TEST_F(FabricTest, AnAnswerFromTheServiceNeverFallsBackToTheKeptProfile) {
    const fs::path kept = home().root() / "fabric-profile.json";
    // This profile is complete and needs no downloads, so falling back to it would give an active
    // launch. That makes the inactive result below proof that it was not used.
    ASSERT_TRUE(write_file_atomic(kept, R"({"mainClass":"net.fabric.Knot","libraries":[]})"));
    for (const FakeResponse& answer : {FakeResponse::text("down", 503), FakeResponse::text("<html>")}) {
        server.respond("GET", "/v2/versions/loader/1.21", answer);
        lines.clear();
        auto r = resolve("1.21", kept);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->active);
        // Index 2 follows the blank line and the section heading. It holds only because the log
        // was cleared for this round.
        EXPECT_EQ(lines.at(2), "  Fabric is not available for Minecraft 1.21 — launching without Fabric loader.");
        EXPECT_FALSE(check_fabric_available("1.21", kept));
    }
}

}  // namespace
}  // namespace qv
