/*
 * Feeds manifest texts through the parser and writes the result back as the command reply, so one
 * table covers reading, defaults and error wording. The update info record is checked on the
 * writing side alone.
 */
#include "records/updates.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(UpdateRecords, ManifestReadsOnlyVersionAndNotes) {
    struct Case {
        const char* text;
        const char* reply;  // the fetch_update_manifest reply, or the error
    };
    // Columns count from 1 and point at the character where reading stopped: in {"notes":"n"} the
    // closing brace is the 13th, and the repeated key ends at the 24th. An array is read by
    // position, version then notes, and may stop after the version.
    const Case cases[] = {
        {R"({"version":"0.2.0"})", R"({"version":"0.2.0","notes":null})"},
        {R"({"version":"0.2.0","notes":null})", R"({"version":"0.2.0","notes":null})"},
        {R"( {"pub_date":"2026-01-01T00:00:00Z","version":"1.0.0","notes":"Fixes \"x\"",
             "platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"c2ln"}}} )",
         R"({"version":"1.0.0","notes":"Fixes \"x\""})"},
        {R"(["0.3.0"])", R"({"version":"0.3.0","notes":null})"},
        {R"(["0.3.0","n"])", R"({"version":"0.3.0","notes":"n"})"},
        {R"({"notes":"n"})", "missing field `version` at line 1 column 13"},
        {R"({"version":null})", "invalid type: null, expected a string at line 1 column 15"},
        {R"({"version":"1","notes":7})", "invalid type: integer `7`, expected a string at line 1 column 24"},
        {R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 24"},
        {R"([])", "invalid length 0, expected struct UpdateManifest with 2 elements at line 1 column 2"},
        {R"("1.0.0")", "invalid type: string \"1.0.0\", expected struct UpdateManifest at line 1 column 7"},
        {R"({"version":"1"} x)", "trailing characters at line 1 column 17"},
    };
    for (const auto& c : cases) {
        auto m = parse_update_manifest_json(c.text);
        // Success and failure share one comparison: a parsed manifest is written back, a failed
        // one yields its error text.
        EXPECT_EQ(m ? update_manifest_to_json(*m) : m.error(), c.reply) << c.text;
    }
}

TEST(UpdateRecords, UpdateInfoAlwaysWritesBody) {
    EXPECT_EQ(app_update_info_to_json({"0.2.0", std::nullopt}), R"({"version":"0.2.0","body":null})");
    EXPECT_EQ(app_update_info_to_json({"0.2.0", "a\\b"}), R"({"version":"0.2.0","body":"a\\b"})");
}

}  // namespace
}  // namespace qv
