// Where the media code takes ffmpeg and ffprobe from: the program's own
// folder only when the file and the folder belong to this user or root, no
// one else may write them and the name is no symbolic link; else PATH. A
// program is copied into a fresh folder with tools around it and runs both;
// a planted tool leaves a mark the moment it runs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/own_folder_program.h"
#include "kit/temp_home.h"
#include "platform/process.h"
#include "platform/store_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;  // the account the tests act as besides root
constexpr uid_t kThird = 65533;  // an account that is neither

enum class Tool { None, Safe, Planted, LinkToPlanted, Fifo };

struct Place {
    Tool tool = Tool::None;
    uid_t owner = 0;
    unsigned mode = 0755;
};

struct Case {
    std::string what;
    Place ffmpeg;                 // beside the program
    Place ffprobe;                // beside the program
    uid_t folder_owner = 0;       // of the program's folder
    unsigned folder_mode = 0755;
    std::optional<uid_t> run_as;  // none: as the test runs
    std::string expect_ffmpeg;    // the first line the probe printed for it
    std::string expect_ffprobe;
    int refusals = 0;             // log lines naming a refused tool
};

std::string script(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }

void put_file(const fs::path& at, const std::string& text, uid_t owner, unsigned mode) {
    ASSERT_TRUE(write_file_atomic(at, text));
    ASSERT_EQ(::chown(at.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(at.c_str(), mode), 0);
}

// A planted tool says it ran (a mark, then its name); a safe one beside the
// program says where it lies.
void put(const fs::path& at, const Place& p) {
    const std::string name = at.filename().string();
    const std::string planted = script(": > \"$QV_PLANTED_MARK\"; echo planted " + name);
    switch (p.tool) {
    case Tool::None: return;
    case Tool::Safe: put_file(at, script("echo beside " + name), p.owner, p.mode); return;
    case Tool::Planted: put_file(at, planted, p.owner, p.mode); return;
    // Opening it for reading would wait for a writer that never comes.
    case Tool::Fifo:
        ASSERT_EQ(::mkfifo(at.c_str(), p.mode), 0);
        ASSERT_EQ(::chown(at.c_str(), p.owner, p.owner), 0);
        return;
    case Tool::LinkToPlanted: {
        // A file that would pass every check, reached through a link.
        const fs::path target = at.parent_path().parent_path() / ("linked-" + name);
        put_file(target, planted, p.owner, p.mode);
        fs::create_symlink(target, at);
        return;
    }
    }
}

class MediaToolsLookupTest : public test::HomeTest {};

TEST_F(MediaToolsLookupTest, RunsOnlySafeToolsFromTheProgramsOwnFolderElsePath) {
    const uid_t me = ::geteuid();
    const std::string beside = "beside ffmpeg", beside_probe = "beside ffprobe";
    const std::string path = "path ffmpeg", path_probe = "path ffprobe";
    const std::string no_probe = "ffprobe was not found beside ffmpeg";
    const Place safe{Tool::Safe, me, 0755};
    std::vector<Case> cases = {
        {"safe tools beside the program", safe, safe, me, 0755, {}, beside, beside_probe, 0},
        {"nothing beside the program", {}, {}, me, 0755, {}, path, path_probe, 0},
        {"a group-writable ffmpeg", {Tool::Planted, me, 0775}, safe, me, 0755, {}, path, path_probe, 1},
        {"an other-writable ffmpeg", {Tool::Planted, me, 0757}, safe, me, 0755, {}, path, path_probe, 1},
        {"ffmpeg a symbolic link", {Tool::LinkToPlanted, me, 0755}, safe, me, 0755, {}, path, path_probe, 1},
        {"a group-writable folder", {Tool::Planted, me, 0755}, {Tool::Planted, me, 0755}, me, 0775, {}, path,
         path_probe, 1},
        {"an other-writable folder, sticky", {Tool::Planted, me, 0755}, {Tool::Planted, me, 0755}, me, 01777, {},
         path, path_probe, 1},
        {"a safe ffmpeg, an other-writable ffprobe", safe, {Tool::Planted, me, 0757}, me, 0755, {}, beside, no_probe,
         1},
        {"a safe ffmpeg, ffprobe a symbolic link", safe, {Tool::LinkToPlanted, me, 0755}, me, 0755, {}, beside,
         no_probe, 1},
        {"ffmpeg a FIFO", {Tool::Fifo, me, 0755}, safe, me, 0755, {}, path, path_probe, 1},
        {"a safe ffmpeg, ffprobe a FIFO", safe, {Tool::Fifo, me, 0755}, me, 0755, {}, beside, no_probe, 1},
    };
    if (me == 0) {
        const std::vector<Case> accounts = {
            {"another account's ffmpeg", {Tool::Planted, kOther, 0755}, safe, 0, 0755, {}, path, path_probe, 1},
            {"another account's ffprobe", safe, {Tool::Planted, kOther, 0755}, 0, 0755, {}, beside, no_probe, 1},
            {"another account's folder", {Tool::Planted, 0, 0755}, {Tool::Planted, 0, 0755}, kOther, 0755, {}, path,
             path_probe, 1},
            {"the user's own tools and folder", {Tool::Safe, kOther, 0755}, {Tool::Safe, kOther, 0755}, kOther, 0755,
             kOther, beside, beside_probe, 0},
            {"root's tools and folder, for a user", safe, safe, 0, 0755, kOther, beside, beside_probe, 0},
            {"a third account's ffmpeg, for a user", {Tool::Planted, kThird, 0755}, {Tool::Safe, kOther, 0755},
             kOther, 0755, kOther, path, path_probe, 1},
            {"the user's ffmpeg in a third account's folder", {Tool::Planted, kOther, 0755},
             {Tool::Planted, kOther, 0755}, kThird, 0755, kOther, path, path_probe, 1},
        };
        cases.insert(cases.end(), accounts.begin(), accounts.end());
    }

    // Every account may walk the tree and run what is on PATH; marks may be
    // left by anyone.
    ASSERT_EQ(::chmod(home().root().c_str(), 0755), 0);
    const fs::path marks = home().root() / "marks";
    fs::create_directory(marks);
    ASSERT_EQ(::chmod(marks.c_str(), 0777), 0);
    const fs::path on_path = home().root() / "on-path";
    fs::create_directory(on_path);
    ASSERT_EQ(::chmod(on_path.c_str(), 0755), 0);
    put_file(on_path / "ffmpeg", script("echo path ffmpeg"), 0, 0755);
    put_file(on_path / "ffprobe", script("echo path ffprobe"), 0, 0755);

    int n = 0, planted_ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path top = home().root() / ("case" + std::to_string(n++));
        const fs::path program = test::copy_into_fresh_folder(top, QUORVANE_MEDIA_TOOLS_PROBE_PATH);
        const fs::path bin = program.parent_path();
        put(bin / "ffmpeg", c.ffmpeg);
        put(bin / "ffprobe", c.ffprobe);
        ASSERT_EQ(::chown(bin.c_str(), c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(::chmod(bin.c_str(), c.folder_mode), 0);

        const fs::path mark = marks / top.filename();
        auto run = test::run_as_account(
            program, {}, c.run_as,
            ProcessOptions{.env = {{"QV_PLANTED_MARK", mark.string()}, {"PATH", on_path.string()}},
                           .timeout = std::chrono::seconds(60)});
        ASSERT_TRUE(run) << run.error();
        // A planted tool never runs, whatever else happens.
        EXPECT_FALSE(fs::exists(mark)) << "a planted tool ran:\n" << run->out;
        planted_ran += fs::exists(mark);
        EXPECT_EQ(run->out, "ffmpeg: " + c.expect_ffmpeg + "\nffprobe: " + c.expect_ffprobe + "\n") << run->err;
        int lines = 0;
        for (size_t at = run->err.find("[Media] "); at != std::string::npos; at = run->err.find("[Media] ", at + 1))
            ++lines;
        // A refusal is told once, in the log.
        EXPECT_EQ(lines, c.refusals) << run->err;
    }
    RecordProperty("planted_tools_that_ran", planted_ran);
}

}  // namespace
}  // namespace qv
