/*
 * Drives the update commands through the dispatcher against a fake HTTPS backend and a throwaway
 * program folder, then compares the JSON reply or exact error text, the folder's contents and the
 * requests the server counted. A typical test signs and serves a package with publish_package,
 * passes the returned signature to publish_manifest and then calls run, so the package has to be
 * published before the manifest that carries its signature. Refusal tests compare the folder with
 * a listing taken beforehand. Some tests call the trusted comment and writability checks directly,
 * and one starts the command line tool as its own process.
 */
#include "updater/app_updates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "app/dispatcher.h"
#include "kit/recording_shell.h"
#include "kit/child_process.h"
#include "kit/run_command.h"
#include "kit/stale_parts.h"
#include "updater/update_fixture.h"
#include "updater/updater.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

// `entries` with empty files added in a folder until they are `count` in all.
std::vector<TarEntry> filled(std::vector<TarEntry> entries, uint64_t count) {
    // The folder entry counts towards `count` too: four program entries filled to 10 give one
    // folder and five files, "filler/0" to "filler/4". If the entries already reach `count` here,
    // no file is added and the result may be longer than asked.
    entries.push_back(TarEntry::dir("filler"));
    for (uint64_t i = 0; entries.size() < count; ++i) entries.push_back(TarEntry::file("filler/" + std::to_string(i), ""));
    return entries;
}

class AppUpdates : public test::UpdateFixture {
protected:
    // Looks `name` up in the same command table the application uses, so argument decoding and its
    // error texts are tested along with the command itself.
    CommandReply run(std::string name, std::string_view args) { return test::run_command(app_, name, args); }
    fs::path folder() const { return program_.parent_path(); }
    // The replaced folder is kept as a sibling of the program folder, not inside it, so it shows
    // up in beside() after an install.
    fs::path old_folder() const { return folder().parent_path() / ".quorvane.old"; }
    // Nothing but the program folder (and what an update keeps) beside it.
    std::vector<std::string> beside() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder().parent_path()))
            names.push_back(e.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted before they are
        // compared with a literal list; the dotted names come before "quorvane".
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before app_, which is constructed from it; members are built in the order of
    // declaration.
    test::RecordingShell shell_;
    AppContext app_{shell_};
};

TEST_F(AppUpdates, EachChannelReadsItsOwnManifest) {
    const std::string sig = publish_package(program_entries("new"));
    publish_manifest(false, "0.1.14", "Stable notes", sig);
    publish_manifest(true, "0.2.0", "Beta notes", sig);

    // The running version is 0.1.14, so the stable channel's equal version is no update and gives
    // null. fetch_update_manifest makes no such comparison and returns the same manifest as it
    // stands.
    EXPECT_EQ(*run("check_for_app_update", R"({"beta":false})"), "null");
    EXPECT_EQ(*run("check_for_app_update", R"({"beta":true})"), R"({"version":"0.2.0","body":"Beta notes"})");
    EXPECT_EQ(*run("fetch_update_manifest", R"({"beta":false})"), R"({"version":"0.1.14","notes":"Stable notes"})");
    EXPECT_EQ(*run("fetch_update_manifest", R"({"beta":true})"), R"({"version":"0.2.0","notes":"Beta notes"})");
    // One request for the check and one for the fetch on each channel: neither command reuses the
    // other's reply.
    EXPECT_EQ(server_->request_count("GET", "/api/update-stable.php"), 2u);
    EXPECT_EQ(server_->request_count("GET", "/api/update-beta.php"), 2u);
    EXPECT_EQ(server_->request_count("GET", test::kPackagePath), 0u) << "a check downloads nothing";

    // Without notes the manifest has no such key, and the check must still answer with an explicit
    // null body. The pre-release 1.0.0-rc.1 counts as newer than 0.1.14.
    publish_manifest(true, "1.0.0-rc.1", std::nullopt, sig);
    EXPECT_EQ(*run("check_for_app_update", R"({"beta":true})"), R"({"version":"1.0.0-rc.1","body":null})");
    EXPECT_EQ(run("check_for_app_update", "{}").error(), "command check_for_app_update missing required key beta");
    EXPECT_EQ(run("install_app_update", R"({"beta":"yes"})").error(),
              "invalid args `beta` for command `install_app_update`: invalid type: string \"yes\", expected a boolean");

    // 204 means that the channel offers nothing, which is a normal null for both commands. A 500
    // is an error, and each command words it in its own way.
    server_->respond("GET", "/api/update-beta.php", test::FakeResponse::text("", 204));
    EXPECT_EQ(*run("fetch_update_manifest", R"({"beta":true})"), "null");
    EXPECT_EQ(*run("check_for_app_update", R"({"beta":true})"), "null");
    server_->respond("GET", "/api/update-beta.php", test::FakeResponse::text("oops", 500));
    EXPECT_EQ(run("fetch_update_manifest", R"({"beta":true})").error(),
              "Update manifest request failed: 500 Internal Server Error");
    EXPECT_EQ(run("check_for_app_update", R"({"beta":true})").error(),
              "Could not check for updates: the update server answered 500 Internal Server Error.");
    // The column is where the object ends without the field: {"notes":"n"} is 13 characters long,
    // so the closing brace is column 13.
    server_->respond("GET", "/api/update-beta.php", test::FakeResponse::json(R"({"notes":"n"})"));
    EXPECT_EQ(run("fetch_update_manifest", R"({"beta":true})").error(),
              "The reply could not be decoded: missing field `version` at line 1 column 13");
}

TEST_F(AppUpdates, AGoodPackageReplacesTheProgramFolder) {
    // Both signature formats must install. The second round updates the folder that the first one
    // installed, so it also has to cope with a kept old folder that is already there.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        const std::string program_text = legacy ? "program 0.3.0" : "program 0.2.0";
        // Set before publish_package, which signs this text; the version in it has to equal the
        // one in the manifest or the install is refused.
        trusted_comment_ = update_trusted_comment(legacy ? "0.3.0" : "0.2.0");
        publish_manifest(true, legacy ? "0.3.0" : "0.2.0", "notes",
                         publish_package(program_entries(program_text), std::nullopt, legacy));
        ASSERT_EQ(run("install_app_update", R"({"beta":true})"), CommandReply("null"));
        // The listing is complete, so the absence of old-only.txt shows that the folder was
        // swapped as a whole and not unpacked over the old one. It also shows that the leading
        // "./" of the entries is dropped and that the link stays a link.
        EXPECT_EQ(folder_listing(folder()),
                  ".quorvane-folder=\nlib/libq.so->libq.so.1\nlib/libq.so.1=lib\nquorvane-test=" + program_text + "\n");
        EXPECT_EQ(program_to_restart(), program_);
        EXPECT_EQ(beside(), (std::vector<std::string>{".quorvane.old", "quorvane"}));
        EXPECT_TRUE(fs::is_empty(home().cache_home() / "KEVO" / "updates")) << "the package is removed";
    }
    // The folder kept is the one the last update replaced.
    EXPECT_EQ(read(old_folder() / "quorvane-test"), "program 0.2.0");
}

TEST_F(AppUpdates, APackageOfAsManyEntriesAsAllowedInstalls) {
    // Exactly the limit must pass; the refusal test below uses one entry more, so together they
    // pin the boundary.
    publish_manifest(true, "0.2.0", std::nullopt, publish_package(filled(program_entries("new"), kMaxPackageEntries)));
    ASSERT_EQ(run("install_app_update", R"({"beta":true})"), CommandReply("null"));
    EXPECT_EQ(read(folder() / "quorvane-test"), "new");
    const auto files = std::distance(fs::directory_iterator(folder() / "filler"), fs::directory_iterator());
    // Takes off the program's own entries and the one for the filler folder: with a limit of 100
    // and four program entries, 95 files would remain.
    EXPECT_EQ(static_cast<uint64_t>(files), kMaxPackageEntries - program_entries("new").size() - 1);
}

// Modes from the archive are not taken over as they are. Write access for group and others is
// removed, as is the set-user-ID bit, while the execute bits stay: 0777 becomes 0755, 0666 becomes
// 0644 and 04775 becomes 0755.
TEST_F(AppUpdates, TheInstalledProgramIsWritableByItsOwnerOnly) {
    publish_manifest(true, "0.2.0", std::nullopt,
                     publish_package({TarEntry::file("quorvane-test", "new", 0777), TarEntry::file(".quorvane-folder", ""),
                                      TarEntry::file("lib/libq.so.1", "lib", 0666),
                                      TarEntry::file("lib/helper", "x", 04775)}));
    ASSERT_EQ(run("install_app_update", R"({"beta":true})"), CommandReply("null"));
    EXPECT_EQ(fs::status(folder() / "quorvane-test").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(folder() / "lib/libq.so.1").permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(folder() / "lib/helper").permissions(), fs::perms(0755));
}

TEST_F(AppUpdates, APackageThatDoesNotVerifyIsNeverInstalled) {
    const std::string original = folder_listing(folder());
    // A second, valid key pair, so that the "another key" case fails because of whose key it is
    // and not because the signature is malformed.
    const std::string other_key_file = make_keys(home().root() / "other");
    // Publishing is a function and not a ready value because every case writes and serves its
    // package under the same path. It has to run in the loop, just before its install, or the last
    // case's package would be served to all of them.
    struct Case {
        const char* name;
        std::function<std::string()> publish;  // the signature to announce
        std::string error;
    };
    const std::string key_id = key_id_in(other_key_file);
    const std::string own_id = key_id_in(public_key_file_);
    const Case cases[] = {
        {"tampered package",
         [&] {
             // The package is signed first and changed afterwards. The lowest bit of its last byte
             // is flipped, and serving it again replaces the intact bytes that publish_package had
             // put at that path.
             const std::string sig = publish_package(program_entries("new"));
             std::string bytes = read(home().root() / "app.tar.gz");
             bytes.back() ^= 1;
             server_->serve(test::kPackagePath, bytes);
             return sig;
         },
         "The update package's signature does not verify: the package is damaged or was not signed by the maker."},
        {"another key",
         [&] { return publish_package(program_entries("new"), home().root() / "other" / "sec"); },
         "The update package is signed with the key " + key_id + ", not with the updater's key " + own_id + "."},
        {"altered trusted comment",
         [&] {
             std::string sig = publish_package(program_entries("new"));
             // The new text has the same 14 characters' length, so only the comment's content
             // changes. The signature over the package still fits; the second signature, which
             // covers the trusted comment, does not. The search finds its text because SetUp
             // prepares the comment for 0.2.0.
             sig.replace(sig.find("quorvane 0.2.0"), 14, "quorvane 0.9.0");
             return sig;
         },
         "The trusted comment of the update package's signature does not verify."},
        {"no program file",
         [&] { return publish_package({TarEntry::file("README", "x")}); },
         "The update package holds no program file \"quorvane-test\"."},
        {"no marker",
         [&] { return publish_package({TarEntry::file("quorvane-test", "new", 0755)}); },
         "The update package holds no \".quorvane-folder\" file."},
        {"entry outside the folder",
         [&] {
             auto entries = program_entries("new");
             // Unpacking happens in a folder beside the program folder, so one step up would put
             // the file next to both. The loop looks for it there.
             entries.push_back(TarEntry::file("../escaped", "x"));
             return publish_package(entries);
         },
         "The update package could not be unpacked: The archive entry \"../escaped\" leaves the target folder."},
        {"more entries than a package holds",
         [&] { return publish_package(filled(program_entries("new"), kMaxPackageEntries + 1)); },
         "The update package could not be unpacked: The archive holds more than " +
             std::to_string(kMaxPackageEntries) + " entries."},
        {"hard link that re-anchors an inner link two folders up",
         [&] {
             auto entries = program_entries("new");
             // Seen from lib/jvm, "../../lib" leads to the package's own lib, so this link is
             // allowed. The hard link gives the same link a second name at the top of the package,
             // where "../../lib" leads out. A link's target therefore has to be judged again at
             // each place it gets a name.
             entries.push_back(TarEntry::symlink("lib/jvm/up", "../../lib"));
             entries.push_back(TarEntry::hardlink("up", "lib/jvm/up"));
             return publish_package(entries);
         },
         "The update package could not be unpacked: The archive entry \"up\" is a symbolic link out of the target "
         "folder."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish_manifest(true, "0.2.0", std::nullopt, c.publish());
        auto r = run("install_app_update", R"({"beta":true})");
        // An unexpected success turns into the text "installed", so the failure message shows both
        // outcomes as plain strings.
        EXPECT_EQ(r ? "installed" : r.error(), c.error);
        EXPECT_EQ(folder_listing(folder()), original);
        // The exact list also rules out ".quorvane.old": a refused package must not have started
        // the swap.
        EXPECT_EQ(beside(), std::vector<std::string>{"quorvane"}) << "no staging folder is left";
        EXPECT_FALSE(program_to_restart());
        EXPECT_FALSE(fs::exists(folder().parent_path() / "escaped"));
    }
}

// A maker-signed package is only what its signed comment says it is: an old
// release (or another machine's build) offered under a newer manifest entry
// is refused after the download, and the package goes.
TEST_F(AppUpdates, TheSignedCommentMustNameTheOfferedVersionAndThisPlatform) {
    const std::string original = folder_listing(folder());
    // Picks a platform that differs from the one this test was built for, so the mismatch is real
    // on either machine.
    const std::string other_platform =
        kUpdaterPlatform == "linux-x86_64" ? "linux-aarch64" : "linux-x86_64";
    struct Case {
        std::string comment;
        std::string error;
    };
    const Case cases[] = {
        {update_trusted_comment("0.1.13"),
         "The update package is version 0.1.13, but the update offers version 0.2.0, so it is not installed."},
        {update_trusted_comment("0.2.0", other_platform),
         "The update package was built for \"" + other_platform + "\", not for " + std::string(kUpdaterPlatform) +
             ", so it is not installed."},
        {"quorvane update",
         "The update package's signature does not name its version and platform (its trusted comment is "
         "\"quorvane update\"), so it is not installed."},
        {"timestamp:1700000000\tfile:app.tar.gz",
         "The update package's signature does not name its version and platform (its trusted comment is "
         "\"timestamp:1700000000\tfile:app.tar.gz\"), so it is not installed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        // publish_package signs this text with the right key, so the signature itself verifies and
        // only the meaning of the comment can cause the refusal.
        trusted_comment_ = c.comment;
        publish_manifest(true, "0.2.0", std::nullopt, publish_package(program_entries("old release")));
        auto r = run("install_app_update", R"({"beta":true})");
        EXPECT_EQ(r ? "installed" : r.error(), c.error);
        EXPECT_EQ(folder_listing(folder()), original);
        EXPECT_EQ(beside(), std::vector<std::string>{"quorvane"});
        EXPECT_TRUE(fs::is_empty(home().cache_home() / "KEVO" / "updates")) << "the downloaded package is removed";
        EXPECT_FALSE(program_to_restart());
    }
    // One download for each case. The comment comes with the manifest, but the refusal is expected
    // only once the package has been fetched.
    EXPECT_EQ(server_->request_count("GET", test::kPackagePath), std::size(cases)) << "refused after the download";

    // The same offer with a matching comment installs, which shows that the comment alone caused
    // the refusals above.
    trusted_comment_ = update_trusted_comment("0.2.0");
    publish_manifest(true, "0.2.0", std::nullopt, publish_package(program_entries("new")));
    ASSERT_EQ(run("install_app_update", R"({"beta":true})"), CommandReply("null"));
    EXPECT_EQ(read(program_), "new");
}

// An install killed while it unpacked leaves its staging folder beside the
// program folder; the next check removes it, unless an install that still
// runs (another process) holds it.
TEST_F(AppUpdates, TheNextCheckRemovesTheStagingFolderOfAKilledInstall) {
    // The two folders get the same contents and the same age. Only the lock taken below tells them
    // apart, so the lock must be what saves the second one.
    const fs::path killed = folder().parent_path() / ".quorvane.update-4000001";
    const fs::path running = folder().parent_path() / ".quorvane.update-4000002";
    for (const auto& dir : {killed, running}) {
        fs::create_directories(dir / "lib");
        std::ofstream(dir / "quorvane-test") << "half unpacked";
        // Comes after the contents are written, because adding an entry to a folder renews its
        // modification time.
        test::backdate(dir);
    }
    test::LockHolder holder(running);
    // The check must not run before the lock is held, or the running install's folder would be
    // removed as well.
    ASSERT_TRUE(holder.holding());
    // The suffix is not a number, so this is not taken for a staging folder and has to survive
    // both checks, although it is old and unlocked.
    fs::create_directories(folder().parent_path() / ".quorvane.update-notapid");
    test::backdate(folder().parent_path() / ".quorvane.update-notapid");

    // The signature is a dummy: 0.1.14 is not newer than the running version, so nothing is
    // installed and only the cleanup matters here.
    publish_manifest(true, "0.1.14", std::nullopt, "sig");
    EXPECT_EQ(*run("check_for_app_update", R"({"beta":true})"), "null");
    EXPECT_EQ(beside(), (std::vector<std::string>{".quorvane.update-4000002", ".quorvane.update-notapid", "quorvane"}));
    // Killing the holder frees its lock, and the next check then treats the folder like any other
    // leftover.
    holder.kill();
    EXPECT_EQ(*run("check_for_app_update", R"({"beta":true})"), "null");
    EXPECT_EQ(beside(), (std::vector<std::string>{".quorvane.update-notapid", "quorvane"}));
}

// Two conditions have to hold: the comment is exactly the text for the offered version and this
// platform, and the offered version is newer than the running one. With 0.1.14 running, "quorvane
// 0.2.0" plus this platform is accepted for an offer of 0.2.0. The other case, the doubled or
// trailing space and the extra word are refused, since nothing is trimmed or skipped.
TEST(UpdateTrustedComment, IsReadExactly) {
    EXPECT_EQ(update_trusted_comment("1.2.3-beta.1", "linux-x86_64"), "quorvane 1.2.3-beta.1 linux-x86_64");
    const std::string here(kUpdaterPlatform);
    struct Case {
        std::string comment, offered, running;
        bool accepted;
    };
    const Case cases[] = {
        {"quorvane 0.2.0 " + here, "0.2.0", "0.1.14", true},
        {"quorvane 1.0.0-rc.1 " + here, "1.0.0-rc.1", "0.9.9", true},
        {"quorvane 0.1.14 " + here, "0.1.14", "0.1.14", false},  // the running version again
        {"quorvane 0.2.0-rc.1 " + here, "0.2.0-rc.1", "0.2.0", false},  // a pre-release of the running one
        {"quorvane 0.2.0 " + here, "0.2.00", "0.1.14", false},  // the same text, not only an equal order
        {"Quorvane 0.2.0 " + here, "0.2.0", "0.1.14", false},
        {"quorvane  0.2.0 " + here, "0.2.0", "0.1.14", false},
        {"quorvane 0.2.0 " + here + " ", "0.2.0", "0.1.14", false},
        {"quorvane 0.2.0 " + here + " extra", "0.2.0", "0.1.14", false},
        {"quorvane 0.2 " + here, "0.2", "0.1.14", false},
        {"quorvane 0.2.0", "0.2.0", "0.1.14", false},
        {"", "0.2.0", "0.1.14", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment + " offered " + c.offered + " running " + c.running);
        // Only acceptance is compared here; the wording of the refusals is covered by the install
        // test above.
        EXPECT_EQ(check_update_trusted_comment(c.comment, c.offered, c.running).has_value(), c.accepted);
    }
}

TEST_F(AppUpdates, NothingNewerInstallsNothing) {
    // The package is properly signed and served, so the equal version is the only thing that stops
    // the install, and it does so before any download.
    publish_manifest(false, "0.1.14", std::nullopt, publish_package(program_entries("new")));
    EXPECT_EQ(run("install_app_update", R"({"beta":false})").error(), "No update available.");
    EXPECT_EQ(server_->request_count("GET", test::kPackagePath), 0u);
    // A version needs all three numbers. It cannot be compared as "0.1", and this is reported as
    // an error rather than as no update.
    publish_manifest(false, "0.1", std::nullopt, "sig");
    EXPECT_EQ(run("install_app_update", R"({"beta":false})").error(),
              "The update manifest's version \"0.1\" is not a semantic version.");
}

TEST_F(AppUpdates, AFolderThatMayNotBeReplacedStillChecksButRefusesToInstall) {
    // Checking needs no write access, so the update is still offered although it could not be
    // installed in such a folder.
    publish_manifest(true, "0.2.0", "notes", publish_package(program_entries("new")));
    EXPECT_EQ(*run("check_for_app_update", R"({"beta":true})"), R"({"version":"0.2.0","body":"notes"})");
    // The writability check as a user who may not write there: root may
    // write anywhere, so a child process drops to "nobody" first.
    const std::string text = test::output_of_child([&] {
        // As root, the group is given up before the user, because a process that is no longer root
        // may not change its group; if either fails the child exits without a verdict. Any other
        // user owns the folders and makes them read-only instead. Those modes outlast the child,
        // so they are restored after it; otherwise the marker could not be removed further down.
        if (::geteuid() == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        } else {
            ::chmod(folder().c_str(), 0555);
            ::chmod(folder().parent_path().c_str(), 0555);
        }
        auto r = check_program_folder_replaceable(program_);
        // The child cannot hand back an object, so its verdict travels as text: "writable" or the
        // error.
        return r ? std::string("writable") : r.error();
    });
    ::chmod(folder().c_str(), 0755);
    ::chmod(folder().parent_path().c_str(), 0755);
    EXPECT_EQ(text, "The update cannot be installed: the program folder " + folder().string() +
                        " cannot be written (Permission denied (os error 13)). A program installed by the "
                        "system's package manager is updated by it.");

    // A folder that is not the program's own (a shared bin folder) is never
    // swapped, whoever may write it.
    fs::remove(folder() / ".quorvane-folder");
    // Taken after the marker is removed, since that removal changes the listing itself.
    const std::string before = folder_listing(folder());
    EXPECT_EQ(run("install_app_update", R"({"beta":true})").error(),
              "The update cannot be installed: the program folder " + folder().string() +
                  " is not the program's own (it holds no \".quorvane-folder\" file), so it is not replaced.");
    EXPECT_EQ(folder_listing(folder()), before);
    EXPECT_EQ(server_->request_count("GET", test::kPackagePath), 0u) << "refused before the download";
}

#ifdef QUORVANE_CLI_PATH
// The tool is a separate process and does not see the endpoints that the fixture overrides in this
// one. They are written to a file that the tool is pointed to by an environment variable, set for
// this one command only.
TEST_F(AppUpdates, CommandLineToolChecksTheBetaChannel) {
    publish_manifest(true, "0.2.0", "Beta notes", publish_package(program_entries("new")));
    const fs::path override_file = home().root() / "endpoints.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool starts and reads it.
    std::ofstream(override_file) << json::Value{{"backend_base", endpoints()->backend_base},
                                                {"resolve", endpoints()->resolve},
                                                {"ca_file", endpoints()->ca_file},
                                                {"updater_public_key", endpoints()->updater_public_key}}
                                        .dump();
    // The single quotes keep the shell from touching the path and the JSON. Error output is merged
    // in, so a stray message would make the comparison below fail.
    const std::string cmd = "QUORVANE_ENDPOINTS='" + override_file.string() + "' " + QUORVANE_CLI_PATH +
                            " invoke check_for_app_update '{\"beta\":true}' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(p);
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
    // The reply is the same JSON as from the command in process, followed by one newline.
    EXPECT_EQ(out, "{\"version\":\"0.2.0\",\"body\":\"Beta notes\"}\n");
}
#endif

}  // namespace
}  // namespace qv
