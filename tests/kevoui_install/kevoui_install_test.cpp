// The interface mod against a fake of the maker's web site, served under its
// real host names over HTTPS (the endpoints' `resolve`): the version list with
// its cache, and ensure_kevoui_external end to end through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <thread>

#include "app/dispatcher.h"
#include "kevoui_install/kevoui_install.h"
#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/scoped_endpoints.h"
#include "kit/stale_parts.h"
#include "kit/temp_home.h"
#include "kit/test_ca.h"
#include "platform/paths.h"
#include "platform/digest.h"
#include "platform/store_file.h"
#include "settings/instances.h"

namespace qv {
namespace {

using test::FakeResponse;
using test::FakeServer;

// By default the version list is asked of the www name, while the specs below fetch their jars
// from the bare one. The URL rules accept both.
constexpr const char* kWww = "www.quorvane.example";
constexpr const char* kBare = "quorvane.example";

// Runs the commands through the dispatcher against the fake site, with the events they emit caught
// by a recording shell.
class KevoUiSite : public test::HomeTest {
protected:
    // The cached version list is not part of the fixture, so it is dropped before and after each
    // test; a list left over from one test would otherwise answer the next without a request.
    void SetUp() override {
        test::HomeTest::SetUp();
        reset_kevoui_manifest_cache_for_tests();
        endpoints_.emplace([&](Endpoints& e) {
            e.ca_file = test::TestCa::shared().cert_file().string();
            // Both host names lead to the fake site, so the code under test can use the real names
            // in its URLs and still pass its own host check.
            e.resolve = {site.resolve_entry(kWww), site.resolve_entry(kBare)};
            e.website_base = site.origin_for(kWww);
        });
    }
    void TearDown() override {
        endpoints_.reset();
        reset_kevoui_manifest_cache_for_tests();
        test::HomeTest::TearDown();
    }

    CommandReply run(std::string name, const std::string& args) { return test::run_command(app, std::move(name), args); }

    FakeServer site{test::TestCa::shared().issue({kWww, kBare})};
    std::optional<test::ScopedEndpoints> endpoints_;
    test::RecordingShell shell;
    // Declared after the shell it is built on, since members are constructed in the order of
    // declaration.
    AppContext app{shell};
};

// ---------------------------------------------------------------- version list

TEST_F(KevoUiSite, UrlRules) {
    const std::string port = ":" + std::to_string(site.port());
    // The host has to match as a whole, so an allowed name used as the front of a longer one is
    // refused. The path must lie below /kevoui/, in exactly that case: the bare /kevoui is not
    // enough, and dot segments are caught both plain and percent-encoded.
    for (auto [url, error] : std::vector<std::pair<std::string, std::string>>{
             {"not a url", "Invalid KevoUI URL"},
             {"http://www.quorvane.example/kevoui/versions/", "KevoUI URL must be HTTPS"},
             {"https://evil.example/kevoui/versions/", "KevoUI URL host is not allowed"},
             {"https://www.quorvane.example.evil.example/kevoui/x", "KevoUI URL host is not allowed"},
             {"https://127.0.0.1/kevoui/versions/", "KevoUI URL host is not allowed"},
             {"https://quorvane.example/kevoui", "KevoUI versions URL path is not allowed"},
             {"https://quorvane.example/kevoui/../admin", "KevoUI versions URL path is not allowed"},
             {"https://quorvane.example/kevoui/%2E%2e/admin", "KevoUI versions URL path is not allowed"},
             {"https://quorvane.example/Kevoui/x", "KevoUI versions URL path is not allowed"},
         }) {
        auto r = check_kevoui_versions_url(url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), error) << url;
    }
    // Surrounding spaces go and scheme and host become lower case, while the path and the query
    // stay as they were.
    EXPECT_EQ(check_kevoui_versions_url("  HTTPS://WWW.Quorvane.Example/kevoui/anything?x=1 "),
              "https://www.quorvane.example/kevoui/anything?x=1");
    // Downloads have a path rule with its own message, so a refusal tells which of the two URLs
    // was wrong.
    EXPECT_EQ(check_kevoui_download_url("https://quorvane.example/other/k.jar").error(),
              "KevoUI download URL path is not allowed");
    // The port is left open. The fake site depends on that, as it does not listen on the usual
    // one.
    EXPECT_TRUE(check_kevoui_download_url("https://quorvane.example:8443/kevoui/files/k.jar"));
    EXPECT_EQ(default_kevoui_versions_url(), "https://www.quorvane.example" + port + "/kevoui/versions/");
}

TEST_F(KevoUiSite, ListIsCachedAndFallsBack) {
    site.respond("GET", "/kevoui/versions/", FakeResponse::json(R"({"versions":[],"note":"hi"})"));
    // Absent, null and blank all ask for the default list.
    for (const char* args : {"{}", R"({"url":null})", R"({"url":"  "})"}) {
        auto r = run("fetch_kevoui_manifest", args);
        ASSERT_TRUE(r) << r.error();
        // The reply is the list written out anew with its keys sorted, which is why note comes
        // before versions here but not in the served text.
        EXPECT_EQ(*r, R"({"note":"hi","versions":[]})");
    }
    // Three calls and one request: the three spellings share one cache entry.
    EXPECT_EQ(site.request_count("GET", "/kevoui/versions/"), 1u);
    const auto req = site.last_request();
    EXPECT_EQ(req->header("User-Agent"), "Quorvane/1.0");
    EXPECT_EQ(req->header("Accept"), "application/json");

    // The test clock is moved instead of waiting. After 60 seconds the list is still fresh; 40
    // more make it 100 seconds old, and it is fetched again.
    advance_kevoui_manifest_clock_for_tests(std::chrono::seconds(60));
    ASSERT_TRUE(run("fetch_kevoui_manifest", "{}"));
    EXPECT_EQ(site.request_count("GET", "/kevoui/versions/"), 1u);
    advance_kevoui_manifest_clock_for_tests(std::chrono::seconds(40));
    ASSERT_TRUE(run("fetch_kevoui_manifest", "{}"));
    EXPECT_EQ(site.request_count("GET", "/kevoui/versions/"), 2u);

    // The site fails: a list of the same URL younger than a day stands in;
    // another URL gets its own error.
    site.respond("GET", "/kevoui/versions/", FakeResponse::text("", 304));
    // The list was last fetched just before this jump, so it is two hours old: too old to be used
    // without asking, young enough to stand in when the site gives no list.
    advance_kevoui_manifest_clock_for_tests(std::chrono::hours(2));
    EXPECT_EQ(run("fetch_kevoui_manifest", "{}"), R"({"note":"hi","versions":[]})");
    EXPECT_EQ(site.request_count("GET", "/kevoui/versions/"), 3u);
    site.respond("GET", "/kevoui/other", FakeResponse::json(R"({"versions":{}})"));
    const std::string other = R"({"url":")" + site.origin_for(kBare) + R"(/kevoui/other"})";
    // Here versions is an object, not an array. The stored list belongs to another URL and so does
    // not cover for this one.
    EXPECT_EQ(run("fetch_kevoui_manifest", other).error(), "KevoUI versions API invalid: missing versions[]");
    // The copy is now 25 hours old. Standing in two hours after its fetch did not renew its age,
    // or it would still count as younger than a day here.
    advance_kevoui_manifest_clock_for_tests(std::chrono::hours(23));
    EXPECT_EQ(run("fetch_kevoui_manifest", "{}").error(), "KevoUI versions HTTP 304 Not Modified");

    // Valid JSON, but without an object at the top. The old copy is past its day, so the fault in
    // the reply is what the caller sees.
    site.respond("GET", "/kevoui/versions/", FakeResponse::json("[1]"));
    EXPECT_EQ(run("fetch_kevoui_manifest", "{}").error(), "KevoUI versions API invalid: missing versions[]");
    site.respond("GET", "/kevoui/versions/", FakeResponse::json("{oops"));
    // rfind with position 0 tests for a prefix; the rest of the message is the parser's own text.
    EXPECT_EQ(run("fetch_kevoui_manifest", "{}").error().rfind("KevoUI versions invalid JSON: ", 0), 0u);
    // A refused URL never reaches the network.
    const size_t before = site.request_count();
    EXPECT_EQ(run("fetch_kevoui_manifest", R"({"url":"http://www.quorvane.example/kevoui/versions/"})").error(),
              "KevoUI URL must be HTTPS");
    EXPECT_EQ(site.request_count(), before);
}

// A list that cannot be fetched, with no copy of it at hand, is an error that
// names the cause (so the page can say "could not be checked" rather than "no
// build"); the failure itself is never cached, so the next call asks again.
TEST_F(KevoUiSite, UnfetchableListIsAnErrorWithItsCauseAndIsAskedForAgain) {
    constexpr const char* kPath = "/kevoui/versions/";
    // The body would be a good list, but the 503 decides: it is neither returned nor stored.
    site.respond("GET", kPath, FakeResponse::json(R"({"versions":[{"version":"1.21.1"}]})", 503));
    for (int i = 1; i <= 3; ++i) {
        auto r = run("fetch_kevoui_manifest", "{}");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "KevoUI versions HTTP 503 Service Unavailable");
        // One request more per call shows two things: a failure is not remembered, and a single
        // call does not retry by itself.
        EXPECT_EQ(site.request_count("GET", kPath), static_cast<size_t>(i));
    }
    // The fault hits one request only, so the next call gets the site's regular answer again.
    site.set_fault("GET", kPath, test::Fault::close_before_reply, 1);
    auto dropped = run("fetch_kevoui_manifest", "{}");
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().rfind("KevoUI versions network error: ", 0), 0u) << dropped.error();

    // Back up: the list comes, and an empty one is a list, not a failure.
    site.respond("GET", kPath, FakeResponse::json(R"({"versions":[]})"));
    EXPECT_EQ(run("fetch_kevoui_manifest", "{}"), R"({"versions":[]})");
    // Down again past the day the copy may stand in: the cause once more.
    site.respond("GET", kPath, FakeResponse::text("", 503));
    // The list was fetched just above, so this makes it 24 hours old. The limit is exclusive: a
    // copy of exactly a day no longer stands in.
    advance_kevoui_manifest_clock_for_tests(std::chrono::hours(24));
    EXPECT_EQ(run("fetch_kevoui_manifest", "{}").error(), "KevoUI versions HTTP 503 Service Unavailable");
}

// ---------------------------------------------------------------- the installer

struct Build {
    // Names the file on the site as well, so a test can change `filename` without moving the
    // download.
    std::string version;
    std::string filename;
    // The spec takes its size and SHA-256 from these bytes. To fake a bad download, a test serves
    // something else than what is given here.
    std::string bytes;
    // Left out of the spec when unset.
    std::optional<std::string> last_updated;
};

// Adds the installer's side: builds with matching specs and downloads, and readers for the folder,
// the cache and the recorded events.
class KevoUiInstall : public KevoUiSite {
protected:
    void SetUp() override {
        KevoUiSite::SetUp();
        // Worked out after the base setup, and placed below quorvane-mods in the game folder; the
        // installer refuses to create a folder elsewhere.
        folder = active_game_dir() / "quorvane-mods" / "sodium" / "1.21";
    }

    // Builds the spec for a build. `extra` is raw JSON text that starts with a comma, such as
    // ,"sha256":null, and goes in before the closing brace. It may repeat a key that is already
    // there: the later value is the one that counts, so a test can override any field, even with a
    // value of the wrong kind.
    std::string spec_json(const Build& b, const std::string& extra = "") const {
        json::Value spec = {{"version", b.version},
                            {"filename", b.filename},
                            {"url", site.origin_for(kBare) + "/kevoui/files/" + b.version + ".jar"},
                            {"size", b.bytes.size()},
                            {"sha256", sha256_hex(b.bytes)},
                            {"minecraft", "1.21"}};
        if (b.last_updated) spec["last_updated"] = *b.last_updated;
        std::string text = json::dump_compact(spec);
        // The last character is the closing brace, so this position is just in front of it.
        text.insert(text.size() - 1, extra);
        return text;
    }
    void serve(const Build& b) { site.serve("/kevoui/files/" + b.version + ".jar", b.bytes); }
    // Runs one install and returns its reply. A failed install is still a reply, with status
    // "failed"; only a call that is rejected outright fails the test here and gives back a null
    // value. `in` names another folder than the fixture's.
    json::Value ensure(const Build& b, const std::string& extra = "", const fs::path* in = nullptr) {
        auto r = run("ensure_kevoui_external", R"({"folder":)" + json::to_compact((in ? *in : folder).string()) +
                                                   R"(,"spec":)" + spec_json(b, extra) + "}");
        EXPECT_TRUE(r) << r.error();
        return r ? *json::parse(*r) : json::Value();
    }
    // Counts since the last clear_requests(), not since the last install.
    size_t downloads(const Build& b) { return site.request_count("GET", "/kevoui/files/" + b.version + ".jar"); }
    // Lists every entry, not only jars, so state files and leftover part files show up in the
    // comparisons. Sorted because a directory is read in no fixed order. A folder that does not
    // exist gives an empty list instead of an exception.
    std::vector<std::string> jars(const fs::path& dir) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The payload of a log event is a bare JSON string, so parsing it yields the line itself.
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& e : shell.events_named("mods:log")) out.push_back(*json::parse(e.payload_json));
        return out;
    }
    // Compares whole lines, with the prefix added here; part of a message is not enough.
    bool logged(const std::string& text) const {
        const auto l = logs();
        return std::find(l.begin(), l.end(), "[KevoUI] " + text) != l.end();
    }
    // Repeats are kept, so an empty list means that not a single progress event was sent.
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& e : shell.events_named("kevoui:progress")) out.push_back((*json::parse(e.payload_json))["phase"]);
        return out;
    }
    // The cache is divided by game version, and this is the one for 1.21, the version spec_json()
    // writes unless it is overridden.
    fs::path cache_dir() const { return paths::app_data_dir() / "kevoui-cache" / "1.21"; }

    fs::path folder;
    // The second build differs in version, file name, bytes and a later last_updated, so going
    // from v1 to v2 counts as an update.
    Build v1{"1.0", "kevoui-1.0.jar", "jar bytes of build one", "2024-05-01T10:00:00Z"};
    Build v2{"2.0", "kevoui-2.0.jar", "the second build's jar bytes", "2024-06-01T10:00:00Z"};
};

TEST_F(KevoUiInstall, FreshInstallThenUpToDate) {
    serve(v1);
    auto r = ensure(v1);
    EXPECT_EQ(r["status"], "installed");
    EXPECT_EQ(r["filename"], "kevoui-1.0.jar");
    EXPECT_EQ(r["last_updated"], "2024-05-01T10:00:00Z");
    ASSERT_TRUE(r["downloaded_at"].is_string());
    EXPECT_EQ(read_file(folder / "kevoui-1.0.jar"), v1.bytes);
    // The state file lies next to the jar, and no part file of the download is left.
    EXPECT_EQ(jars(folder), (std::vector<std::string>{".quorvane-kevoui.json", "kevoui-1.0.jar"}));
    EXPECT_EQ(jars(cache_dir()), std::vector<std::string>{"kevoui-1.0.jar"});
    EXPECT_EQ(site.last_request()->header("User-Agent"), "Quorvane/1.0");

    // Phases: download start, at least one chunk, the end; then verify, done.
    const auto p = phases();
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(p.front(), "download");
    // Only the end is compared exactly, since the number of download events before it can vary.
    EXPECT_EQ(std::vector<std::string>(p.end() - 2, p.end()), (std::vector<std::string>{"verify", "done"}));
    const auto done = *json::parse(shell.events_named("kevoui:progress").back().payload_json);
    EXPECT_EQ(done["downloaded"], v1.bytes.size());
    EXPECT_EQ(done["total"], v1.bytes.size());
    EXPECT_EQ(done["progress"], 1.0);
    ASSERT_EQ(shell.count("mods:progress"), 1u);
    EXPECT_EQ(shell.events_named("mods:progress")[0].payload_json,
              R"({"message":"Downloading kevoui-1.0.jar","progress":0.85})");
    EXPECT_TRUE(logged("KevoUI 1.0 installiert (kevoui-1.0.jar)"));

    auto state = parse_kevoui_install_state_json(*read_file(folder / ".quorvane-kevoui.json"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->source, "kevolauncher");
    EXPECT_EQ(state->downloaded_at, r["downloaded_at"].get<std::string>());
    auto store = parse_kevoui_external_app_store_json(*read_file(kevoui_external_state_path()));
    ASSERT_TRUE(store);
    // The state is written twice, in the install folder and in the shared store under its game
    // version, and the two must agree.
    EXPECT_EQ(store->by_minecraft.at("1.21"), *state);

    // Again: nothing is fetched, the recorded download time stays.
    shell.clear();
    auto again = ensure(v1);
    EXPECT_EQ(again["status"], "up_to_date");
    // The time belongs to the download and not to the check, so a run that finds everything
    // current must not move it.
    EXPECT_EQ(again["downloaded_at"], r["downloaded_at"]);
    EXPECT_EQ(downloads(v1), 1u);
    EXPECT_TRUE(phases().empty());
    EXPECT_TRUE(logged("Lokale Installation aktuell"));
}

// The part file of an install killed half-way goes with the next install
// into the folder; one a running install still writes stays.
TEST_F(KevoUiInstall, PartFilesOfKilledInstallsGo) {
    // No install has run yet, so the folder has to be made by hand to hold the leftovers.
    fs::create_directories(folder);
    const fs::path killed = folder / ".kevoui-1.0.jar.part-4000001-1717171717171";
    const fs::path running = folder / ".kevoui-1.0.jar.part-4000002-1717171717172";
    for (const auto& p : {killed, running}) {
        std::ofstream(p) << "half";
        // Both files are backdated alike, which leaves the lock as the difference that decides
        // which one stays.
        test::backdate(p);
    }
    test::LockHolder holder(running);
    ASSERT_TRUE(holder.holding());
    serve(v1);
    EXPECT_EQ(ensure(v1)["status"], "installed");
    // The held part file survives, while the other is gone.
    EXPECT_EQ(jars(folder), (std::vector<std::string>{".kevoui-1.0.jar.part-4000002-1717171717172",
                                                      ".quorvane-kevoui.json", "kevoui-1.0.jar"}));
    holder.kill();
    // With the holder gone its part file is a leftover too. It is cleared although this call has
    // nothing to install, so the sweep does not depend on a download.
    EXPECT_EQ(ensure(v1)["status"], "up_to_date");
    EXPECT_EQ(jars(folder), (std::vector<std::string>{".quorvane-kevoui.json", "kevoui-1.0.jar"}));
}

TEST_F(KevoUiInstall, DamagedJarIsRepairedFromCacheOrDownload) {
    serve(v1);
    ASSERT_EQ(ensure(v1)["status"], "installed");
    // Same size, other content, recorded build time unchanged.
    std::string damaged = v1.bytes;
    // Flips one bit of the first byte. Name, size and state file still fit, so only hashing the
    // content can show the damage.
    damaged[0] ^= 1;
    ASSERT_TRUE(write_file_atomic(folder / v1.filename, damaged));
    // A jar put back from the cache is reported as up to date, because nothing had to be
    // downloaded.
    EXPECT_EQ(ensure(v1)["status"], "up_to_date");
    EXPECT_EQ(read_file(folder / v1.filename), v1.bytes);
    EXPECT_TRUE(logged("KevoUI f\u00fcr Minecraft 1.21 aus dem Cache wiederhergestellt"));
    EXPECT_EQ(downloads(v1), 1u);

    // Without the cache the jar is fetched again.
    fs::remove_all(cache_dir());
    // Damaged as before, but now there is no cached copy to fall back on, so the status becomes
    // "installed" and the download count goes to two.
    ASSERT_TRUE(write_file_atomic(folder / v1.filename, damaged));
    EXPECT_EQ(ensure(v1)["status"], "installed");
    EXPECT_TRUE(logged("Korrupte KevoUI-Installation erkannt, installiere neu"));
    EXPECT_EQ(read_file(folder / v1.filename), v1.bytes);
    EXPECT_EQ(downloads(v1), 2u);
}

TEST_F(KevoUiInstall, MissingJarRestoredFromCacheAndStrayJarAdopted) {
    serve(v1);
    const auto first = ensure(v1);
    fs::remove(folder / v1.filename);
    auto r = ensure(v1);
    EXPECT_EQ(r["status"], "up_to_date");
    // The cached copy comes from the first download, so its time is kept.
    EXPECT_EQ(r["downloaded_at"], first["downloaded_at"]);
    EXPECT_EQ(read_file(folder / v1.filename), v1.bytes);
    EXPECT_TRUE(logged("KevoUI f\u00fcr Minecraft 1.21 aus dem Cache wiederhergestellt"));

    // The jar under another interface-mod name takes the expected one.
    fs::rename(folder / v1.filename, folder / "KevoUI-renamed.jar");
    // The jar is recognised although its name differs from the expected one even in case. It ends
    // up under the expected name and the other name disappears, with no second copy left.
    EXPECT_EQ(ensure(v1)["status"], "up_to_date");
    EXPECT_EQ(jars(folder), (std::vector<std::string>{".quorvane-kevoui.json", "kevoui-1.0.jar"}));
    // One download has served the install, the restore and the renaming.
    EXPECT_EQ(downloads(v1), 1u);
}

TEST_F(KevoUiInstall, NewerBuildReplacesAndPrunes) {
    serve(v1);
    serve(v2);
    ASSERT_EQ(ensure(v1)["status"], "installed");
    // A second jar of the mod that no state file knows of; the update has to clear it along with
    // the recorded one.
    ASSERT_TRUE(write_file_atomic(folder / "kevoui-old-copy.jar", "stray"));
    // Drops the events of the first install, so the log lines below can only come from the update.
    shell.clear();
    auto r = ensure(v2);
    EXPECT_EQ(r["status"], "installed");
    EXPECT_EQ(r["version"], "2.0");
    EXPECT_EQ(jars(folder), (std::vector<std::string>{".quorvane-kevoui.json", "kevoui-2.0.jar"}));
    // The cache is pruned like the folder and keeps only the current build.
    EXPECT_EQ(jars(cache_dir()), std::vector<std::string>{"kevoui-2.0.jar"});
    EXPECT_TRUE(logged("Neue KevoUI-Version verf\u00fcgbar (last_updated)"));
    EXPECT_TRUE(logged("Alte KevoUI-Datei entfernt: kevoui-1.0.jar"));
    EXPECT_TRUE(logged("Alte KevoUI-Datei entfernt: kevoui-old-copy.jar"));
    EXPECT_EQ(load_kevoui_install_state(folder, "1.21")->version, "2.0");
}

TEST_F(KevoUiInstall, DigestMismatchInstallsNothing) {
    serve(v1);
    ASSERT_EQ(ensure(v1)["status"], "installed");
    const auto state_before = read_file(kevoui_external_state_path());
    // The site now serves other bytes of the same length for build 2.
    Build evil = v2;
    // The length equals the one in the spec, so a size check would pass and the SHA-256 alone has
    // to catch it.
    site.serve("/kevoui/files/2.0.jar", std::string(v2.bytes.size(), 'x'));
    // Lies under the very name build 2 would take, to show that a failed install does not leave it
    // there as if it were the new jar.
    ASSERT_TRUE(write_file_atomic(folder / v2.filename, "a broken earlier try"));
    auto r = ensure(evil);
    EXPECT_EQ(r["status"], "failed");
    EXPECT_EQ(r["error"], "KevoUI SHA256 mismatch");
    // No jar of this build is in place, so no file name is given, while the version still says
    // which build was tried.
    EXPECT_TRUE(r["filename"].is_null());
    EXPECT_EQ(r["version"], "2.0");
    EXPECT_TRUE(logged("Validierung fehlgeschlagen: KevoUI SHA256 mismatch"));
    // No part file and no jar of build 2 (the broken one under its name
    // goes); build 1's jar is left alone.
    EXPECT_EQ(jars(folder), (std::vector<std::string>{".quorvane-kevoui.json", "kevoui-1.0.jar"}));
    EXPECT_EQ(read_file(kevoui_external_state_path()), state_before);
    // The rejected bytes do not reach the cache, and the copy of build 1 stays available for a
    // later repair.
    EXPECT_EQ(jars(cache_dir()), std::vector<std::string>{"kevoui-1.0.jar"});
}

TEST_F(KevoUiInstall, RefusalsBeforeAnyWork) {
    serve(v1);
    Build climbing = v1;
    climbing.filename = "../kevoui-1.0.jar";
    // The name and the URL are both bad here, and the reply speaks of the name, so that check
    // comes first.
    auto r = ensure(climbing, R"(,"url":"http://nowhere")");
    EXPECT_EQ(r["error"], "Unsafe KevoUI filename");
    EXPECT_EQ(r["version"], "1.0");
    EXPECT_EQ(ensure(v1, R"(,"url":"https://evil.example/kevoui/x.jar")")["error"], "KevoUI URL host is not allowed");
    // No digest and one of the wrong length are treated alike: without a full SHA-256 nothing is
    // downloaded, and the folder is not even made.
    for (const char* sha : {R"(,"sha256":null)", R"(,"sha256":"abc")"}) {
        EXPECT_EQ(ensure(v1, sha)["error"], "KevoUI download refused: missing SHA256");
        EXPECT_FALSE(fs::exists(folder));
    }
    // Inside the test's home but not below the game folder's mods area, so it must be refused and
    // must not be created.
    const fs::path outside = home().root() / "elsewhere";
    EXPECT_EQ(ensure(v1, "", &outside)["error"].get<std::string>().rfind("Could not create mods folder: ", 0), 0u);
    EXPECT_FALSE(fs::exists(outside));
    // Counted over all the refusals above: each was decided from the spec and the folder alone.
    EXPECT_EQ(site.request_count(), 0u);
    EXPECT_TRUE(logs().empty());
    // A spec that does not read rejects the call.
    EXPECT_FALSE(run("ensure_kevoui_external", R"({"folder":"x","spec":{"version":"1"}})"));
}

TEST_F(KevoUiInstall, TrimmedNameAndUpperCaseDigest) {
    serve(v1);
    json::Value spec = *json::parse(spec_json(v1));
    // White space on both sides, a tab included, must not become part of the file name on disk.
    spec["filename"] = "  kevoui-1.0.jar\t";
    spec["sha256"] = " " + json::Value(spec["sha256"]).get<std::string>() + " ";
    std::string upper = spec["sha256"];
    // Changes the hex letters only; the spaces added above stay, so the digest has to be trimmed
    // and compared without regard to case.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    spec["sha256"] = upper;
    auto r = run("ensure_kevoui_external",
                 R"({"folder":)" + json::to_compact(folder.string()) + R"(,"spec":)" + json::dump_compact(spec) + "}");
    ASSERT_TRUE(r);
    auto reply = *json::parse(*r);
    EXPECT_EQ(reply["status"], "installed");
    // The cleaned name has to be used everywhere, so the reply, the folder, the cache, the stored
    // state and each progress event are checked in turn.
    EXPECT_EQ(reply["filename"], "kevoui-1.0.jar");
    EXPECT_EQ(jars(folder), (std::vector<std::string>{".quorvane-kevoui.json", "kevoui-1.0.jar"}));
    EXPECT_EQ(jars(cache_dir()), std::vector<std::string>{"kevoui-1.0.jar"});
    EXPECT_EQ(load_kevoui_install_state(folder, "1.21")->filename, "kevoui-1.0.jar");
    for (const auto& e : shell.events_named("kevoui:progress"))
        EXPECT_EQ((*json::parse(e.payload_json))["filename"], "kevoui-1.0.jar");
}

TEST_F(KevoUiInstall, FailedDownloadKeepsOldJarAndState) {
    serve(v1);
    ASSERT_EQ(ensure(v1)["status"], "installed");
    // Taken after build 1 is in. A failed update must leave the shared store as it is, byte for
    // byte.
    const auto state_before = read_file(kevoui_external_state_path());
    const std::string url = site.origin_for(kBare) + "/kevoui/files/2.0.jar";
    // Build 2 is not on the site (404), then it is there but empty.
    for (const std::string& why : {"HTTP 404 Not Found for " + url, "Server returned an empty file for " + url}) {
        shell.clear();
        // Each round counts its own three attempts, so the requests of the round before are
        // dropped first.
        site.clear_requests();
        auto r = ensure(v2);
        EXPECT_EQ(r["status"], "failed");
        EXPECT_EQ(r["error"], "KevoUI download failed after 3 attempts: " + why);
        for (int n = 1; n <= 3; ++n)
            EXPECT_TRUE(logged("Download-Versuch " + std::to_string(n) + "/3 fehlgeschlagen: " + why)) << n;
        EXPECT_EQ(downloads(v2), 3u);
        // The old jar is only replaced once a new one has been fetched and checked, so it is still
        // there, and no part file remains.
        EXPECT_EQ(jars(folder), (std::vector<std::string>{".quorvane-kevoui.json", "kevoui-1.0.jar"}));
        EXPECT_EQ(read_file(kevoui_external_state_path()), state_before);
        // Prepares the second round: the address now answers, but with an empty body, which must
        // count as a failed attempt too.
        site.respond("GET", "/kevoui/files/2.0.jar", FakeResponse::text(""));
    }
}

TEST_F(KevoUiInstall, InstallLocksByGameVersionAndFolder) {
    serve(v1);
    const fs::path root = active_game_dir() / "quorvane-mods";
    // Two installs started together, and whether one has to wait for the other.
    struct Pair {
        std::string minecraft_a, minecraft_b;
        fs::path folder_a, folder_b;
        bool one_after_the_other;
    };
    // The first row shares a game version, since " 1.21 " is trimmed, though the folders differ.
    // The second shares a folder, spelled once with a trailing slash, though the versions differ.
    // The third shares neither, so its installs may overlap. Either match is enough to make the
    // second call wait.
    for (const Pair& c : std::vector<Pair>{
             {"1.21", " 1.21 ", root / "a", root / "b", true},  // one game version
             {"1.18", "1.18-pre", root / "c", root / "c" / "", true},  // one folder, with a trailing "/"
             {"1.20", "1.19", root / "d", root / "e", false},
         }) {
        site.clear_requests();
        // Keeps the first download hanging, so the first install is still at work while the test
        // watches for a second request.
        site.hold("GET", "/kevoui/files/1.0.jar");
        // Starts one install on its own thread. The game version is put in through the repeated
        // key, and version and folder are copied into the thread.
        auto call = [&](const std::string& minecraft, const fs::path& dir) {
            return std::thread([this, minecraft, dir] {
                (void)run("ensure_kevoui_external",
                          R"({"folder":)" + json::to_compact(dir.string()) + R"(,"spec":)" +
                              spec_json(v1, R"(,"minecraft":)" + json::to_compact(minecraft)) + "}");
            });
        };
        std::thread a = call(c.minecraft_a, c.folder_a), b = call(c.minecraft_b, c.folder_b);
        // Must not be an ASSERT: leaving the test here would destroy threads that are still
        // joinable, which ends the whole program.
        EXPECT_TRUE(site.wait_for_requests(1));
        // While the first download is held up by the site, the second call
        // either waits for the lock or downloads too.
        if (c.one_after_the_other)
            EXPECT_FALSE(site.wait_for_requests(2, std::chrono::milliseconds(600))) << c.minecraft_a << " / " << c.minecraft_b;
        else
            EXPECT_TRUE(site.wait_for_requests(2)) << c.minecraft_a << " / " << c.minecraft_b;
        // Has to come before the joins, as the installs cannot finish while the site holds their
        // download.
        site.release("GET", "/kevoui/files/1.0.jar");
        a.join();
        b.join();
    }
}

TEST_F(KevoUiInstall, TwoFoldersAtOnceKeepBothEntries) {
    // Two game versions into two folders at the same time: both entries of
    // the shared store survive.
    std::vector<Build> builds;
    std::vector<fs::path> folders;
    for (int i = 0; i < 6; ++i) {
        // Each build has its own letter and length, from 20000 bytes of a to 20005 of f, so no jar
        // or digest can pass for another.
        builds.push_back({"b" + std::to_string(i), "kevoui-" + std::to_string(i) + ".jar",
                          std::string(20000 + i, static_cast<char>('a' + i)), std::nullopt});
        serve(builds.back());
        folders.push_back(active_game_dir() / "quorvane-mods" / "pack" / ("v" + std::to_string(i)));
    }
    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::string> statuses(builds.size());
    for (size_t i = 0; i < builds.size(); ++i)
        threads.emplace_back([&, i] {
            // The repeated key gives each install its own game version, 1.0 to 1.5. The index is
            // captured by value because the loop moves on while the thread runs.
            const std::string spec = spec_json(builds[i], R"(,"minecraft":"1.)" + std::to_string(i) + "\"");
            auto r = run("ensure_kevoui_external",
                         R"({"folder":)" + json::to_compact(folders[i].string()) + R"(,"spec":)" + spec + "}");
            // A rejected call leaves its error text here, so the comparison after the joins shows
            // the reason.
            statuses[i] = r ? (*json::parse(*r))["status"].get<std::string>() : r.error();
        });
    for (auto& t : threads) t.join();
    auto store = parse_kevoui_external_app_store_json(*read_file(kevoui_external_state_path()));
    ASSERT_TRUE(store);
    for (size_t i = 0; i < builds.size(); ++i) {
        EXPECT_EQ(statuses[i], "installed");
        // If two installs read the store and then wrote it back over each other, one version would
        // be missing here. This is an ASSERT because at() on the next line throws for a missing
        // key.
        ASSERT_TRUE(store->by_minecraft.contains("1." + std::to_string(i)));
        EXPECT_EQ(store->by_minecraft.at("1." + std::to_string(i)).version, builds[i].version);
    }
}

}  // namespace
}  // namespace qv
