/*
 * Checks UTF-8 repair and cutting byte by byte. Repair gives one U+FFFD for a truncated sequence
 * but one for each byte of an overlong, surrogate or out-of-range one, and copies valid text
 * unchanged, embedded NUL included.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

TEST(Utf8, LossyDecodingReplacesEachBadSequence) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases{
        {"plain", "plain"},
        {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E"},
        {"\xFF", R},
        {"a\xE2\x82z", "a" + R + "z"},           // truncated sequence counts once
        {"\xE2\x82", R},                          // truncated at the end
        {"\xC0\xAF", R + R},                      // overlong lead byte
        {"\xED\xA0\x80", R + R + R},              // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
        {"\x80x", R + "x"},                       // stray continuation
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8_lossy(c.in), c.want);
    }
}

TEST(Utf8, CutNeverSplitsASequence) {
    // € fills bytes 2 to 4, so limits 3 and 4 fall inside it and go back to 2, while 5 lies just
    // past it and stands.
    const std::string s = "ab\xE2\x82\xAC" "cd";  // a b € c d
    EXPECT_EQ(utf8_cut(s, 2), 2u);
    EXPECT_EQ(utf8_cut(s, 3), 2u);
    EXPECT_EQ(utf8_cut(s, 4), 2u);
    EXPECT_EQ(utf8_cut(s, 5), 5u);
    EXPECT_EQ(utf8_cut(s, 100), s.size());
}

}  // namespace
}  // namespace qv
