/*
 * Seals a text with protect, opens it with unprotect, then damages first the sealed value and
 * after that the key file, expecting a refusal each time. The key file comes last because the
 * value sealed under the old key cannot be opened after that. The Base64 helpers of the same
 * namespace are checked separately, on fixed strings.
 */
#include <gtest/gtest.h>

#include "kit/temp_home.h"
#include "platform/data_protection.h"
#include "platform/store_file.h"

namespace qv::data_protection {
namespace {

class DataProtection : public test::HomeTest {};

TEST_F(DataProtection, SealedValuesOpenOnlyUnderTheSameKeyAndUnchanged) {
    auto sealed = protect("token \xe2\x9c\x93");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->find("token"), std::string::npos);
    EXPECT_EQ(unprotect(*sealed), "token \xe2\x9c\x93");
    EXPECT_NE(protect("token \xe2\x9c\x93"), sealed) << "a fresh nonce every time";

    // One flipped bit in the last byte must make the whole value unreadable, not give back altered
    // text.
    std::string tampered = *sealed;
    tampered.back() ^= 1;
    EXPECT_EQ(unprotect(tampered), std::nullopt);
    EXPECT_EQ(unprotect("clear text"), std::nullopt);

    // Another key (another user, or a lost key file): nothing opens, and a
    // damaged key file is never replaced.
    ASSERT_TRUE(write_file_atomic(key_file_path(), std::string(31, 'k'), FileSecrecy::Secret));
    // This value opened a moment ago, so the result depends on the key file being looked at again
    // instead of a key kept in memory.
    EXPECT_EQ(unprotect(*sealed), std::nullopt);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(protect("x").error().rfind("The data protection key file is damaged: ", 0), 0u);
    EXPECT_EQ(read_file(key_file_path()), std::string(31, 'k'));
}

TEST(Base64, StrictStandardAlphabetWithPadding) {
    // The bytes 61 62 FF split into 24, 22, 11 and 63, so no padding is needed.
    EXPECT_EQ(base64_encode("ab\xff"), "YWL/");
    EXPECT_EQ(base64_encode("a"), "YQ==");
    EXPECT_EQ(base64_decode("YQ=="), "a");
    // Empty input is valid and gives an empty string, distinct from the nullopt of a refusal.
    EXPECT_EQ(base64_decode(""), "");
    // "YR==" fails because R is 010001 and its last four bits carry no data; Q, 010000, is the
    // only spelling of "a".
    for (auto bad : {"YQ", "YQ=", "YR==", "YW-_", "YQ==YQ==", " YQ==", "Y Q=="})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace qv::data_protection
