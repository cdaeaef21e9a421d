/*
 * Checks how a version id becomes a resolved version: the manifest is asked for the id, its file
 * is downloaded or reused when the SHA-1 matches, and the parents named by inheritsFrom are merged
 * in until none is left. The fixture plays the server and republishes the manifest after each
 * added version file, while the stored copies land under versions/ in the app data folder. Tests
 * add versions first, load them, and then look at the result, the error text, the request counts
 * or the stored files. The last test fills that folder with one good load and then takes the
 * manifest away in several ways.
 */
#include "game/version_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/fake_server.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "platform/digest.h"
#include "platform/paths.h"
#include "platform/store_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;
using test::FakeServer;

// A manifest of hand-made version files, each naming its parent (or none).
class VersionFilesTest : public test::HomeTest {
protected:
    // The endpoint override is made after the base fixture's setup and dropped before its
    // teardown, so it lives entirely inside the span of the base fixture.
    void SetUp() override {
        HomeTest::SetUp();
        endpoints_.emplace([&](Endpoints& e) { e.version_manifest_base = server.origin(); });
    }
    void TearDown() override {
        endpoints_.reset();
        HomeTest::TearDown();
    }

    // Publishes one version. The parent is only written down as a name and need not exist yet,
    // which is what lets a test build loops. Fields passed in `library` are kept except its name,
    // which is set from the id: no two ids share a library, so the library count of a resolved
    // version equals the length of its chain.
    void add(const std::string& id, std::optional<std::string> parent, const std::string& main_class = "M",
             nlohmann::json library = nlohmann::json::object()) {
        library["name"] = "g:from-" + id + ":1";
        nlohmann::json v = {{"id", id},
                            {"type", "release"},
                            {"downloads", {{"client", {{"sha1", "c"}, {"url", "u"}}}}},
                            {"libraries", nlohmann::json::array({library})},
                            {"assetIndex", {{"id", "i"}, {"sha1", "s"}, {"url", "u"}}},
                            {"mainClass", main_class}};
        // A version without a parent lacks the key altogether instead of carrying a null.
        if (parent) v["inheritsFrom"] = *parent;
        // Serialised once, because the served body and the SHA-1 in the manifest must come from
        // the same bytes.
        std::string text = v.dump();
        server.serve("/v/" + id + ".json", text);
        entries.push_back({{"id", id}, {"url", server.url("/v/" + id + ".json")}, {"sha1", sha1_hex(text)}});
        // The response is replaced with a manifest of every entry so far, so versions added
        // earlier stay listed.
        server.respond("GET", "/mc/game/version_manifest_v2.json",
                       FakeResponse::json(nlohmann::json{{"versions", entries}}.dump()));
    }

    FakeServer server;
    // Kept in the order of the add() calls; the stored-version test relies on this when it takes
    // entries[1] for the second version.
    nlohmann::json entries = nlohmann::json::array();
    // Optional so that a test can switch endpoints midway: emplace destroys the old override
    // before it builds the new one.
    std::optional<test::ScopedEndpoints> endpoints_;
};

TEST_F(VersionFilesTest, ResolvesAChainFromTheTopDown) {
    add("base", std::nullopt, "net.Main");
    // The middle and top versions have an empty main class, so the name has to travel down from
    // the base through two merges.
    add("mid", "base", "");
    add("top", "mid", "");
    auto v = load_resolved_version("top");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->id, "top");
    EXPECT_EQ(v->mainClass, "net.Main");
    // The chain is fully merged in, so the result no longer names a parent.
    EXPECT_FALSE(v->inheritsFrom);
    EXPECT_EQ(v->libraries.size(), 3u);
    EXPECT_TRUE(fs::exists(paths::app_data_dir() / "versions" / "base" / "base.json"));

    // A cached file with the manifest's SHA-1 is used as it is; another one
    // is replaced.
    server.clear_requests();
    // The text "stale" cannot have the SHA-1 listed for mid, so mid is fetched once more, while
    // top's untouched file needs no request.
    ASSERT_TRUE(write_file_atomic(paths::app_data_dir() / "versions" / "mid" / "mid.json", "stale"));
    ASSERT_TRUE(load_resolved_version("top"));
    EXPECT_EQ(server.request_count("GET", "/v/top.json"), 0u);
    EXPECT_EQ(server.request_count("GET", "/v/mid.json"), 1u);
    EXPECT_EQ(server.request_count("GET", "/mc/game/version_manifest_v2.json"), 3u);  // one per level
}

// A modded version file that writes its libraries' downloads as null
// resolves like any other.
TEST_F(VersionFilesTest, LibrariesWithNullDownloadsResolve) {
    add("base", std::nullopt, "net.Main");
    // add() fills in the name, so this library has a name, a url and a null where the download
    // details would be.
    add("modded", "base", "", {{"downloads", nullptr}, {"url", "https://maven.example/"}});
    auto v = load_resolved_version("modded");
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->libraries.size(), 2u);
    // Covers both ways of having no artifact: base's library lacks the downloads key, modded's has
    // it as null.
    for (const auto& lib : v->libraries) EXPECT_FALSE(lib.downloads.artifact) << lib.name;
}

TEST_F(VersionFilesTest, CyclesAndOverlongChainsFailWithoutRecursing) {
    // Each parent is named before it is published; the loop only matters once a load walks it.
    add("a", "b");
    add("b", "c");
    add("c", "a");
    auto cycle = load_resolved_version("a");
    ASSERT_FALSE(cycle);
    // The text lists the path from the first id up to and including the one met again, so a
    // appears at both ends.
    EXPECT_EQ(cycle.error(), "Version inheritance loops back to 'a': a → b → c → a");
    add("self", "self");
    // The shortest loop: the first parent is already the version itself.
    EXPECT_EQ(load_resolved_version("self").error(), "Version inheritance loops back to 'self': self → self");

    add("v0", std::nullopt);
    // v0 has no parent, so vN has exactly N ancestors: v16 has 16 and v17 has 17.
    for (int i = 1; i <= 17; ++i) add("v" + std::to_string(i), "v" + std::to_string(i - 1));
    // The limit is inclusive. Sixteen ancestors still load, and the seventeenth is the first to be
    // refused.
    EXPECT_TRUE(load_resolved_version("v16"));  // sixteen ancestors
    auto deep = load_resolved_version("v17");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "Version inheritance of 'v17' is deeper than 16 levels");
}

TEST_F(VersionFilesTest, IdsThatAreNotPlainNamesNeverBecomePaths) {
    // The id itself is plain and its file can be fetched; it is the parent's name that must be
    // refused before it is used as a folder.
    add("escape", "../../../outside");
    auto r = load_resolved_version("escape");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Invalid path component '../../../outside'"), std::string::npos) << r.error();
    // The same rule holds for an id passed in directly, whether it is a dot name or holds a
    // separator.
    EXPECT_FALSE(load_version_json(".."));
    EXPECT_FALSE(load_version_json("a/b"));
    EXPECT_FALSE(fs::exists(paths::app_data_dir() / "outside"));

    // An id the manifest does not list: the manifest is asked, no folder made.
    auto missing = load_version_json("1.99");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Version '1.99' not found in manifest");
    EXPECT_FALSE(fs::exists(paths::app_data_dir() / "versions" / "1.99"));
}

TEST_F(VersionFilesTest, ManifestAttemptsAndTheirTexts) {
    add("x", std::nullopt);
    // The fault is used up by one request, so the first attempt fails and the second succeeds: two
    // requests in all.
    server.set_fault("GET", "/mc/game/version_manifest_v2.json", test::Fault::close_before_reply, 1);
    auto ok = fetch_version_manifest();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(server.request_count("GET", "/mc/game/version_manifest_v2.json"), 2u);
    EXPECT_FALSE(server.last_request()->header("User-Agent"));

    // A 503 is also tried three times, and the message keeps the server's status beside the number
    // of attempts.
    server.respond("GET", "/mc/game/version_manifest_v2.json", FakeResponse::text("unavailable", 503));
    auto down = fetch_version_manifest();
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with(
        "Could not load the Minecraft version manifest after 3 attempts: Version manifest server error: "))
        << down.error();
    EXPECT_NE(down.error().find("503 Service Unavailable"), std::string::npos);

    // A body that is not JSON counts as a failed attempt like the others. Only the start of the
    // parser's message is compared.
    server.respond("GET", "/mc/game/version_manifest_v2.json", FakeResponse::text("<html>"));
    auto bad = fetch_version_manifest();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with(
        "Could not load the Minecraft version manifest after 3 attempts: Invalid version manifest: expected value"))
        << bad.error();
}

// While the manifest cannot be reached, a version whose files were checked
// against it before is loaded from them, parents included; every other
// failure of the manifest and a version never stored keep the manifest's
// text; a stored file changed since its check is refused in its own words.
TEST_F(VersionFilesTest, AStoredVersionStandsInForAManifestThatCannotBeReached) {
    add("base", std::nullopt, "net.Main");
    add("top", "base", "");
    // Listed in the manifest but not loaded while it can be reached, so no copy of it is stored.
    add("never", std::nullopt);
    ASSERT_TRUE(load_resolved_version("top"));
    const fs::path versions = paths::app_data_dir() / "versions";
    // The digest kept beside the file is the one the manifest gave for it; entries[1] is top.
    EXPECT_EQ(*read_file(versions / "top" / "top.json.sha1"), entries[1]["sha1"].get<std::string>());

    const std::string manifest = "/mc/game/version_manifest_v2.json";
    // One way of losing the manifest. `unreachable` says whether stored files may stand in, and
    // `cause` is the text expected after the attempts prefix.
    struct Case {
        const char* name;
        std::function<void()> fail;  // makes every manifest request fail its way
        bool unreachable;
        const char* cause;
    };
    // The line is drawn at whether a reply came. A refused or dropped connection lets the stored
    // files in, while a 503 or a page of HTML is an answer and stays an error.
    const Case cases[] = {
        {"connection refused", [&] { endpoints_.emplace([](Endpoints& e) { e.version_manifest_base = "http://127.0.0.1:1"; }); },
         true, "Version manifest request failed: "},
        {"closed before a reply", [&] { server.set_fault("GET", manifest, test::Fault::close_before_reply); },
         true, "Version manifest request failed: "},
        {"status 503", [&] { server.respond("GET", manifest, FakeResponse::text("down", 503)); },
         false, "Version manifest server error: "},
        {"not a manifest", [&] { server.respond("GET", manifest, FakeResponse::text("<html>captive portal</html>")); },
         false, "Invalid version manifest: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Address, fault and response are all put back before the next failure is set up;
        // otherwise a case could fail through the one before it.
        endpoints_.emplace([&](Endpoints& e) { e.version_manifest_base = server.origin(); });
        server.set_fault("GET", manifest, test::Fault::none);
        server.respond("GET", manifest, FakeResponse::json(nlohmann::json{{"versions", entries}}.dump()));
        c.fail();
        const std::string today = std::string("Could not load the Minecraft version manifest after 3 attempts: ") + c.cause;

        auto v = load_resolved_version("top");
        if (c.unreachable) {
            ASSERT_TRUE(v) << v.error();
            EXPECT_EQ(v->mainClass, "net.Main");
            // One library from top and one from base, so the parent was read from its stored file
            // as well.
            EXPECT_EQ(v->libraries.size(), 2u);
        } else {
            ASSERT_FALSE(v);
            EXPECT_TRUE(v.error().starts_with(today)) << v.error();
        }
        // Never stored: the manifest's text, whatever the failure.
        auto never = load_resolved_version("never");
        ASSERT_FALSE(never);
        EXPECT_TRUE(never.error().starts_with(today)) << never.error();
    }

    // Unreachable, and the stored files are no longer as they were checked
    // (a file damaged or edited, its parent's, a digest altered): the refusal
    // names the file and the digest, not the network.
    endpoints_.emplace([](Endpoints& e) { e.version_manifest_base = "http://127.0.0.1:1"; });
    const std::string refused = "Could not load the Minecraft version manifest after 3 attempts: Version manifest request failed: ";
    const std::string top_json = *read_file(versions / "top" / "top.json");
    const std::string base_json = *read_file(versions / "base" / "base.json");
    const std::string top_digest = *read_file(versions / "top" / "top.json.sha1");
    const std::string changed = " no longer matches the digest it was checked with, and the version manifest cannot be reached to fetch it again";
    // One damaged file and the file the refusal must name. The two differ when the digest is
    // altered, because the message names the version file the digest belongs to.
    struct Damage {
        fs::path file;
        std::string bytes;
        fs::path named;  // the stored file the refusal names
    };
    // Covers an added byte, a truncated file, an empty file, a damaged parent, a digest that is
    // well formed but does not match, and one that is no digest at all. The empty file still
    // counts as stored, so it is refused as changed and not treated as missing.
    const std::vector<Damage> damage = {
        {versions / "top" / "top.json", top_json + " ", versions / "top" / "top.json"},
        {versions / "top" / "top.json", top_json.substr(0, top_json.size() / 2), versions / "top" / "top.json"},
        {versions / "top" / "top.json", "", versions / "top" / "top.json"},
        {versions / "base" / "base.json", base_json + " ", versions / "base" / "base.json"},
        {versions / "top" / "top.json.sha1", "0000000000000000000000000000000000000000", versions / "top" / "top.json"},
        {versions / "top" / "top.json.sha1", "not a digest", versions / "top" / "top.json"},
    };
    for (const auto& d : damage) {
        SCOPED_TRACE(d.file.string() + " <- " + d.bytes.substr(0, 40));
        // The good bytes are put back at the end of the round, so each row damages one file of an
        // otherwise intact set.
        const std::string kept = *read_file(d.file);
        ASSERT_TRUE(write_file_atomic(d.file, d.bytes));
        auto v = load_resolved_version("top");
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), "The stored version file " + d.named.string() + changed);
        ASSERT_TRUE(write_file_atomic(d.file, kept));
    }
    // A parent that is gone was never stored: the manifest's text.
    fs::rename(versions / "base" / "base.json", versions / "base" / "kept");
    // base.json.sha1 is still in its folder here; a digest without its version file does not count
    // as a stored version.
    auto gone = load_resolved_version("top");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with(refused)) << gone.error();
    fs::rename(versions / "base" / "kept", versions / "base" / "base.json");
    // Stored by a build that kept no digests: the files stand in as they are.
    fs::remove(versions / "top" / "top.json.sha1");
    // Both digests are gone now, so there is nothing to compare the files with and they are
    // accepted unchecked.
    fs::remove(versions / "base" / "base.json.sha1");
    auto legacy = load_resolved_version("top");
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_EQ(legacy->mainClass, "net.Main");
    // Only top gets its digest back. The chain is then mixed, with top checked and base accepted
    // without a digest, so each file is judged by itself.
    ASSERT_TRUE(write_file_atomic(versions / "top" / "top.json.sha1", top_digest));
    EXPECT_TRUE(load_resolved_version("top"));
}

}  // namespace
}  // namespace qv
