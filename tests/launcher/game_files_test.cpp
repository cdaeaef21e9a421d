// A whole version laid out from fake services: where every file lands, what a
// second launch fetches, how broken or tampered files are handled.
#include "launcher/game_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "kit/game_fixture.h"
#include "kit/jar_builder.h"
#include "kit/recording_shell.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "kit/test_ca.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "records/json.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::FakeServer;
using test::GameFixture;

// Compares whole lines, leading spaces included; a line that merely contains the text does not
// count.
bool has_line(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class GameFilesTest : public test::HomeTest {
protected:
    struct Run {
        std::expected<LaidOutGame, std::string> result;
        std::vector<std::string> lines;
        std::vector<test::RecordedEvent> progress;
    };

    // Runs one whole layout in the current home and returns what it produced. Repeated calls
    // within a test work on the same folders, so the second call acts as a second launch. With
    // with_mods false, no mods folder is passed at all.
    Run lay_out(const GameFixture& game, bool with_mods = true, GameFileOptions options = {}) {
        test::RecordingShell shell;
        // An empty error stands in until the layout has run, so no LaidOutGame has to be made up.
        // The sink below fills run.lines, so run must exist before it.
        Run run{std::unexpected(std::string()), {}, {}};
        LaunchLogSink log{shell, run.lines};
        std::optional<fs::path> mods;
        if (with_mods) mods = home().root() / "mods";
        // GoogleTest allows one stdout capture at a time, so it is ended right after the call,
        // with no return in between.
        testing::internal::CaptureStdout();
        run.result = lay_out_game_files(log, folders(), game.version_id(), mods,
                                        [](const fs::path& p) { return p.filename().string().starts_with("fabric"); },
                                        options);
        testing::internal::GetCapturedStdout();
        run.progress = shell.events_named("launch:progress");
        return run;
    }

    // Worked out anew on each call, because the paths depend on the home of the running test.
    GameFolders folders() const { return game_folders(paths::app_data_dir()); }
    fs::path data(const std::string& relative) const { return paths::app_data_dir() / relative; }

    // Checks both directions: expected files must exist with the right bytes, and excluded
    // libraries and libignored.so must be absent. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    void expect_complete_layout(const GameFixture& game) {
        for (const auto& [relative, bytes] : game.expected_files()) {
            auto got = read_file(data(relative));
            ASSERT_TRUE(got) << relative;
            EXPECT_EQ(*got, bytes) << relative;
        }
        for (const auto& [name, bytes] : game.expected_natives())
            EXPECT_EQ(read_file(data("natives/" + game.version_id() + "/" + name)).value_or("<missing>"), bytes) << name;
        for (const auto& excluded : game.excluded_library_paths())
            EXPECT_FALSE(fs::exists(data("libraries/" + excluded))) << excluded;
        EXPECT_FALSE(fs::exists(data("natives/" + game.version_id() + "/libignored.so")));
    }

    // Passes over paths that hold "fabric" or "util/0.9", so a run without a mods folder can be
    // held against the fixture's full list of expected files.
    void expect_complete_layout_without_fabric(const GameFixture& game) {
        for (const auto& [relative, bytes] : game.expected_files()) {
            if (relative.find("fabric") != std::string::npos || relative.find("util/0.9") != std::string::npos) continue;
            EXPECT_EQ(read_file(data(relative)).value_or("<missing>"), bytes) << relative;
        }
    }
};

TEST_F(GameFilesTest, LaysOutAVersionWithItsParentLibrariesNativesAssetsAndFabric) {
    // Locals are destroyed in reverse order, so the endpoint override ends first, then the
    // fixture, and the server they both refer to goes last.
    FakeServer server;
    GameFixture game(server);
    test::ScopedEndpoints ep([&](Endpoints& e) { game.point_endpoints(e); });
    ASSERT_TRUE(create_dirs(home().root() / "mods"));

    auto first = lay_out(game);
    ASSERT_TRUE(first.result) << first.result.error();
    expect_complete_layout(game);
    // Absence on disk is not enough: an excluded library must not even have been requested.
    for (const auto& excluded : game.excluded_library_paths())
        EXPECT_EQ(server.request_count("GET", "/" + excluded), 0u) << excluded;

    const LaidOutGame& g = *first.result;
    EXPECT_EQ(g.version.version.mainClass, GameFixture::kFabricMainClass);
    EXPECT_EQ(g.version.required_java, 21u);
    EXPECT_TRUE(g.version.natives_layout.flat());
    EXPECT_TRUE(g.fabric_active);
    EXPECT_TRUE(g.libraries.lwjgl_natives_on_classpath);
    const fs::path libs = data("libraries");
    // Java takes a class from the first jar that has it, so the list is compared in order. util
    // stands in it once, as 1.1, and the version's own jar comes last.
    EXPECT_EQ(g.libraries.classpath.jars,
              (std::vector<fs::path>{libs / "com/example/util/1.1/util-1.1.jar",
                                     libs / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
                                     libs / "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar",
                                     data("versions/1.21-test/1.21-test.jar")}));
    EXPECT_EQ(g.libraries.classpath.log_lines,
              std::vector<std::string>{"com.example:util: behalte 1.1 , verwerfe 0.9 (util-0.9.jar)"});

    // The counts match the layout: the 4 classpath jars are the ones listed above, and the 3
    // missing entries are the distinct asset objects, none of which is on disk yet.
    for (const char* line : {"  Merged inherited version metadata", "  Java needed: 21", "  Natives layout: flat (workdirs: none)",
                             "  OS='linux': 3 of 4 libraries active", "  [DL] NAT org.lwjgl:lwjgl:3.3.3:natives-linux",
                             "  [DL] NAT(old) com.example:legacy:2.0", "  LWJGL native JARs on classpath (SharedLibraryLoader)",
                             "  + 2 Fabric-Loader-Libraries", "  Loader version: 0.16.10", "  Present: 0", "  Missing: 3",
                             "  Classpath: 4 JARs (exact paths, no wildcards)"})
        EXPECT_TRUE(has_line(first.lines, line)) << line;
    // One object per distinct hash.
    EXPECT_EQ(game.distinct_asset_objects(), 3u);
    // Four names for three objects: two names share a hash, and the shared object is counted once.
    EXPECT_EQ(game.asset_names(), 4u);

    // A second launch fetches nothing but the documents that are never cached.
    server.clear_requests();
    auto second = lay_out(game);
    ASSERT_TRUE(second.result) << second.result.error();
    // The version manifest and the Fabric loader documents may be asked for again; any other path
    // means that a cached file was not used.
    for (const auto& r : server.requests())
        EXPECT_TRUE(r.path == "/mc/game/version_manifest_v2.json" || r.path.starts_with("/v2/versions/loader/"))
            << r.path;
    for (const char* line : {"  Status: cached", "  Status: cache OK", "  [OK] JAR com.example:util:1.1", "  All assets cached"})
        EXPECT_TRUE(has_line(second.lines, line)) << line;
    for (const auto& e : second.progress) EXPECT_EQ(e.payload_json.find("Downloading asset"), std::string::npos);

    // A cached library that no longer matches its SHA-1 is fetched again.
    const std::string util = "libraries/com/example/util/1.1/util-1.1.jar";
    ASSERT_TRUE(write_file_atomic(data(util), "corrupted"));
    server.clear_requests();
    auto third = lay_out(game);
    ASSERT_TRUE(third.result) << third.result.error();
    EXPECT_EQ(server.request_count("GET", game.served_path(util)), 1u);
    EXPECT_EQ(*read_file(data(util)), game.expected_files().at(util));
    EXPECT_TRUE(has_line(third.lines, "  [DL] JAR com.example:util:1.1"));
}

// A power cut between writing an object and renaming it can leave it empty or
// cut short; the next launch sees the size disagree with the index and
// fetches it again. An object of the right size is not touched.
TEST_F(GameFilesTest, ATornOrEmptyAssetObjectIsFetchedAgain) {
    FakeServer server;
    GameFixture game(server);
    test::ScopedEndpoints ep([&](Endpoints& e) { game.point_endpoints(e); });
    auto first = lay_out(game, false);
    ASSERT_TRUE(first.result) << first.result.error();

    std::vector<std::string> objects;
    for (const auto& [relative, bytes] : game.expected_files())
        if (relative.starts_with("assets/objects/")) objects.push_back(relative);
    // The empty and the torn file need two different objects; with fewer, the indexing below would
    // run past the end.
    ASSERT_GE(objects.size(), 2u);
    const std::string& empty = objects[0];
    const std::string& torn = objects[1];
    ASSERT_TRUE(write_file_atomic(data(empty), ""));
    const std::string& whole = game.expected_files().at(torn);
    ASSERT_TRUE(write_file_atomic(data(torn), whole.substr(0, whole.size() / 2)));

    server.clear_requests();
    auto second = lay_out(game, false);
    ASSERT_TRUE(second.result) << second.result.error();
    EXPECT_TRUE(has_line(second.lines, "  Missing: 2"));
    EXPECT_TRUE(has_line(second.lines, "  Present: " + std::to_string(objects.size() - 2)));
    for (const auto& relative : objects) {
        // The repair works per object: one request for each damaged file and none for those that
        // were whole.
        const size_t fetched = relative == empty || relative == torn ? 1u : 0u;
        EXPECT_EQ(server.request_count("GET", game.served_path(relative)), fetched) << relative;
        EXPECT_EQ(read_file(data(relative)).value_or("<missing>"), game.expected_files().at(relative)) << relative;
    }
}

TEST_F(GameFilesTest, ATamperedLibraryFailsTheLaunchAndLeavesNoFile) {
    FakeServer server;
    GameFixture game(server);
    test::ScopedEndpoints ep([&](Endpoints& e) { game.point_endpoints(e); });
    const std::string util = "libraries/com/example/util/1.1/util-1.1.jar";
    // Has to come after the fixture, whose own answer for this path it replaces.
    server.serve(game.served_path(util), "tampered bytes");

    auto run = lay_out(game, false);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "Downloaded file failed its SHA-1 integrity check twice: " + data(util).string());
    // One retry after the first mismatch, then the launch gives up.
    EXPECT_EQ(server.request_count("GET", game.served_path(util)), 2u);
    EXPECT_FALSE(fs::exists(data(util)));
    // The listing must be empty, so a temporary file under another name fails the test too. The
    // iterator throws when the folder is missing, so the library's folder itself is expected to
    // stay.
    for (const auto& e : fs::directory_iterator(data(util).parent_path()))
        ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(GameFilesTest, OverTlsUnderTheServicesOwnNames) {
    // The certificate has to name the hosts that the launcher asks for, since a TLS client
    // compares the requested name with it.
    FakeServer server(test::TestCa::shared().issue(GameFixture::host_names()));
    test::GameFixtureOptions options;
    options.real_host_names = true;
    GameFixture game(server, options);
    test::ScopedEndpoints ep([&](Endpoints& e) { game.point_endpoints(e); });
    ASSERT_TRUE(create_dirs(home().root() / "mods"));

    auto run = lay_out(game);
    ASSERT_TRUE(run.result) << run.result.error();
    expect_complete_layout(game);
    // Every request came with a real host name, never the loopback address.
    for (const auto& r : server.requests()) {
        auto host = r.header("Host").value_or("");
        EXPECT_EQ(host.find("127.0.0.1"), std::string::npos) << r.path;
    }
}

TEST_F(GameFilesTest, ParallelAssetDownloadsKeepTheLogInOrder) {
    FakeServer server;
    test::GameFixtureOptions options;
    options.extra_assets = 60;
    GameFixture game(server, options);
    test::ScopedEndpoints ep([&](Endpoints& e) { game.point_endpoints(e); });
    GameFileOptions parallel;
    parallel.asset_parallelism = 6;

    auto run = lay_out(game, false, parallel);
    ASSERT_TRUE(run.result) << run.result.error();
    expect_complete_layout_without_fabric(game);
    const size_t m = game.distinct_asset_objects();
    // Collects the lines of the form "  [i/m] ", where m is the number of distinct objects. Other
    // bracketed lines, such as "  [DL] ", have no "/m] " and drop out. The i-th collected line
    // must then carry the number i, whichever download finished first.
    std::vector<std::string> numbered;
    for (const auto& l : run.lines)
        if (l.starts_with("  [") && l.find("/" + std::to_string(m) + "] ") != std::string::npos) numbered.push_back(l);
    ASSERT_EQ(numbered.size(), m);
    for (size_t i = 0; i < m; ++i)
        EXPECT_TRUE(numbered[i].starts_with("  [" + std::to_string(i + 1) + "/")) << numbered[i];
    for (const auto& e : game.expected_files()) {
        if (e.first.starts_with("assets/objects/")) {
            EXPECT_EQ(server.request_count("GET", game.served_path(e.first)), 1u) << e.first;
        }
    }
}

// Thousands of small objects: the log keeps a line per object, the
// progress bar gets what it can show, in order, never going back.
TEST_F(GameFilesTest, ManyAssetsLogEveryObjectButThinTheirProgress) {
    FakeServer server;
    test::GameFixtureOptions options;
    options.extra_assets = 400;
    GameFixture game(server, options);
    test::ScopedEndpoints ep([&](Endpoints& e) { game.point_endpoints(e); });

    // Times the whole layout, which takes at least as long as its asset step, so the bound built
    // from it below is not too tight.
    const auto t0 = std::chrono::steady_clock::now();
    auto run = lay_out(game, false);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(run.result) << run.result.error();
    expect_complete_layout_without_fabric(game);
    const size_t m = game.distinct_asset_objects();
    size_t numbered = 0;
    for (const auto& l : run.lines)
        numbered += l.starts_with("  [") && l.find("/" + std::to_string(m) + "] ") != std::string::npos;
    EXPECT_EQ(numbered, m);

    std::vector<double> values;
    size_t asset_events = 0;
    for (const auto& e : run.progress) {
        auto payload = json::parse(e.payload_json);
        ASSERT_TRUE(payload);
        // Stored before the asset events are singled out, so the order check below covers the
        // progress of the other steps too.
        values.push_back((*payload)["progress"].get<double>());
        if (!(*payload)["message"].get<std::string>().starts_with("Downloading asset: ")) continue;
        if (asset_events++ == 0) {
            // The first asset event stands at the start of the asset span. It is compared as float
            // because 0.55f widened to double is not exactly 0.55.
            EXPECT_FLOAT_EQ(static_cast<float>(values.back()), 0.55f);
        }
    }
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // At most one per percent of the asset span (0.55 to 0.91) and one per
    // 50 ms of the layout's time.
    const size_t bound = 37 + static_cast<size_t>(elapsed / kAssetProgressInterval) + 1;
    EXPECT_GE(asset_events, 1u);
    EXPECT_LE(asset_events, bound);
    EXPECT_LT(asset_events, m);
}

TEST(AssetProgressThrottle, OneValuePerPercentUnlessTheLastIsFiftyMillisecondsOld) {
    using std::chrono::milliseconds;
    // An hour past the clock's epoch, so the first case is far from a default-constructed time
    // point.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    struct Case {
        float value;
        milliseconds at;
        bool due;
    };
    // One throttle sees the cases in order, so each answer depends on the last value sent, not the
    // last one asked about. 0.559 at 100 ms goes out because the last one sent was at 0 ms; 0.5595
    // at 110 ms waits, being only 10 ms later and still in percent 55; 0.561 starts percent 56 and
    // goes out 1 ms after that.
    const Case cases[] = {
        {0.550f, milliseconds(0), true},     // the first always goes out
        {0.553f, milliseconds(1), false},    // same percent, soon after
        {0.559f, milliseconds(49), false},
        {0.559f, milliseconds(100), true},   // same percent, but 50 ms since the last one sent
        {0.5595f, milliseconds(110), false},
        {0.561f, milliseconds(111), true},   // a new percent
        {0.575f, milliseconds(112), true},   // a percent skipped
        {0.905f, milliseconds(113), true},
    };
    AssetProgressThrottle throttle;
    for (const auto& c : cases) EXPECT_EQ(throttle.due(c.value, t0 + c.at), c.due) << c.value << " at " << c.at.count();
}

TEST_F(GameFilesTest, AssetHashesMustBeFortyLowerCaseHexDigits) {
    test::RecordingShell shell;
    std::vector<std::string> lines;
    LaunchLogSink log{shell, lines};
    // The first is too short, the second holds path steps that would lead out of the assets folder
    // if used as a file name, and the third has the right length of 40 but upper-case letters.
    for (const char* hash : {"a", "../../../../etc/passwd", "ABCDEF0123456789ABCDEF0123456789ABCDEF01"}) {
        AssetIndexData index;
        // A valid entry beside the bad one: a single bad hash refuses the whole index, so nothing
        // is fetched for the good one either.
        index.objects["good"] = {std::string(40, 'a')};
        index.objects["x/bad"] = {hash};
        testing::internal::CaptureStdout();
        auto r = launch_step_assets(log, folders(), index);
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Invalid asset hash in Mojang index: '") + hash + "'");
    }
    EXPECT_TRUE(lines.empty());  // refused before anything was counted
    EXPECT_FALSE(fs::exists(data("assets")));
    // The name shown is the part after the last slash, or the whole name when it has none.
    EXPECT_EQ(asset_display_name("minecraft/sounds/a.ogg"), "a.ogg");
    EXPECT_EQ(asset_display_name("plain"), "plain");
}

}  // namespace
}  // namespace qv
