/*
 * Exercises the default-video functions from name rules up to the JSON handed to the page. Names
 * are filtered and ordered first; those names are then looked up among the downloaded and packaged
 * copies, and what is found there decides the recorded states, the download order and the
 * listings. The DefaultVideos tests work on real files under the fixture's home, so the order of
 * writes inside a test matters: each new file changes what the next call answers.
 */
#include "media/default_videos.h"

#include <gtest/gtest.h>

#include "kit/recording_shell.h"
#include "media/default_video_commands.h"
#include "media/default_video_downloads.h"
#include "media/default_video_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(DefaultVideoNames, SupportedPlainLabelsAndOrder) {
    // The two checks are independent, so a caller needs both: "sub/a.mp4" is supported by its
    // extension yet not plain, while "notes.txt" is plain yet not supported. A leading dot makes
    // ".hidden.mp4" unsupported although its extension is a video's.
    struct Case {
        const char* name;
        bool supported;
        bool plain;
    } cases[] = {
        {"Default.mp4", true, true}, {"a.WEBM", true, true},   {"clip", false, true},
        {".hidden.mp4", false, true}, {"notes.txt", false, true}, {"sub/a.mp4", true, false},
        {"sub\\a.mp4", true, false},  {"c:a.mp4", true, false},  {"..", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_supported_video_filename(c.name), c.supported) << c.name;
        EXPECT_EQ(is_plain_video_name(c.name), c.plain) << c.name;
    }
    EXPECT_EQ(video_label_from_filename("Night_Sky.mp4"), "Night Sky");

    // Five of the seven names fail one check or the other. "default.MP4" goes first whatever its
    // letter case and keeps its own spelling.
    VideoManifest m = normalize_video_manifest(
        {{"Space.mp4", "default.MP4", "notes.txt", ".hidden.mp4", "clip", "sub/a.mp4", "../x.mp4"}, std::nullopt});
    EXPECT_EQ(m.videos, (std::vector<std::string>{"default.MP4", "Space.mp4"}));
    // Default leads with another extension too, and the rest are sorted, not left in manifest
    // order: "b.mp4", "A.mp4" comes out as A, b.
    EXPECT_EQ(normalize_video_manifest({{"b.mp4", "A.mp4", "Default.webm"}, "  "}).videos,
              (std::vector<std::string>{"Default.webm", "A.mp4", "b.mp4"}));
}

TEST(DefaultVideoNames, RemoteBase) {
    EXPECT_TRUE(default_remote_base().ends_with("/backend/videos"));
    EXPECT_EQ(normalize_video_manifest({{}, " "}).remote_base, default_remote_base());
    // A lone slash is not blank, so it is kept instead of being replaced by the default base.
    // Stripping its trailing slash then leaves an empty base, which must not fall back to the
    // default either.
    VideoManifest slash = normalize_video_manifest({{}, "/"});
    EXPECT_EQ(slash.remote_base, "/");
    EXPECT_EQ(manifest_remote_base(slash), "");
    // Every trailing slash goes, not just one.
    EXPECT_EQ(manifest_remote_base({{}, "https://cdn.example/videos//"}), "https://cdn.example/videos");
    EXPECT_EQ(manifest_remote_base({{}, std::nullopt}), default_remote_base());
}

using DefaultVideos = test::DefaultVideoTest;

TEST_F(DefaultVideos, ManifestComesFromCacheThenPackagedThenTheFrontEndsOwn) {
    // Without a packaged manifest, the front end's shipped one of the build.
    EXPECT_EQ(load_video_manifest().videos,
              (std::vector<std::string>{"Default.mp4", "Ashes.mp4", "Flame.mp4", "Space.mp4"}));

    packaged_manifest(R"({"videos":["Default.mp4","Ashes.mp4"]})");
    EXPECT_EQ(load_video_manifest().videos, (std::vector<std::string>{"Default.mp4", "Ashes.mp4"}));

    // Valid JSON whose "videos" is not a list counts as broken, so the search goes on to the
    // packaged manifest and its two names.
    write(manifest_cache_path(), R"({"videos":"nope"})");
    EXPECT_EQ(load_video_manifest().videos.size(), 2u) << "a broken cache is passed over";
    // An empty list ends the search here, although the packaged manifest still has two names to
    // offer.
    write(manifest_cache_path(), R"({"videos":[]})");
    EXPECT_TRUE(load_video_manifest().videos.empty()) << "an empty cache is a valid manifest";
}

TEST_F(DefaultVideos, CopiesAreFoundDownloadedFirstThenPackagedIgnoringCase) {
    write(packaged() / "Default.mp4", "packaged");
    // The request is trimmed and matched ignoring case, but the path returned carries the spelling
    // on disk.
    EXPECT_EQ(resolve_default_video_path(" default.mp4 "), packaged() / "Default.mp4");
    write(default_video_file_path("Default.mp4"), "");
    EXPECT_EQ(resolve_default_video_path("Default.mp4"), packaged() / "Default.mp4") << "an empty download is no copy";
    write(default_video_file_path("Default.mp4"), "downloaded");
    EXPECT_EQ(resolve_default_video_path("Default.mp4"), default_video_file_path("Default.mp4"));
    // The last of these would lead back to the existing packaged file if joined to its folder, so
    // the refusal must come from the form of the name and not from a failed lookup.
    for (const char* bad : {"sub/Default.mp4", "sub\\Default.mp4", "", "  ", "../videos/Default.mp4"})
        EXPECT_FALSE(resolve_default_video_path(bad)) << bad;
    EXPECT_TRUE(is_remote_default_video("Ashes.mp4"));
    EXPECT_FALSE(is_remote_default_video("Default.mp4"));
}

TEST_F(DefaultVideos, StateFileFollowsFinishedFiles) {
    // Three starting points: A is recorded at 3 bytes but gets a 5-byte file below, B is complete
    // without a file, and C has failed.
    set_download_state_entry("A.mp4", {DownloadStatus::Downloading, 3, std::nullopt});
    set_download_state_entry("B.mp4", {DownloadStatus::Complete, 9, 9});
    set_download_state_entry("C.mp4", {DownloadStatus::Failed, 2, std::nullopt});
    write(default_video_file_path("A.mp4"), "12345");
    write(default_video_file_path("New.mp4"), "123");
    write(default_video_file_path("Empty.mp4"), "");
    // A non-empty file on disk overrules its entry: A becomes complete with 5 of 5 bytes, and New
    // gets an entry it never had. An entry without a file is left as it was, and an empty file
    // earns none.
    refresh_default_video_states();
    DownloadStateFile s = load_download_state();
    EXPECT_EQ(s.files.at("A.mp4"), (FileDownloadState{DownloadStatus::Complete, 5, 5}));
    EXPECT_EQ(s.files.at("B.mp4"), (FileDownloadState{DownloadStatus::Complete, 9, 9})) << "its file is gone";
    EXPECT_EQ(s.files.at("New.mp4"), (FileDownloadState{DownloadStatus::Complete, 3, 3}));
    EXPECT_FALSE(s.files.contains("Empty.mp4"));
    // Only the status changes: the 2 bytes already counted for C stay.
    reset_failed_download_states();
    EXPECT_EQ(load_download_state().files.at("C.mp4"), (FileDownloadState{DownloadStatus::Pending, 2, std::nullopt}));
}

TEST_F(DefaultVideos, DownloadOrderPutsRequestThenChoiceThenDefault) {
    packaged_manifest(R"({"videos":["Default.mp4","Ashes.mp4","Flame.mp4","Space.mp4"]})");
    EXPECT_EQ(next_default_video_to_download(),
              (std::vector<std::string>{"Default.mp4", "Ashes.mp4", "Flame.mp4", "Space.mp4"}));
    choose_video("Flame.mp4");
    EXPECT_EQ(next_default_video_to_download().front(), "Flame.mp4");
    // The choice leads only while its file is absent; once Flame is on disk, Default is first
    // again.
    write(default_video_file_path("Flame.mp4"), "present");
    EXPECT_EQ(next_default_video_to_download().front(), "Default.mp4");

    // Asking for the order consumes the request, even though Space has not been downloaded by
    // then. A second call therefore falls back to Default.
    request_default_video_priority("Space.mp4");
    EXPECT_EQ(next_default_video_to_download().front(), "Space.mp4");
    EXPECT_EQ(next_default_video_to_download().front(), "Default.mp4") << "a request is used once";
    request_default_video_priority("Extra.mkv");
    EXPECT_EQ(next_default_video_to_download().front(), "Extra.mkv") << "a name outside the manifest can be fetched";
    // Flame is dropped because it is already on disk, the next two because they are not plain
    // names, and the last for its type. None may stay behind to lead a later order.
    for (const char* dropped : {"Flame.mp4", "../escape.mp4", "a/b.mp4", "clip.txt"}) {
        request_default_video_priority(dropped);
        EXPECT_EQ(next_default_video_to_download().front(), "Default.mp4") << dropped;
    }
}

TEST_F(DefaultVideos, PrioritizeIgnoresNamesItCannotFetch) {
    write(packaged() / "Default.mp4", "packaged");
    test::RecordingShell shell;
    // Default is refused here only because its packaged copy exists. Checking both the request and
    // the task shows that a refused name leaves nothing queued and starts no work.
    for (const char* name : {"", "  ", "clip.txt", "Default.mp4", "../../evil.mp4", "x/y.mp4"}) {
        prioritize_default_video_download(shell, name);
        EXPECT_FALSE(has_default_video_priority_request()) << name;
        EXPECT_FALSE(default_video_task_running()) << name;
    }
}

TEST_F(DefaultVideos, ListsPreviewsAndStates) {
    // One name for each situation: Default is packaged, Ashes has neither file nor entry, and
    // Flame has a failed entry.
    packaged_manifest(R"({"videos":["Default.mp4","Ashes.mp4","Flame.mp4"]})");
    write(packaged() / "Default.mp4", "packaged!");
    set_download_state_entry("Flame.mp4", {DownloadStatus::Failed, 4, std::nullopt});
    test::RecordingShell shell;

    EXPECT_EQ(json::to_compact(list_default_videos()),
              R"([{"filename":"Default.mp4","label":"Default"},{"filename":"Ashes.mp4","label":"Ashes"},)"
              R"({"filename":"Flame.mp4","label":"Flame"}])");
    // Downloading here does not require a running task: Ashes is merely absent and reports true,
    // while the failed Flame reports false.
    EXPECT_EQ(json::to_compact(list_default_video_previews(shell)),
              R"([{"filename":"Default.mp4","label":"Default","poster":null,"is_complete":true,"downloading":false},)"
              R"({"filename":"Ashes.mp4","label":"Ashes","poster":null,"is_complete":false,"downloading":true},)"
              R"({"filename":"Flame.mp4","label":"Flame","poster":null,"is_complete":false,"downloading":false}])");
    // Default has no entry set, so its 9 bytes are the length of "packaged!". A total not yet
    // known is null, not 0.
    EXPECT_EQ(json::to_compact(list_default_video_download_states()),
              R"([{"filename":"Default.mp4","status":"complete","bytes_downloaded":9,"bytes_total":9,"is_remote":false},)"
              R"({"filename":"Ashes.mp4","status":"pending","bytes_downloaded":0,"bytes_total":null,"is_remote":true},)"
              R"({"filename":"Flame.mp4","status":"failed","bytes_downloaded":4,"bytes_total":null,"is_remote":true}])");
}

TEST_F(DefaultVideos, ResolveSourceOfMissingAndInvalidNames) {
    test::RecordingShell shell;
    // The form of the name is judged before its type, so an empty name is invalid rather than
    // unsupported.
    for (const char* bad : {"", "a\\b.mp4", " x/y.mp4"})
        EXPECT_EQ(resolve_default_video_src(shell, bad, true).error(), "Invalid video filename") << bad;
    EXPECT_EQ(resolve_default_video_src(shell, "x.txt", true).error(), "Unsupported video type");
    // A good name without a copy is no error: the call succeeds with an empty src and
    // proxy_pending set, telling the caller to wait.
    auto missing = resolve_default_video_src(shell, "Ashes.mp4", true);
    ASSERT_TRUE(missing);
    EXPECT_EQ(json::to_compact(*missing),
              R"({"src":"","is_local":false,"is_complete":false,"proxy_pending":true,"is_hls":false})");
    EXPECT_EQ(ensure_default_video_poster(shell, " a/b.mp4").error(), "Invalid video filename");
    // Two layers: the outer result says the name was acceptable, the inner one that no poster
    // exists yet.
    auto poster = ensure_default_video_poster(shell, "Ashes.mp4");
    ASSERT_TRUE(poster);
    EXPECT_FALSE(*poster);
    EXPECT_EQ(extract_default_video_accent("Ashes.mp4"), std::nullopt);
}

}  // namespace
}  // namespace qv
