// Where the video decoder takes its FFmpeg module from: only the program's
// own folder, and only a file that this user or root owns, in a folder this
// user or root owns, neither writable by anyone else. A program is copied
// into a fresh tree with modules around it and opens a video; a planted
// module leaves a mark the moment it is loaded.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kit/own_folder_program.h"
#include "kit/temp_home.h"
#include "platform/process.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;   // the account the tests act as besides root
constexpr uid_t kThird = 65533;   // an account that is neither

enum class Module { None, Real, Planted, Broken, LinkToPlanted, Fifo };

struct Place {
    Module module = Module::None;
    uid_t owner = 0;
    unsigned mode = 0644;
};

struct Case {
    std::string what;
    Place above;                  // one folder up from the program
    Place beside;                 // the program's own folder
    uid_t folder_owner = 0;       // of the program's folder
    unsigned folder_mode = 0755;
    std::optional<uid_t> run_as;  // none: as the test runs
    std::string expect;           // "opened 120x60", or a part of the refusal
    bool check_fifo = false;      // the measuring child's name beside the program a FIFO
};

void put(const fs::path& at, const Place& p) {
    if (p.module == Module::None) return;
    if (p.module == Module::LinkToPlanted) {
        // A module that would pass every check, reached through a link.
        const fs::path target = at.parent_path().parent_path() / "linked.so";
        put(target, {Module::Planted, p.owner, p.mode});
        fs::create_symlink(target, at);
        return;
    }
    if (p.module == Module::Fifo) {
        // Opening it for reading would wait for a writer that never comes.
        ASSERT_EQ(::mkfifo(at.c_str(), p.mode), 0);
        ASSERT_EQ(::chown(at.c_str(), p.owner, p.owner), 0);
        return;
    }
    if (p.module == Module::Broken) {
        // Fails to load, as one whose FFmpeg libraries are missing does.
        FILE* f = std::fopen(at.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not a module", f);
        std::fclose(f);
    } else {
        fs::copy_file(p.module == Module::Real ? QUORVANE_VIDEO_MODULE_PATH : QUORVANE_PLANTED_MODULE_PATH, at);
    }
    ASSERT_EQ(::chown(at.c_str(), p.owner, p.owner), 0);
    ASSERT_EQ(::chmod(at.c_str(), p.mode), 0);
}

class VideoModuleTest : public test::HomeTest {};

TEST_F(VideoModuleTest, LoadsOnlyASafeModuleFromTheProgramsOwnFolder) {
    const bool root = ::geteuid() == 0;
    const uid_t me = ::geteuid();
    const std::string opened = "opened 32x18";  // tiny.mp4
    std::vector<Case> cases = {
        {"a safe module beside the program", {}, {Module::Real, me, 0755}, me, 0755, {}, opened},
        {"nothing beside the program (no build-folder fallback)", {}, {}, me, 0755, {}, "libquorvane_video.so not found"},
        {"a module one folder up, none beside", {Module::Planted, me, 0755}, {}, me, 0755, {}, "not found"},
        {"a module one folder up, the one beside failing to load", {Module::Planted, me, 0755}, {Module::Broken, me, 0755},
         me, 0755, {}, "libquorvane_video.so: "},
        {"a group-writable module beside", {}, {Module::Planted, me, 0775}, me, 0755, {}, "is writable by others"},
        {"an other-writable module beside", {}, {Module::Planted, me, 0757}, me, 0755, {}, "is writable by others"},
        {"a group-writable folder", {}, {Module::Planted, me, 0755}, me, 0775, {}, "bin is writable by others"},
        {"an other-writable folder, sticky", {}, {Module::Planted, me, 0755}, me, 01777, {}, "bin is writable by others"},
        {"a symbolic link beside", {}, {Module::LinkToPlanted, me, 0755}, me, 0755, {}, "libquorvane_video.so: "},
        {"a FIFO beside", {}, {Module::Fifo, me, 0644}, me, 0755, {}, "libquorvane_video.so is not a regular file"},
        {"a safe module, the measuring child a FIFO", {}, {Module::Real, me, 0755}, me, 0755, {},
         "quorvane-video-check is not a regular file", true},
    };
    if (root) {
        const std::vector<Case> accounts = {
            {"another account's module one folder up, the one beside failing to load", {Module::Planted, kOther, 0755},
             {Module::Broken, 0, 0644}, 0, 0755, {}, "libquorvane_video.so: "},
            {"another account's module beside", {}, {Module::Planted, kOther, 0755}, 0, 0755, {}, "belongs to another user"},
            {"another account's folder", {}, {Module::Planted, 0, 0755}, kOther, 0755, {}, "bin belongs to another user"},
            {"the user's own module and folder", {}, {Module::Real, kOther, 0755}, kOther, 0755, kOther, opened},
            {"root's module and folder, for a user", {}, {Module::Real, 0, 0755}, 0, 0755, kOther, opened},
            {"a third account's module, for a user", {}, {Module::Planted, kThird, 0755}, 0, 0755, kOther,
             "belongs to another user"},
            {"a third account's module one folder up, for a user", {Module::Planted, kThird, 0755}, {}, kOther, 0755, kOther,
             "not found"},
        };
        cases.insert(cases.end(), accounts.begin(), accounts.end());
    }

    // Every account may walk the tree; marks may be left by anyone.
    ASSERT_EQ(::chmod(home().root().c_str(), 0755), 0);
    const fs::path marks = home().root() / "marks";
    fs::create_directory(marks);
    ASSERT_EQ(::chmod(marks.c_str(), 0777), 0);
    const fs::path video = home().root() / "tiny.mp4";
    fs::copy_file(fs::path(QUORVANE_FUZZ_CORPUS) / "video/tiny.mp4", video);
    ASSERT_EQ(::chmod(video.c_str(), 0644), 0);

    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path top = home().root() / ("case" + std::to_string(n++));
        const fs::path program = test::copy_into_fresh_folder(top, QUORVANE_VIDEO_PROBE_PATH);
        const fs::path bin = program.parent_path();
        put(top / "libquorvane_video.so", c.above);
        put(bin / "libquorvane_video.so", c.beside);
        // The child that measures a video before it is opened lies beside the program too.
        if (c.check_fifo) ASSERT_EQ(::mkfifo((bin / "quorvane-video-check").c_str(), 0755), 0);
        else fs::copy_file(QUORVANE_VIDEO_CHECK_PATH, bin / "quorvane-video-check");
        ASSERT_EQ(::chown((bin / "quorvane-video-check").c_str(), c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(::chmod((bin / "quorvane-video-check").c_str(), 0755), 0);
        ASSERT_EQ(::chown(bin.c_str(), c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(::chmod(bin.c_str(), c.folder_mode), 0);

        // A file never measured before, so no kept verdict answers for the child.
        fs::path input = video;
        if (c.check_fifo) {
            input = top / "unmeasured.mp4";
            fs::copy_file(video, input);
            ASSERT_EQ(::chmod(input.c_str(), 0644), 0);
        }
        const fs::path mark = marks / top.filename();
        auto run = test::run_as_account(
            program, {input.string()}, c.run_as,
            ProcessOptions{.env = {{"QV_PLANTED_MARK", mark.string()}}, .timeout = std::chrono::seconds(60)});
        ASSERT_TRUE(run) << run.error();
        const std::string out = run->out.substr(0, run->out.find('\n'));
        // A planted module never runs, whatever else happens.
        EXPECT_FALSE(fs::exists(mark)) << "a planted module was loaded: " << out;
        size_t lines = 0;
        for (size_t at = run->err.find("[Video] "); at != std::string::npos; at = run->err.find("[Video] ", at + 1)) ++lines;
        if (c.expect == opened) {
            EXPECT_EQ(out, opened) << run->err;
            EXPECT_EQ(lines, 0u) << run->err;
        } else {
            EXPECT_TRUE(out.starts_with("Video decoding is unavailable: ")) << out;
            EXPECT_NE(out.find(c.expect), std::string::npos) << out;
            // The module's refusal is told once, in the log; the measuring child's comes with the video's.
            EXPECT_EQ(lines, c.check_fifo ? 0u : 1u) << run->err;
        }
    }
}

}  // namespace
}  // namespace qv
