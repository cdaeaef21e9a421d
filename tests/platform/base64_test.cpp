/*
 * Checks the Base64 codec from both sides. What encode writes must come back unchanged through
 * decode, and decode must refuse input that is not the one canonical spelling, with an error text
 * instead of a partial result.
 */
#include <gtest/gtest.h>

#include "platform/base64.h"

namespace {

TEST(Base64, RoundTripsEveryTailLength) {
    std::string bytes;
    // The text is encoded before a byte is added, so lengths 0 to 9 are tried and each remainder
    // modulo 3 comes up, the empty string included. The bytes have their high bit set, which would
    // show a sign extension.
    for (int i = 0; i < 10; ++i) {
        auto enc = qv::base64::encode(bytes);
        EXPECT_EQ(enc.size() % 4, 0u);
        auto dec = qv::base64::decode(enc);
        ASSERT_TRUE(dec) << enc << ": " << dec.error();
        EXPECT_EQ(*dec, bytes);
        bytes += static_cast<char>(0xF0 + i);
    }
    // The bits 11111011 11111111 split into 62, 63 and 60, the last filled up with two zero bits:
    // "+", "/" and "8".
    EXPECT_EQ(qv::base64::encode("\xFB\xFF"), "+/8=");
}

TEST(Base64, StrictDecoderNamesWhereItStopped) {
    // Errors give the symbol as its decimal byte value, so 58 is a colon. A last symbol must leave
    // its unused bits zero: "k" is 100100 and passes in "aGk=", while "l" is 100101 and fails.
    struct Case {
        const char* text;
        const char* expected;  // "=<bytes>" or the error text
    } cases[] = {
        {"", "="},
        {"aGk=", "=hi"},
        {"aGVsbG8=", "=hello"},
        {"data:image/png;base64,aGk=", "Invalid symbol 58, offset 4."},
        {"aGVsbG8", "Invalid padding"},  // padding left off
        {"aGk", "Invalid padding"},
        {"aGk==", "Invalid symbol 61, offset 3."},  // a full quad may not pad
        {"aG==", "Invalid last symbol 71, offset 1."},
        {"aGl=", "Invalid last symbol 108, offset 2."},
        {"a", "Invalid input length: 1"},
        {"aGkaa", "Invalid input length: 5"},
        {"aGk=\n", "Invalid symbol 10, offset 4."},
        {"aG k", "Invalid symbol 32, offset 2."},
        {"=aGk", "Invalid symbol 61, offset 0."},
        {"aG=k", "Invalid symbol 61, offset 2."},
        {"aGk=aGk=", "Invalid symbol 61, offset 3."},
    };
    for (const auto& c : cases) {
        auto r = qv::base64::decode(c.text);
        // Both outcomes become one string. The leading "=" tells an empty result from an error.
        EXPECT_EQ(r ? "=" + *r : r.error(), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
