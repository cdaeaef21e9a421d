/*
 * Runs the media commands for backgrounds, default videos and playback copies, and the setup step
 * that starts the downloads. Many answers come before the work is done: a command replies at once,
 * a background task goes on, and the tests follow it through events recorded by the shell or by
 * polling until it is idle. The tests of the command line tool start a new process for each call,
 * so what one call leaves to the next has to be on disk. Their settings reach the tool through
 * environment variables.
 */
#include <gtest/gtest.h>
#include <future>
#include <sys/stat.h>
#include <fcntl.h>

#include <thread>

#include "app/dispatcher.h"
#include "app/setup.h"
#include "platform/paths.h"
#include "media/backgrounds.h"
#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/run_cli.h"
#include "kit/scoped_endpoints.h"
#include "media/default_video_downloads.h"
#include "media/default_video_fixture.h"
#include "media/media_fixture.h"
#include "media/video_playback.h"

namespace qv {
namespace {

class MediaCommands : public test::DefaultVideoTest {
protected:
    // Runs any command, synchronous or a task, and waits for its answer.
    CommandReply run(std::string name, std::string_view args) {
        return test::run_command(app, std::move(name), args);
    }
    // Polls up to 3000 times with 10 ms between, about 30 seconds, and then returns without
    // failing. What the task achieved has to be checked by the caller.
    void wait_idle() {
        for (int i = 0; i < 3000 && default_video_task_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The download task must be over before the base class tears down, and before shell and app,
    // which it may still report to, are destroyed.
    void TearDown() override {
        wait_idle();
        DefaultVideoTest::TearDown();
    }
    test::RecordingShell shell;
    AppContext app{shell};
};

// The rows run in order in one home, so a row that changes something counts for those after it.
// They also fix where commands differ: for a path outside the media folders delete_background
// gives an error, extract_background_accent a null. An optional argument such as prepareProxy may
// be null, but a value of the wrong type is refused.
TEST_F(MediaCommands, EveryCommandIsWiredWithItsArguments) {
    struct Case {
        const char* name;
        const char* args;
        const char* reply;  // exact reply, or "!" + error text
    } cases[] = {
        {"list_backgrounds", "{}", "[]"},
        {"clear_custom_background", "{}", "null"},
        {"import_background_from_path", "{}", "!command import_background_from_path missing required key sourcePath"},
        {"import_background_from_path", R"({"sourcePath":"/nope.png"})", "!File not found."},
        {"delete_background", R"({"path":"/etc/passwd"})", "!Invalid background path."},
        {"extract_background_accent", R"({"path":"/etc/passwd"})", "null"},
        {"prioritize_default_video_download", R"({"filename":"clip.txt"})", "null"},
        {"prioritize_default_video_download", R"({"filename":5})",
         "!invalid args `filename` for command `prioritize_default_video_download`: invalid type: integer `5`, expected a string"},
        {"list_default_videos", "{}", R"([{"filename":"Ashes.mp4","label":"Ashes"}])"},
        {"list_default_video_previews", "{}",
         R"([{"filename":"Ashes.mp4","label":"Ashes","poster":null,"is_complete":false,"downloading":true}])"},
        {"list_default_video_download_states", "{}",
         R"([{"filename":"Ashes.mp4","status":"pending","bytes_downloaded":0,"bytes_total":null,"is_remote":true}])"},
        {"resolve_default_video_src", R"({"filename":"Ashes.mp4","prepareProxy":null})",
         R"({"src":"","is_local":false,"is_complete":false,"proxy_pending":true,"is_hls":false})"},
        {"resolve_default_video_src", R"({"filename":"Ashes.mp4","prepareProxy":"yes"})",
         "!invalid args `prepareProxy` for command `resolve_default_video_src`: invalid type: string \"yes\", expected a boolean"},
        {"ensure_default_video_poster", R"({"filename":"a/b.mp4"})", "!Invalid video filename"},
        {"extract_default_video_accent", R"({"filename":"Ashes.mp4"})", "null"},
        {"resolve_playback_video_src", R"({"path":" "})", "!Video file not found"},
        {"resolve_playback_image_src", R"({"path":"/etc/hosts","kind":null})", "!Invalid image path"},
        {"fetch_version_tile_image", R"({"url":"http://minecraft.net/a.png"})", "!Artwork URL must be HTTPS"},
    };
    // Written before the first call, with a single video, so that the list replies can be compared
    // whole.
    packaged_manifest(R"({"videos":["Ashes.mp4"]})");
    for (const auto& c : cases) {
        auto r = run(c.name, c.args);
        // The + 1 skips the "!" mark. A success where an error was expected is shown with "<ok> "
        // in front, so it cannot match by chance.
        if (c.reply[0] == '!') EXPECT_EQ(r ? "<ok> " + *r : r.error(), c.reply + 1) << c.name << " " << c.args;
        else EXPECT_EQ(r.value_or("<error> " + r.error()), c.reply) << c.name << " " << c.args;
    }
}

TEST_F(MediaCommands, APriorityRequestDownloadsThroughTheDispatcher) {
    test::FakeServer server;
    test::ScopedEndpoints ep([&](Endpoints& e) { e.backend_base = server.origin(); });
    server.respond("GET", "/backend/videos/manifest.json", test::FakeResponse::json(R"({"videos":["Ashes.mp4"]})"));
    server.serve("/backend/videos/Ashes.mp4", "ashes!");
    // The packaged list is empty, so the video can be known only from the server's manifest.
    packaged_manifest(R"({"videos":[]})");
    EXPECT_EQ(run("prioritize_default_video_download", R"({"filename":"Ashes.mp4"})").value(), "null");
    // The command's "null" comes back while the download may still be running. The second progress
    // event is the one that reports completion: "ashes!" is 6 bytes, hence 6 of 6 below.
    ASSERT_TRUE(shell.wait_for("default-videos:progress", 2));
    wait_idle();
    EXPECT_EQ(shell.events_named("default-videos:progress")[1].payload_json,
              R"({"filename":"Ashes.mp4","status":"complete","bytes_downloaded":6,"bytes_total":6})");
    auto src = run("resolve_default_video_src", R"({"filename":"Ashes.mp4","prepareProxy":false})");
    ASSERT_TRUE(src) << src.error();
    EXPECT_EQ(*src, R"({"src":"","is_local":true,"is_complete":true,"proxy_pending":false,"is_hls":false})");
}

TEST_F(MediaCommands, TheSetupStepAllowsTheMediaFoldersAndStartsTheDownloads) {
    test::FakeServer server;
    test::ScopedEndpoints ep([&](Endpoints& e) { e.backend_base = server.origin(); });
    server.respond("GET", "/backend/videos/manifest.json", test::FakeResponse::json(R"({"videos":["Flame.mp4"]})"));
    server.serve("/backend/videos/Flame.mp4", "flame");
    // The setup step hands its shell to services that serve until the
    // program ends (the LAN IPC server logs through it well after this
    // test), as the window's shell lives as long as the program: so does
    // this one. The server takes a free port.
    static auto& lasting = *new test::RecordingShell;
    // The shell is static, so when the test is repeated in one process it would still hold the
    // events of the earlier run.
    lasting.clear();
    AppContext lasting_app{lasting};
    const_cast<test::TempHome&>(home()).set("QUORVANE_IPC_PORT", "0");
    setup_step(lasting_app, {"quorvane"});
    ASSERT_TRUE(lasting.wait_for("default-videos:progress", 2));
    wait_idle();
    EXPECT_EQ(*read_file(default_video_file_path("Flame.mp4")), "flame");
    // The grants are searched and not compared as a list, so further grants do no harm. Each
    // folder must be granted as a directory and recursively.
    bool backgrounds = false, videos = false;
    for (const auto& g : lasting.asset_grants()) {
        backgrounds |= g.is_dir && g.recursive && g.path == backgrounds_dir();
        videos |= g.is_dir && g.recursive && g.path == default_videos_dir();
    }
    EXPECT_TRUE(backgrounds);
    EXPECT_TRUE(videos);
}

// The desktop entries are written beside the window, not on its thread: a
// mimeapps.list that holds its reader (a FIFO nobody writes yet) keeps the
// deep-link registration waiting, and the setup step returns all the same.
TEST_F(MediaCommands, TheSetupStepDoesNotWaitForTheDesktopEntries) {
    static auto& lasting = *new test::RecordingShell;
    lasting.clear();
    AppContext lasting_app{lasting};
    const_cast<test::TempHome&>(home()).set("QUORVANE_IPC_PORT", "0");
    const fs::path list = paths::config_home() / "mimeapps.list";
    fs::create_directories(list.parent_path());
    // Opening a FIFO for reading blocks until somebody opens it for writing, which holds up the
    // registration for as long as the test likes.
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    // Runs on its own thread, so that a setup step that does wait shows up as a timeout here.
    auto setup = std::async(std::launch::async, [&] { setup_step(lasting_app, {"quorvane"}); });
    const bool returned = setup.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // A check that lets the test go on: the future's destructor waits for the thread, so leaving
    // now, with the FIFO still unopened, could hang for good.
    EXPECT_TRUE(returned);
    // Let the registration read an empty list and go on.
    const int w = ::open(list.c_str(), O_WRONLY);
    // Opening for writing waits in turn for a reader, so getting here shows that the registration
    // did reach the file. Closing without a write gives that reader an end of file, which is the
    // empty list.
    ASSERT_GE(w, 0);
    ::close(w);
    setup.wait();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A FIFO is not a regular file, so the loop ends when the registration has put a real file in
    // its place, or after 30 seconds.
    while (!fs::is_regular_file(list) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(list).value_or(""), "[Default Applications]\nx-scheme-handler/quorvane=quorvane.desktop\n");
    wait_idle();
}

#ifdef QUORVANE_CLI_PATH
TEST_F(MediaCommands, CommandLineToolListsTheShippedDefaultVideos) {
    // No packaged manifest of the test's own: the build's front-end manifest.
    auto run = test::run_cli("list_default_videos", "{}");
    EXPECT_EQ(run.status, 0);
    // The order is part of the check: Default comes first, ahead of names that sort before it.
    EXPECT_EQ(run.output, R"([{"filename":"Default.mp4","label":"Default"},{"filename":"Ashes.mp4","label":"Ashes"},)"
                          R"({"filename":"Flame.mp4","label":"Flame"},{"filename":"Space.mp4","label":"Space"}])"
                          "\n");
}

TEST_F(MediaCommands, CommandLineToolRunsTheDownloadTaskToItsEnd) {
    test::FakeServer server;
    server.respond("GET", "/backend/videos/manifest.json",
                   test::FakeResponse::json(R"({"videos":["Default.mp4","Space.mp4"]})"));
    server.serve("/backend/videos/Space.mp4", "space video");
    // Default.mp4 is already packaged, which leaves Space.mp4 as the one to download.
    write(packaged() / "Default.mp4", "packaged");
    // ScopedEndpoints changes this process alone. The tool is another process, so it gets the
    // server's address from a file named in its environment.
    const auto override_file = home().root() / "endpoints.json";
    write(override_file, R"({"backend_base":")" + server.origin() + R"("})");
    const_cast<test::TempHome&>(home()).set("QUORVANE_ENDPOINTS", override_file.string());
    auto run = test::run_cli("prioritize_default_video_download", R"({"filename":"Space.mp4"})");
    EXPECT_EQ(run.status, 0) << run.output;
    // Events and reply share one stream, and "null" comes last, after the download has ended.
    // "space video" is 11 bytes, hence 11 of 11.
    EXPECT_EQ(run.output,
              R"({"event":"default-videos:manifest-updated","payload":null})" "\n"
              R"({"event":"default-videos:progress","payload":{"filename":"Space.mp4","status":"downloading","bytes_downloaded":0,"bytes_total":null}})" "\n"
              R"({"event":"default-videos:progress","payload":{"filename":"Space.mp4","status":"complete","bytes_downloaded":11,"bytes_total":11}})" "\n"
              "null\n");
    EXPECT_EQ(*read_file(default_video_file_path("Space.mp4")), "space video");
}

// The last line of a run's output: the reply, or the error.
std::string last_line(const std::string& output) {
    // Trailing newlines go first, or the last line would be empty: "a\nb\n" gives "b". Text
    // without an inner newline is returned whole.
    std::string_view text = output;
    while (text.ends_with('\n')) text.remove_suffix(1);
    const size_t nl = text.rfind('\n');
    return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

// Each call is a process of its own: the first starts the copy and the
// poster and stays until they are made (before, it ended and took the job
// along, blaming ffmpeg), so the second answers both.
TEST_F(MediaCommands, CommandLineToolMakesTheCopyItAskedFor) {
    const fs::path video = home().root() / "videos" / "clip.mp4";
    test::make_video(video, 1920, 1080, 1, "green");
    const std::string args = R"({"path":")" + video.string() + R"("})";
    auto first = test::run_cli("resolve_playback_video_src", args);
    EXPECT_EQ(first.status, 0) << first.output;
    // Still says pending although the copy is ready by the time the process ends: the reply tells
    // how things stood when the call was answered.
    EXPECT_EQ(last_line(first.output), R"({"src":"","is_proxy":false,"proxy_pending":true,"poster":null,"is_hls":false})");
    EXPECT_NE(first.output.find(R"({"event":"video-playback:proxy-ready")"), std::string::npos) << first.output;
    for (const char* blame : {"FFmpeg failed to install", "spawn failed", "Proxy failed"})
        EXPECT_EQ(first.output.find(blame), std::string::npos) << first.output;

    auto second = test::run_cli("resolve_playback_video_src", args);
    EXPECT_EQ(second.status, 0) << second.output;
    // The key is worked out here from the file, so the check holds only if the tool arrives at the
    // same name in its own process.
    const std::string key = *playback_cache_key(video);
    const fs::path cache = home().root() / ".minecraft" / "kevo" / "video-playback-cache";
    // The whole output is compared, so the second call may print no event: it finds the files and
    // starts nothing.
    EXPECT_EQ(second.output, R"({"src":")" + (cache / (key + "_1280.mp4")).string() +
                                 R"(","is_proxy":true,"proxy_pending":false,"poster":")" +
                                 (cache / (key + "_poster256.jpg")).string() + R"(","is_hls":false})" "\n");
}

// A failure ffmpeg met on the file is the next call's error, until another
// ffmpeg is installed; with none at all, the call says ffmpeg is needed.
TEST_F(MediaCommands, CommandLineToolAnswersACopyThatFailedUntilAnotherFfmpeg) {
    const fs::path video = home().root() / "videos" / "clip.mp4";
    test::make_video(video, 1920, 1080, 1, "green");
    const std::string args = R"({"path":")" + video.string() + R"("})";
    // Copied before PATH is changed below, both to build the later values from and because setting
    // a variable can invalidate the pointer getenv gave.
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
    auto& env = const_cast<test::TempHome&>(home());

    const fs::path none = home().root() / "no-tools";
    fs::create_directories(none);
    // PATH holds nothing but an empty folder, so no ffmpeg can be found through it.
    env.set("PATH", none.string());
    auto missing = test::run_cli("resolve_playback_video_src", args);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(last_line(missing.output), kFfmpegNeededText);

    const fs::path fake = home().root() / "fake-tools";
    fs::create_directories(fake);
    // Answers -version with success and so passes for an installed ffmpeg, then fails any other
    // call. Its exit code and its line on standard error both return in the expected text below.
    write(fake / "ffmpeg",
          "#!/bin/sh\n[ \"$1\" = -version ] && { echo 'ffmpeg version fake'; exit 0; }\n"
          "echo 'Invalid data found when processing input' >&2; exit 1\n");
    fs::permissions(fake / "ffmpeg", fs::perms(0755));
    // Placed in front, so the fake is found before an ffmpeg elsewhere on PATH.
    env.set("PATH", fake.string() + ":" + path);
    const std::string error =
        "No playable copy of this video could be made (ffmpeg exited with exit code 1: Invalid data found when "
        "processing input).";
    auto first = test::run_cli("resolve_playback_video_src", args);
    // This call still ends with 0: the failure came after its answer and is told by an event. The
    // second call, on the same file with the same ffmpeg, gives the kept error as its own and ends
    // with 1.
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find(R"({"event":"video-playback:proxy-failed","payload":{"source":")" + video.string() +
                                R"(","error":")" + error + R"("}})"),
              std::string::npos)
        << first.output;
    auto second = test::run_cli("resolve_playback_video_src", args);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(last_line(second.output), error);

    // With the fake gone from PATH a different ffmpeg is found, so the kept failure no longer
    // counts and the copy is tried again, though the video is unchanged.
    env.set("PATH", path);
    auto installed = test::run_cli("resolve_playback_video_src", args);
    EXPECT_EQ(installed.status, 0) << installed.output;
    EXPECT_NE(installed.output.find(R"({"event":"video-playback:proxy-ready")"), std::string::npos) << installed.output;
    auto playing = test::run_cli("resolve_playback_video_src", args);
    EXPECT_EQ(playing.status, 0) << playing.output;
    EXPECT_NE(playing.output.find(R"("is_proxy":true)"), std::string::npos) << playing.output;
}
#endif

}  // namespace
}  // namespace qv
