/*
 * Compares qv::to_lower with exact outputs: a word-final Σ still becomes σ, İ grows to two code
 * points, and bytes that are not UTF-8 survive.
 */
#include <gtest/gtest.h>

#include "platform/unicode.h"

namespace {

TEST(UnicodeLower, MapsEveryCasedLetterAndKeepsTheRest) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"SLIM", "slim"},
        {"ÄÖÜ Straße", "äöü straße"},
        {"ΣΑΣ", "σασ"},
        {"İ", "i\xCC\x87"},
        {"\xFF" "AB", "\xFF" "ab"},  // not UTF-8: kept byte for byte
        {"12-_", "12-_"},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::to_lower(c.in), c.out) << c.in;
}

}  // namespace
