/*
 * Drives install_mod_files and verify_mod_files through the dispatcher with JSON arguments,
 * against a local HTTPS file server and a pack folder below the game directory's quorvane-mods. An
 * install settles each listed file as installed, cached or failed, removes .jar files that are
 * neither listed nor kept, and reports through its reply and through mods:progress and mods:log
 * events. The tests compare these with the folder's listing, so a stray part file or a wrong prune
 * shows up.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/scoped_endpoints.h"
#include "kit/stale_parts.h"
#include "kit/temp_home.h"
#include "kit/test_ca.h"
#include "mods/mod_install.h"
#include "net/download.h"
#include "platform/digest.h"
#include "platform/store_file.h"
#include "settings/instances.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::FakeServer;

std::string sha512_hex(std::string_view bytes) {
    HashStream h(HashKind::Sha512);
    h.update(bytes);
    return h.hex_digest();
}

class ModInstall : public test::HomeTest {
protected:
    void SetUp() override {
        test::HomeTest::SetUp();
        endpoints_.emplace([&](Endpoints& e) {
            e.ca_file = test::TestCa::shared().cert_file().string();
            e.resolve = {cdn.resolve_entry("cdn.mods.example")};
        });
        folder = active_game_dir() / "quorvane-mods" / "pack-1-21";
        for (auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"a.jar", "alpha bytes"}, {"b.jar", "bravo bytes"}, {"c.jar", "charlie bytes"}})
            cdn.serve("/data/" + name, bytes);
    }
    void TearDown() override {
        endpoints_.reset();
        test::HomeTest::TearDown();
    }

    std::string url(const std::string& name) const { return cdn.origin_for("cdn.mods.example") + "/data/" + name; }
    // extra is raw JSON placed before the closing brace, so it must begin with a comma; without it
    // the entry carries no hash.
    std::string spec(const std::string& name, const std::string& extra = "") const {
        return R"({"url":")" + url(name) + R"(","filename":")" + name + "\"" + extra + "}";
    }

    CommandReply run(std::string name, const std::string& args) { return test::run_command(app, std::move(name), args); }
    // more is raw JSON placed after the files array and likewise starts with a comma.
    CommandReply install(const std::string& files, const std::string& more = "") {
        return run("install_mod_files",
                   R"({"folder":)" + json::to_compact(folder.string()) + R"(,"files":[)" + files + "]" + more + "}");
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted by byte value; capitals
        // therefore come first, as UPPER.JAR before a.jar.
        std::sort(names.begin(), names.end());
        return names;
    }
    // An ASSERT that fails here leaves only this helper; the calling test goes on with the failure
    // recorded.
    void put(const std::string& name, const std::string& bytes = "x") {
        ASSERT_TRUE(create_dirs(folder));
        ASSERT_TRUE(write_file_atomic(folder / name, bytes));
    }

    FakeServer cdn{test::TestCa::shared().issue({"cdn.mods.example"})};
    // Optional because the override starts in SetUp, after the base set-up, and has to end in
    // TearDown before the base one.
    std::optional<test::ScopedEndpoints> endpoints_;
    // Declared before app, which is built from it.
    test::RecordingShell shell;
    AppContext app{shell};
    fs::path folder;
};

TEST_F(ModInstall, InstallsPrunesAndSkipsWhatIsCurrent) {
    put("stale.jar");
    put("notes.txt");
    put("UPPER.JAR");
    // Of the four files put here only stale.jar may go: notes.txt is no jar, UPPER.JAR shows that
    // the prune takes .jar in lower case only, and preserveKevoui protects this one.
    put("kevoui-1.2.jar");
    const std::string a = spec("a.jar", R"(,"sha512":")" + sha512_hex("alpha bytes") + "\"");
    const std::string b = spec("b.jar", R"(,"sha1":")" + sha1_hex("bravo bytes") + R"(","slug":"b")");
    auto r = install(a + "," + b, R"(,"preserveKevoui":true)");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, R"({"installed":["a.jar","b.jar"],"cached":[],"removed":["stale.jar"],"failed":[]})");
    EXPECT_EQ(listing(), (std::vector<std::string>{"UPPER.JAR", "a.jar", "b.jar", "kevoui-1.2.jar", "notes.txt"}));
    EXPECT_EQ(*read_file(folder / "a.jar"), "alpha bytes");
    EXPECT_EQ(cdn.requests_to("GET", "/data/a.jar")[0].header("User-Agent"), "Quorvane/1.0");

    const auto progress = shell.events_named("mods:progress");
    // Progress is the file's index over the count: 0/2, then 1/2, then a closing event at 1.0, so
    // two files give three events.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].payload_json, R"({"message":"Downloading a.jar","progress":0.0})");
    EXPECT_EQ(progress[1].payload_json, R"({"message":"Downloading b.jar","progress":0.5})");
    EXPECT_EQ(progress[2].payload_json, R"({"message":"Done","progress":1.0})");
    const auto logs = shell.events_named("mods:log");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].payload_json, R"("[OK] a.jar")");

    // Again: nothing to fetch; only "Done" is reported.
    shell.clear();
    const size_t requests = cdn.request_count();
    // Without preserveKevoui the same list now removes the kevoui jar.
    EXPECT_EQ(*install(a + "," + b), R"({"installed":[],"cached":["a.jar","b.jar"],"removed":["kevoui-1.2.jar"],"failed":[]})");
    EXPECT_EQ(cdn.request_count(), requests);
    // The expected list has a single name, so this also shows that neither cached files nor the
    // removal write a mods:log line.
    EXPECT_EQ(shell.event_names(), std::vector<std::string>{"mods:progress"});

    // A changed list prunes exactly the jars no longer listed or kept; an
    // empty file without a hash is fetched again.
    put("mine.jar");
    put("c.jar", "");
    EXPECT_EQ(*install(spec("c.jar") + "," + a, R"(,"keep":["mine.jar"])"),
              R"({"installed":["c.jar"],"cached":["a.jar"],"removed":["b.jar"],"failed":[]})");
    EXPECT_EQ(listing(), (std::vector<std::string>{"UPPER.JAR", "a.jar", "c.jar", "mine.jar", "notes.txt"}));
}

// A download killed half-way leaves its part file; the next install into the
// folder removes it, but never one a running download still writes.
TEST_F(ModInstall, PartFilesOfKilledDownloadsGoWithTheNextInstall) {
    put("a.jar.part-4000001-0", "half");
    test::backdate(folder / "a.jar.part-4000001-0");
    put(".kevoui-1.0.jar.part-4000001-1717171717171", "half");
    test::backdate(folder / ".kevoui-1.0.jar.part-4000001-1717171717171");
    put("b.jar.part-4000002-0", "being written");
    // The three part files are backdated alike, so the lock taken next is what sets this one
    // apart.
    test::backdate(folder / "b.jar.part-4000002-0");
    // Lives to the end of the test, so the lock covers the whole install.
    test::LockHolder running(folder / "b.jar.part-4000002-0");
    ASSERT_TRUE(running.holding());

    auto r = install(spec("a.jar"));
    ASSERT_TRUE(r) << r.error();
    // Part files that were swept away are not named in removed, which lists pruned jars.
    EXPECT_EQ(*r, R"({"installed":["a.jar"],"cached":[],"removed":[],"failed":[]})");
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.jar", "b.jar.part-4000002-0"}));
}

TEST_F(ModInstall, WrongHashOrBadNameFailsThatFileOnly) {
    put("b.jar", "old b");
    // Both wrong hashes have the right length, 40 hex digits for SHA-1 and 128 for SHA-512, so the
    // entries fail on the comparison and not on the form of the hash.
    const std::string bad = spec("b.jar", R"(,"sha1":")" + std::string(40, '0') + "\"");
    const std::string bad512 = spec("c.jar", R"(,"sha512":")" + std::string(128, 'f') + "\"");
    // The address is good and would serve a.jar; the file name alone, which climbs out of the
    // folder, makes this entry fail.
    const std::string escape = R"({"url":")" + url("a.jar") + R"(","filename":"../a.jar"})";
    // The good file comes last to show that three failures before it do not stop the run.
    auto r = install(bad + "," + bad512 + "," + escape + "," + spec("a.jar"));
    ASSERT_TRUE(r) << r.error();
    const auto reply = json::Value::parse(*r);
    EXPECT_EQ(reply["installed"], json::Value::parse(R"(["a.jar"])"));
    EXPECT_EQ(reply["failed"], json::Value::parse(R"(["b.jar","c.jar","../a.jar"])"));
    // No part files and no wrong bytes under any name; the old b.jar stays.
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.jar", "b.jar"}));
    EXPECT_EQ(*read_file(folder / "b.jar"), "old b");
    // This is where ../a.jar would have landed.
    EXPECT_FALSE(path_exists(folder.parent_path() / "a.jar"));
    const auto logs = shell.events_named("mods:log");
    // Three errors in the order of the request, then the [OK] line for a.jar.
    ASSERT_EQ(logs.size(), 4u);
    EXPECT_TRUE(logs[0].payload_json.starts_with(R"("[ERROR] b.jar: Downloaded file failed its SHA-1 integrity check twice: )"))
        << logs[0].payload_json;
    EXPECT_TRUE(logs[1].payload_json.starts_with(R"("[ERROR] c.jar: Downloaded file failed its SHA-512)"));
    EXPECT_TRUE(logs[2].payload_json.starts_with(R"("[ERROR] ../a.jar: )"));
    // The reply gives each failed file the reason its log line has.
    ASSERT_EQ(reply["errors"].size(), 3u) << *r;
    // The failed list and the log share the request's order, so index i names the same file in
    // both.
    for (size_t i = 0; i < 3; ++i) {
        const std::string name = reply["failed"][i];
        EXPECT_EQ(json::Value::parse(logs[i].payload_json), "[ERROR] " + name + ": " + reply["errors"][name].get<std::string>());
    }
    // Done at 1.0 means that the run has ended, not that it succeeded.
    EXPECT_EQ(shell.events_named("mods:progress").back().payload_json, R"({"message":"Done","progress":1.0})");
}

// A file host that answers with an error status or cannot be reached: the
// reply says why for each file, in the downloader's words (the page reads the
// service's reason out of them), and nothing is said of the files that came.
TEST_F(ModInstall, EachFailedFileSaysWhyInTheReply) {
    // The route answers each attempt alike, so the retries run out on the same 503.
    cdn.route("GET", "/data/busy.jar", [](const test::FakeRequest&) { return test::FakeResponse::text("busy", 503); });
    // Port 1 on the loopback address normally has no listener, so the connection fails without
    // leaving the machine.
    const std::string unreachable = R"({"url":"https://127.0.0.1:1/data/gone.jar","filename":"gone.jar"})";
    auto r = install(spec("a.jar") + "," + spec("busy.jar") + "," + unreachable);
    ASSERT_TRUE(r) << r.error();
    const auto reply = json::Value::parse(*r);
    EXPECT_EQ(reply["failed"], json::Value::parse(R"(["busy.jar","gone.jar"])"));
    const std::string busy = reply["errors"]["busy.jar"], gone = reply["errors"]["gone.jar"];
    const std::string attempts = "Download failed after " + std::to_string(kDownloadAttempts) + " attempts (";
    // The message names the final path, not a part file, and the expected attempt count follows
    // the constant.
    EXPECT_EQ(busy, attempts + (folder / "busy.jar").string() + "): HTTP 503 Service Unavailable for " + url("busy.jar"));
    // Only the start is compared, since the tail is the network layer's own wording and may vary.
    EXPECT_TRUE(gone.starts_with(attempts + (folder / "gone.jar").string() +
                                 "): Network error: The request to https://127.0.0.1:1/data/gone.jar failed: "))
        << gone;
    EXPECT_EQ(reply["errors"].size(), 2u);

    // A run where everything came says nothing of errors.
    auto fine = install(spec("a.jar"));
    ASSERT_TRUE(fine) << fine.error();
    // The key is left out altogether, not sent as an empty object.
    EXPECT_FALSE(json::Value::parse(*fine).contains("errors")) << *fine;
}

TEST_F(ModInstall, RefusesFoldersOutsideQuorvaneMods) {
    const fs::path outside = home().root() / "elsewhere";
    ASSERT_TRUE(create_dirs(outside));
    // Bait: the installs below pass an empty file list, so one that accepted this folder would
    // prune keep-me.jar as unlisted.
    ASSERT_TRUE(write_file_atomic(outside / "keep-me.jar", "x"));
    ASSERT_TRUE(create_dirs(active_game_dir() / "quorvane-mods"));
    fs::create_directory_symlink(outside, active_game_dir() / "quorvane-mods" / "link");

    // In order: a folder elsewhere, quorvane-mods itself, a link that leads out, a path below that
    // link, a climb through "..", and a relative path. Links and dots have to be resolved first,
    // since the link and ".." paths begin with the allowed root when read as plain text.
    const std::vector<std::string> refused{
        outside.string(),
        (active_game_dir() / "quorvane-mods").string(),
        (active_game_dir() / "quorvane-mods" / "link").string(),
        (active_game_dir() / "quorvane-mods" / "link" / "deeper").string(),
        (active_game_dir() / "quorvane-mods" / ".." / ".." / "elsewhere").string(),
        "quorvane-mods/pack",
    };
    for (const auto& f : refused) {
        auto r = run("install_mod_files", R"({"folder":)" + json::to_compact(f) + R"(,"files":[]})");
        ASSERT_FALSE(r) << f;
        EXPECT_TRUE(r.error().starts_with("The mods folder must lie inside")) << r.error();
        auto s = run("sync_local_mods", R"({"modpackId":"default-custom","folder":)" + json::to_compact(f) +
                                            R"(,"filenames":[]})");
        EXPECT_FALSE(s) << f;
    }
    EXPECT_TRUE(path_exists(outside / "keep-me.jar"));
    // link/deeper would have appeared here, so the check must come before the folder is created.
    EXPECT_FALSE(path_exists(outside / "deeper"));
    EXPECT_EQ(shell.count("mods:progress"), 0u);

    // Any listed game directory counts, not only the active one.
    const fs::path other = home().root() / "games" / "second";
    ASSERT_TRUE(add_game_instance("Second", other.string()));
    // The pack folder has not been created beforehand; lying below a listed game directory is
    // enough.
    EXPECT_TRUE(prepare_install_folder(other / "quorvane-mods" / "p-1-20"));
}

TEST_F(ModInstall, VerifyNamesWhatIsMissingOrWrong) {
    put("a.jar", "alpha bytes");
    put("empty.jar", "");
    put("kept.jar");
    // a.jar appears twice, first with its true hash and then with a wrong one. Each entry is
    // judged by itself, so the second one puts it in the answer.
    const std::string args = R"({"folder":)" + json::to_compact(folder.string()) + R"(,"files":[)" +
                             spec("a.jar", R"(,"sha1":")" + sha1_hex("alpha bytes") + "\"") + "," +
                             spec("empty.jar") + "," + spec("b.jar") + "," +
                             spec("a.jar", R"(,"sha1":")" + sha1_hex("other") + "\"") + R"(],"keep":["kept.jar","gone.jar","kept.jar"]})";
    // Bad files come in the order of the request, then missing keep names. An empty file without a
    // hash counts as bad; kept.jar is there, so its repeat adds nothing.
    EXPECT_EQ(*run("verify_mod_files", args), R"(["empty.jar","b.jar","a.jar","gone.jar"])");
    // Verifying does not apply the folder rule of the install: an outside folder with nothing
    // listed gives an empty answer, not an error.
    EXPECT_EQ(*run("verify_mod_files", R"({"folder":"/nowhere","files":[]})"), "[]");
    EXPECT_EQ(run("verify_mod_files", R"({"folder":"/nowhere","files":{}})").error(),
              "invalid args `files` for command `verify_mod_files`: invalid type: map, expected a sequence");
    // The name is matched without regard to case, but .jar has to end it.
    EXPECT_TRUE(is_kevoui_jar_name("KevoUI-2.JAR"));
    EXPECT_FALSE(is_kevoui_jar_name("kevoui.jar.disabled"));
}

}  // namespace
}  // namespace qv
