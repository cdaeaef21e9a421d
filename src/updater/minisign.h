#pragma once
// Verification of minisign signatures (Ed25519 over the file itself, "Ed",
// or over its BLAKE2b-512 digest, "ED"), including the signature of the
// trusted comment, with libsodium.
//
// A public key is the key file's text ("untrusted comment: …" and the key
// line) or, as the updater's setting holds it, that text in Base64. A
// signature is the text of a ".minisig" file: an untrusted comment, the
// signature line, "trusted comment: …" and the global signature.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED": the signed message is the file's BLAKE2b-512 digest
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key file's text.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);
// The key file's text in Base64 (the updater's `pubkey` setting).
std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64_text);

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// A key id as minisign prints it: upper-case hex digits, no leading zeros.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks that `file` was signed by `key`: the key ids match, the signature
// verifies over the file (or its digest), and the global signature verifies
// over the signature and the trusted comment. The file is read in pieces.
std::expected<void, std::string> verify_minisign_file(const std::filesystem::path& file,
                                                      const MinisignSignature& signature,
                                                      const MinisignPublicKey& key);

}  // namespace qv
