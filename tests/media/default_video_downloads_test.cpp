/*
 * Runs the download of the default videos against a fake server and checks what it leaves behind:
 * progress events in the shell, the saved download state, and the video and part files. A run
 * fetches the manifest, takes the videos that are missing, resumes from a part file if there is
 * one, and reports downloading followed by complete or failed. Tests either call
 * sync_default_videos() and look at the result, or start a background task, steer it by holding a
 * server reply and then wait with wait_idle().
 */
#include "media/default_video_downloads.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "auth/auth_text.h"
#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/scoped_endpoints.h"
#include "media/default_video_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::FakeRequest;
using test::FakeResponse;
using test::FakeServer;
using test::Fault;

// A repeatable pattern with a period of 251 bytes, so data joined at a wrong offset differs from
// the original unless the shift is a multiple of 251.
std::string bytes_of(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
    return s;
}

std::string progress(const std::string& name, const char* status, uint64_t done, std::optional<uint64_t> total,
                     std::optional<std::string> error = std::nullopt) {
    // status must be a name that DownloadStatus knows, since the conversion result is dereferenced
    // directly. Expected events are compared as whole JSON texts, so key order counts too.
    return json::to_compact(DefaultVideoProgress{
        name, *json::from_value<DownloadStatus>(json::Value(status)), done, total, std::move(error)});
}

// A failed report without its failure text, for the tests about the bytes.
std::string without_error(const std::string& payload) {
    // Matches the key with its leading comma and a text that may hold escaped quotes:
    // {"a":1,"error":"no \"x\""} becomes {"a":1}.
    static const std::regex error_key(R"(,"error":"(?:[^"\\]|\\.)*")");
    return std::regex_replace(payload, error_key, "");
}

class DefaultVideoDownloads : public test::DefaultVideoTest {
protected:
    // The base goes first, as it prepares the place where the packaged manifest and video are
    // written. Default.mp4 is packaged for each test, so it counts as present and needs no
    // download.
    void SetUp() override {
        DefaultVideoTest::SetUp();
        endpoints_.emplace([&](Endpoints& e) { e.backend_base = server.origin(); });
        packaged_manifest(R"({"videos":["Default.mp4"]})");
        write(packaged() / "Default.mp4", "packaged");
    }
    void TearDown() override {
        // A background run still uses the shell, the server and the addresses, so it has to end
        // before any of them goes.
        wait_idle();
        endpoints_.reset();
        DefaultVideoTest::TearDown();
    }
    void remote_manifest(std::string_view json) {
        server.respond("GET", "/backend/videos/manifest.json", FakeResponse::json(std::string(json)));
    }
    std::vector<std::string> progress_events() const {
        std::vector<std::string> out;
        for (const auto& e : shell.events_named("default-videos:progress")) out.push_back(without_error(e.payload_json));
        return out;
    }
    std::vector<std::string> failure_reports() const {
        std::vector<std::string> out;
        for (const auto& e : shell.events_named("default-videos:progress"))
            if (e.payload_json.find(R"("status":"failed")") != std::string::npos) out.push_back(e.payload_json);
        return out;
    }
    static void wait_idle() {
        // Waits about 30 seconds at most, 3000 rounds of 10 ms. The assertion leaves only this
        // helper, so the calling test goes on.
        for (int i = 0; i < 3000 && default_video_task_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(default_video_task_running());
    }

    FakeServer server;
    test::RecordingShell shell;
    // An optional, so that the addresses change only after the base is set up and are restored
    // before it is torn down.
    std::optional<test::ScopedEndpoints> endpoints_;
};

// The manifest lists Night Sky before Ashes, yet Ashes is fetched first: the list is kept with
// Default.mp4 in front and the others by name. notes.txt is dropped as no video, and the packaged
// Default.mp4 is not fetched.
TEST_F(DefaultVideoDownloads, FetchesTheManifestAndEveryMissingVideo) {
    const std::string ashes = bytes_of(3000, 'a'), night = bytes_of(1234, 'n');
    remote_manifest(R"({"videos":["Night Sky.mp4","Default.mp4","Ashes.mp4","notes.txt"]})");
    server.serve("/backend/videos/Ashes.mp4", ashes);
    // The request path is percent-encoded, while the file on disk keeps its blank.
    server.serve("/backend/videos/Night%20Sky.mp4", night);

    sync_default_videos(shell);

    EXPECT_EQ(shell.count("default-videos:manifest-updated"), 1u);
    EXPECT_EQ(shell.events_named("default-videos:manifest-updated")[0].payload_json, "null");
    // The total is unknown when a download starts and is filled in once it is complete.
    EXPECT_EQ(progress_events(), (std::vector<std::string>{
                                     progress("Ashes.mp4", "downloading", 0, std::nullopt),
                                     progress("Ashes.mp4", "complete", 3000, 3000),
                                     progress("Night Sky.mp4", "downloading", 0, std::nullopt),
                                     progress("Night Sky.mp4", "complete", 1234, 1234),
                                 }));
    EXPECT_EQ(*read_file(default_video_file_path("Ashes.mp4")), ashes);
    EXPECT_EQ(*read_file(default_video_file_path("Night Sky.mp4")), night);
    EXPECT_FALSE(fs::exists(default_video_part_path("Ashes.mp4")));
    EXPECT_FALSE(server.requests_to("GET", "/backend/videos/Ashes.mp4")[0].header("Range"));
    EXPECT_EQ(load_download_state().files.at("Ashes.mp4"), (FileDownloadState{DownloadStatus::Complete, 3000, 3000}));
    EXPECT_EQ(load_video_manifest().videos, (std::vector<std::string>{"Default.mp4", "Ashes.mp4", "Night Sky.mp4"}));
    bool allowed = false;
    for (const auto& g : shell.asset_grants()) allowed |= g.path == default_video_file_path("Ashes.mp4");
    EXPECT_TRUE(allowed);

    // Nothing is missing any more: a second run only refreshes the manifest.
    shell.clear();
    server.clear_requests();
    sync_default_videos(shell);
    EXPECT_EQ(shell.count("default-videos:manifest-updated"), 1u);
    EXPECT_TRUE(progress_events().empty());
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(DefaultVideoDownloads, AnInterruptedDownloadResumesWhereItStopped) {
    const std::string body = bytes_of(4000, 'r');
    remote_manifest(R"({"videos":["Ashes.mp4"]})");
    server.serve("/backend/videos/Ashes.mp4", body);
    server.set_fault("GET", "/backend/videos/Ashes.mp4", Fault::truncate_body, 1);

    sync_default_videos(shell);
    ASSERT_FALSE(fs::exists(default_video_file_path("Ashes.mp4")));
    auto kept = read_file(default_video_part_path("Ashes.mp4"));
    ASSERT_TRUE(kept);
    ASSERT_GT(kept->size(), 0u);
    ASSERT_LT(kept->size(), body.size());
    EXPECT_EQ(*kept, body.substr(0, kept->size()));
    EXPECT_EQ(progress_events().back(), progress("Ashes.mp4", "failed", kept->size(), std::nullopt));
    EXPECT_EQ(load_download_state().files.at("Ashes.mp4").status, DownloadStatus::Failed);
    EXPECT_EQ(server.request_count("GET", "/backend/videos/Ashes.mp4"), 1u) << "no second try in the same run";

    shell.clear();
    sync_default_videos(shell);
    auto second = server.requests_to("GET", "/backend/videos/Ashes.mp4").back();
    // With 2000 bytes kept the header would read bytes=2000-. The new bytes join the kept ones,
    // and the comparison with body below would show a gap or an overlap.
    EXPECT_EQ(second.header("Range"), "bytes=" + std::to_string(kept->size()) + "-");
    EXPECT_EQ(progress_events(), (std::vector<std::string>{
                                     progress("Ashes.mp4", "downloading", kept->size(), std::nullopt),
                                     progress("Ashes.mp4", "complete", body.size(), body.size()),
                                 }));
    EXPECT_EQ(*read_file(default_video_file_path("Ashes.mp4")), body);
    EXPECT_FALSE(fs::exists(default_video_part_path("Ashes.mp4")));
}

// Both replies have status 206, but neither shows that it starts at byte 1000. Ashes says it
// starts at 0, and appending it would give 4000 bytes. Flame carries the right remainder but no
// Content-Range to prove it. Both must fail and keep the 1000 bytes for a later try.
TEST_F(DefaultVideoDownloads, APartialReplyThatDoesNotContinueThePartFileIsRefused) {
    const std::string body = bytes_of(3000, 'w');
    remote_manifest(R"({"videos":["Ashes.mp4","Flame.mp4"]})");
    const std::string part = body.substr(0, 1000);
    write(default_video_part_path("Ashes.mp4"), part);
    write(default_video_part_path("Flame.mp4"), part);
    server.route("GET", "/backend/videos/Ashes.mp4", [&](const FakeRequest&) {
        FakeResponse r{206, {{"Content-Range", "bytes 0-2999/3000"}}, body};
        return r;
    });
    server.route("GET", "/backend/videos/Flame.mp4", [&](const FakeRequest&) {
        FakeResponse r{206, {}, body.substr(1000)};  // no Content-Range at all
        return r;
    });

    sync_default_videos(shell);
    for (const char* name : {"Ashes.mp4", "Flame.mp4"}) {
        EXPECT_FALSE(fs::exists(default_video_file_path(name))) << name;
        EXPECT_EQ(*read_file(default_video_part_path(name)), part) << name << ": the part file is untouched";
        EXPECT_EQ(load_download_state().files.at(name),
                  (FileDownloadState{DownloadStatus::Failed, 1000, std::nullopt}));
    }
    EXPECT_EQ(progress_events()[1], progress("Ashes.mp4", "failed", 1000, std::nullopt));
}

TEST_F(DefaultVideoDownloads, FullRepliesAndUnsatisfiableRangesStartOver) {
    // The part files below are filled with one repeated letter, so any of it left in the result
    // would break the comparison with body.
    const std::string body = bytes_of(2000, 'f');
    remote_manifest(R"({"videos":["Ashes.mp4","Flame.mp4"]})");
    // Ashes: the server ignores the range and sends the whole file.
    write(default_video_part_path("Ashes.mp4"), std::string(500, 'x'));
    server.route("GET", "/backend/videos/Ashes.mp4", [&](const FakeRequest&) { return FakeResponse{200, {}, body}; });
    // Flame: the part file is already longer than the file; 416, then all.
    write(default_video_part_path("Flame.mp4"), std::string(2500, 'y'));
    server.serve("/backend/videos/Flame.mp4", body);

    sync_default_videos(shell);
    EXPECT_EQ(*read_file(default_video_file_path("Ashes.mp4")), body);
    EXPECT_EQ(*read_file(default_video_file_path("Flame.mp4")), body);
    auto flame = server.requests_to("GET", "/backend/videos/Flame.mp4");
    ASSERT_EQ(flame.size(), 2u);
    // 2500 is past the end of the 2000 bytes, so the second request must ask for no range.
    EXPECT_EQ(flame[0].header("Range"), "bytes=2500-");
    EXPECT_FALSE(flame[1].header("Range"));
    EXPECT_EQ(progress_events().back(), progress("Flame.mp4", "complete", 2000, 2000));
}

// Ashes is not served and gets a 404; Empty is answered with 200 but no bytes, which counts as a
// failure too and leaves no file. Neither stops the run, and Ashes is asked for just once.
TEST_F(DefaultVideoDownloads, FailuresAreReportedAndTheOthersStillCome) {
    remote_manifest(R"({"videos":["Ashes.mp4","Empty.mp4","Flame.mp4"]})");
    server.serve("/backend/videos/Flame.mp4", "flame");
    server.route("GET", "/backend/videos/Empty.mp4", [](const FakeRequest&) { return FakeResponse{200, {}, ""}; });

    sync_default_videos(shell);
    EXPECT_EQ(server.request_count("GET", "/backend/videos/Ashes.mp4"), 1u);
    EXPECT_EQ(progress_events(), (std::vector<std::string>{
                                     progress("Ashes.mp4", "downloading", 0, std::nullopt),
                                     progress("Ashes.mp4", "failed", 0, std::nullopt),
                                     progress("Empty.mp4", "downloading", 0, std::nullopt),
                                     progress("Empty.mp4", "failed", 0, std::nullopt),
                                     progress("Flame.mp4", "downloading", 0, std::nullopt),
                                     progress("Flame.mp4", "complete", 5, 5),
                                 }));
    // Each failure says why, so the page can tell the player.
    EXPECT_EQ(failure_reports(),
              (std::vector<std::string>{
                  progress("Ashes.mp4", "failed", 0, std::nullopt,
                           "HTTP 404 Not Found for " + server.origin() + "/backend/videos/Ashes.mp4"),
                  progress("Empty.mp4", "failed", 0, std::nullopt, "Downloaded file is empty"),
              }));
    EXPECT_FALSE(fs::exists(default_video_file_path("Empty.mp4")));
    EXPECT_EQ(load_download_state().files.at("Ashes.mp4"),
              (FileDownloadState{DownloadStatus::Failed, 0, std::nullopt}));
}

TEST_F(DefaultVideoDownloads, AManifestThatFailsThreeTimesLeavesThePackagedOne) {
    server.respond("GET", "/backend/videos/manifest.json", FakeResponse::text("busy", 503));
    // Space.mp4 stands only in the packaged manifest here, so its download proves that the run
    // goes on with that list.
    packaged_manifest(R"({"videos":["Default.mp4","Space.mp4"]})");
    server.serve("/backend/videos/Space.mp4", "space");
    sync_default_videos(shell);
    EXPECT_EQ(server.request_count("GET", "/backend/videos/manifest.json"), 3u);
    EXPECT_EQ(shell.count("default-videos:manifest-updated"), 0u);
    EXPECT_FALSE(fs::exists(manifest_cache_path()));
    EXPECT_EQ(*read_file(default_video_file_path("Space.mp4")), "space");

    // A manifest without usable videos counts as a failed attempt too.
    server.clear_requests();
    // clip.txt is filtered out, which leaves the list empty. Such a manifest is not cached, so it
    // cannot take the place of a usable one.
    remote_manifest(R"({"videos":["clip.txt"]})");
    sync_default_videos(shell);
    EXPECT_EQ(server.request_count("GET", "/backend/videos/manifest.json"), 3u);
    EXPECT_FALSE(fs::exists(manifest_cache_path()));
}

TEST_F(DefaultVideoDownloads, OneRunAtATimeAndARequestGoesFirst) {
    // remote_base moves the video downloads to /cdn/, while the manifest is still read from the
    // backend address.
    remote_manifest(R"({"videos":["Ashes.mp4","Space.mp4"],"remote_base":")" + server.url("/cdn/") + R"("})");
    server.serve("/cdn/Ashes.mp4", "ashes");
    server.serve("/cdn/Space.mp4", "space");
    server.serve("/cdn/Extra.webm", "extra");
    // The manifest is held until the request is in: it then goes first.
    server.hold("GET", "/backend/videos/manifest.json");

    EXPECT_TRUE(start_default_video_task(shell));
    // The first run still waits for the held manifest, so the refusal does not depend on timing.
    EXPECT_FALSE(start_default_video_task(shell));
    // The name is trimmed, and Extra.webm is fetched although the manifest does not list it.
    prioritize_default_video_download(shell, " Extra.webm ");
    server.release("GET", "/backend/videos/manifest.json");
    wait_idle();
    EXPECT_EQ(server.request_count("GET", "/backend/videos/manifest.json"), 1u);
    auto events = progress_events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], progress("Extra.webm", "downloading", 0, std::nullopt));
    EXPECT_EQ(*read_file(default_video_file_path("Extra.webm")), "extra");
}

TEST_F(DefaultVideoDownloads, AVideoAskedForAfterItFailedInTheRunIsReportedFailedAgain) {
    remote_manifest(R"({"videos":["Ashes.mp4","Flame.mp4"]})");
    server.serve("/backend/videos/Flame.mp4", "flame");
    // Ashes is refused; the run is still on Flame when the page asks for Ashes.
    server.hold("GET", "/backend/videos/Flame.mp4");
    EXPECT_TRUE(start_default_video_task(shell));
    // Videos are fetched one after the other, so once Flame is requested Ashes has already failed.
    // The request is counted while its reply is still held.
    for (int i = 0; i < 3000 && server.request_count("GET", "/backend/videos/Flame.mp4") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.request_count("GET", "/backend/videos/Ashes.mp4"), 1u);
    prioritize_default_video_download(shell, "Ashes.mp4");
    server.release("GET", "/backend/videos/Flame.mp4");
    wait_idle();

    const std::string refused = "HTTP 404 Not Found for " + server.origin() + "/backend/videos/Ashes.mp4";
    // The second report repeats the reason of the first without a new request, so the page that
    // asked still gets an answer.
    EXPECT_EQ(failure_reports(), (std::vector<std::string>{
                                     progress("Ashes.mp4", "failed", 0, std::nullopt, refused),
                                     progress("Ashes.mp4", "failed", 0, std::nullopt, refused),
                                 }));
    EXPECT_EQ(server.request_count("GET", "/backend/videos/Ashes.mp4"), 1u) << "not tried twice in one run";
    EXPECT_EQ(*read_file(default_video_file_path("Flame.mp4")), "flame");
}

TEST(DefaultVideoAddresses, PercentEncodesNames) {
    // A blank becomes %20, not a plus sign; é becomes one escape for each of its two UTF-8 bytes;
    // the tilde, underscore, hyphen and dot stay as they are.
    EXPECT_EQ(auth::percent_encode("Night Sky.mp4"), "Night%20Sky.mp4");
    EXPECT_EQ(auth::percent_encode("Ré.mp4"), "R%C3%A9.mp4");
    EXPECT_EQ(auth::percent_encode("a~b_c-d.mp4"), "a~b_c-d.mp4");
}

}  // namespace
}  // namespace qv
