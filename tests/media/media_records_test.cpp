/*
 * Pins the JSON text that the media records read and write. Inputs go through the parse functions
 * or `json::from_text`, and the result is compared with a whole struct, single fields or the
 * wording of the error. Output is checked as exact text, so key order and spacing count, or by
 * reading it back. The tests share no state and can run in any order.
 */
#include "records/media.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The unknown key `other` is skipped, and a missing `remote_base` leaves the optional empty.
// Writing does not drop it: the key comes back as an explicit null.
TEST(MediaRecords, ManifestReadsAndWritesItsForm) {
    auto m = parse_video_manifest_json(R"({"videos":["Default.mp4","Ashes.mp4"],"other":1})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->videos, (std::vector<std::string>{"Default.mp4", "Ashes.mp4"}));
    EXPECT_FALSE(m->remote_base);
    EXPECT_EQ(serialize_video_manifest(*m),
              "{\n  \"videos\": [\n    \"Default.mp4\",\n    \"Ashes.mp4\"\n  ],\n  \"remote_base\": null\n}");
    EXPECT_EQ(parse_video_manifest_json("{}")->videos.size(), 0u);
    // Null means absent for `remote_base` only; the first bad case below refuses it for `videos`.
    EXPECT_FALSE(parse_video_manifest_json(R"({"videos":[],"remote_base":null})")->remote_base);

    // Only the start of each message is compared, so text after the prefix may change freely.
    struct Case {
        const char* text;
        const char* error_prefix;
    } bad[] = {
        {R"({"videos":null})", "invalid type: null, expected a sequence"},
        {R"({"videos":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"videos":[],"videos":[]})", "duplicate field `videos`"},
        {R"("x")", "invalid type: string \"x\", expected struct VideoManifest"},
    };
    for (const auto& c : bad) {
        auto r = parse_video_manifest_json(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    }
}

TEST(MediaRecords, DownloadStateReadsDefaultsAndRefusesBadValues) {
    auto s = parse_download_state_file_json(R"({"files":{"Default.mp4":{}}})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->version, 0u);
    EXPECT_EQ(s->files.at("Default.mp4"), (FileDownloadState{DownloadStatus::Pending, 0, std::nullopt}));
    // A status may also be an object with the name as its one key and null as the value; it reads
    // the same as the plain string.
    auto obj = parse_download_state_file_json(R"({"files":{"a.mp4":{"status":{"complete":null}}}})");
    ASSERT_TRUE(obj) << obj.error();
    EXPECT_EQ(obj->files.at("a.mp4").status, DownloadStatus::Complete);

    // Status names are case-sensitive: `Complete` is refused just as the unknown `done` is.
    for (const char* text : {R"({"files":{"a.mp4":{"status":"Complete"}}})", R"({"files":{"a.mp4":{"status":"done"}}})"}) {
        auto r = parse_download_state_file_json(text);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("expected one of `pending`, `downloading`, `complete`, `failed`"), std::string::npos)
            << r.error();
    }
    // 4294967296 is 2^32, one past the largest 32-bit unsigned value, so it has to fail rather
    // than wrap to 0. A null version fails too, although a missing one reads as 0.
    for (const char* text : {R"({"version":-1})", R"({"version":4294967296})",
                             R"({"files":{"a.mp4":{"bytes_downloaded":-1}}})",
                             R"({"files":{"a.mp4":{"bytes_downloaded":1.5}}})", R"({"version":null})"})
        EXPECT_FALSE(parse_download_state_file_json(text)) << text;

    // A round trip with a non-default version, status and byte count, so a field lost in writing
    // would come back as its default and break the equality.
    DownloadStateFile state{3, {{"a.mp4", {DownloadStatus::Failed, 7, std::nullopt}}}};
    std::string text = serialize_download_state_file(state);
    EXPECT_NE(text.find("\"bytes_total\": null"), std::string::npos);
    EXPECT_EQ(*parse_download_state_file_json(text), state);
}

// The array form may stop after any position; what is left off takes its
// default, and a position that is there is read as in the object form.
TEST(MediaRecords, ArrayFormsWithALeftOffTail) {
    const std::optional<std::string> none;
    // The outer array is the record and its first position is the list of videos, hence the
    // doubled brackets.
    const struct {
        const char* text;
        VideoManifest want;
    } manifests[] = {
        {"[]", {{}, none}},
        {R"([["Default.mp4"]])", {{"Default.mp4"}, none}},
        {R"([["Default.mp4","Ashes.mp4"],null])", {{"Default.mp4", "Ashes.mp4"}, none}},
        {R"([[],"https://cdn.example/v/"])", {{}, "https://cdn.example/v/"}},
    };
    for (const auto& c : manifests) {
        auto m = parse_video_manifest_json(c.text);
        ASSERT_TRUE(m) << c.text << ": " << m.error();
        EXPECT_EQ(*m, c.want) << c.text;
    }

    const auto complete = DownloadStatus::Complete;
    // Positions are status, bytes downloaded, bytes total: `["complete",5,9]` is 5 bytes of 9. The
    // last row puts the object form of a status inside the array form.
    const struct {
        const char* text;
        FileDownloadState want;
    } states[] = {
        {"[]", {DownloadStatus::Pending, 0, std::nullopt}},
        {R"(["complete"])", {complete, 0, std::nullopt}},
        {R"(["complete",5])", {complete, 5, std::nullopt}},
        {R"(["complete",5,null])", {complete, 5, std::nullopt}},
        {R"(["complete",5,9])", {complete, 5, 9}},
        {R"([{"failed":null},0])", {DownloadStatus::Failed, 0, std::nullopt}},
    };
    for (const auto& c : states) {
        // Each text is read alone first, then nested: `["complete",5]` becomes
        // `[1,{"Default.mp4":["complete",5]}]`, with the version first and the files second.
        auto st = json::from_text<FileDownloadState>(c.text);
        ASSERT_TRUE(st) << c.text << ": " << st.error();
        EXPECT_EQ(*st, c.want) << c.text;
        // The same through the stored file that holds these states.
        auto file = parse_download_state_file_json(std::string(R"([1,{"Default.mp4":)") + c.text + "}]");
        ASSERT_TRUE(file) << c.text << ": " << file.error();
        EXPECT_EQ(file->files.at("Default.mp4"), c.want) << c.text;
    }
    EXPECT_EQ(parse_download_state_file_json("[]")->files.size(), 0u);

    // Too many positions, or a wrong value at one, still fail.
    for (const char* text : {R"([[],null,1])", R"([null])", R"([[1]])"})
        EXPECT_FALSE(parse_video_manifest_json(text)) << text;
    // In turn: four values for three fields, an unknown status, and a negative byte count.
    for (const char* text : {R"(["complete",5,9,1])", R"(["done"])", R"(["complete",-1])"})
        EXPECT_FALSE(json::from_text<FileDownloadState>(text)) << text;
}

// Absent optionals are treated field by field: some keys vanish, while `poster` and `bytes_total`
// stay as null. A reader of these replies can tell the two apart, so changing one form for the
// other changes the output.
TEST(MediaRecords, RepliesLeaveOutAbsentOptionals) {
    EXPECT_EQ(json::to_compact(BackgroundMedia{"/p/1-a.png", "image", "a.png", std::nullopt}),
              R"({"path":"/p/1-a.png","media_type":"image","filename":"a.png"})");
    EXPECT_EQ(json::to_compact(DefaultVideoSource{"", false, false, true, std::nullopt, false}),
              R"({"src":"","is_local":false,"is_complete":false,"proxy_pending":true,"is_hls":false})");
    // The empty optional is given second but `poster` is written fourth: key order does not follow
    // the order of the initializers.
    EXPECT_EQ(json::to_compact(PlaybackVideoSource{"/v.mp4", std::nullopt, false, false, false}),
              R"({"src":"/v.mp4","is_proxy":false,"proxy_pending":false,"poster":null,"is_hls":false})");
    EXPECT_EQ(json::to_compact(DefaultVideoProgress{"a.mp4", DownloadStatus::Downloading, 5, std::nullopt, std::nullopt}),
              R"({"filename":"a.mp4","status":"downloading","bytes_downloaded":5,"bytes_total":null})");
    // With an error set the `error` key appears; in the check above, without one, it is left out
    // entirely.
    EXPECT_EQ(json::to_compact(DefaultVideoProgress{"a.mp4", DownloadStatus::Failed, 0, std::nullopt, "Downloaded file is empty"}),
              R"({"filename":"a.mp4","status":"failed","bytes_downloaded":0,"bytes_total":null,"error":"Downloaded file is empty"})");
}

}  // namespace
}  // namespace qv
