/*
 * Checks the minisign reader first against keys and signatures that the real tool makes during the
 * run, then against hand-built text that must fail with an exact message.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base64.h"
#include "updater/update_fixture.h"

namespace qv {
namespace {

using MinisignFiles = test::UpdateFixture;

TEST_F(MinisignFiles, ReadsTheToolsKeysAndSignatures) {
    // The decoder takes the whole key file wrapped in Base64, comment line included, which is also
    // the form the endpoints configuration holds.
    auto key = decode_minisign_public_key(base64::encode(public_key_file_));
    ASSERT_TRUE(key) << key.error();
    // The id the tool writes into the key file's comment.
    EXPECT_EQ(minisign_key_id_text(key->key_id), key_id_in(public_key_file_));

    const auto file = home().root() / "f.txt";
    std::ofstream(file) << "content";
    for (bool legacy : {false, true}) {
        auto sig = parse_minisign_signature(sign(file, keys_ / "sec", "quorvane update", legacy));
        ASSERT_TRUE(sig) << sig.error();
        // The tool prehashes the file unless the legacy format is asked for, and both forms have
        // to verify.
        EXPECT_EQ(sig->prehashed, !legacy);
        EXPECT_EQ(sig->trusted_comment, "quorvane update");
        EXPECT_TRUE(verify_minisign_file(file, *sig, *key));
    }
}

TEST(Minisign, RefusesMalformedText) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The first key lacks its comment line, the second is one character short of whole Base64
    // groups, and the third has the right 42 bytes but begins with "xx" instead of "Ed".
    const Case keys[] = {
        {"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3", 
         "Invalid minisign public key: expected an untrusted comment line and a key line."},
        {"untrusted comment: k\nRWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO\n",
         "Invalid minisign public key: the key line is not Base64: Invalid padding."},
        {"untrusted comment: k\n" + base64::encode(std::string(42, 'x')) + "\n",
         "Invalid minisign public key: the key is not an Ed25519 key."},
    };
    for (const auto& c : keys) {
        auto r = parse_minisign_public_key(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error);
    }
    // The length is right, 2 + 8 + 64 = 74 bytes, so only the algorithm "EX" can be refused.
    const std::string sig_line = base64::encode("EX" + std::string(72, 's'));
    auto r = parse_minisign_signature("untrusted comment: c\n" + sig_line + "\ntrusted comment: t\n" +
                                      base64::encode(std::string(64, 'g')) + "\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid minisign signature: unknown signature algorithm.");
}

}  // namespace
}  // namespace qv
