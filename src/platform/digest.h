#pragma once
// SHA-1, SHA-256 and SHA-512 digests (OpenSSL libcrypto), fed piece by piece so that
// downloads can hash bytes as they arrive and files are hashed without being
// held whole.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class HashKind { Sha1, Sha512, Sha256 };

class HashStream {
public:
    explicit HashStream(HashKind kind);
    ~HashStream();
    HashStream(HashStream&&) noexcept;
    HashStream& operator=(HashStream&&) noexcept;

    void update(std::string_view bytes);
    // Lower-case hexadecimal digits (40 for SHA-1, 64 for SHA-256, 128 for SHA-512). Ends the
    // digest: a further update starts a new one.
    std::string hex_digest();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

class Sha1 : public HashStream {
public:
    Sha1() : HashStream(HashKind::Sha1) {}
};

std::string sha1_hex(std::string_view bytes);

// The SHA-1 of a file's bytes, read in pieces; none when the file cannot be
// opened or read.
std::optional<std::string> file_sha1_hex(const std::filesystem::path& path);

// True when the file exists (links followed), can be read whole, and its
// SHA-1 as 40 lower-case hexadecimal digits equals `expected` byte for byte
// (an upper-case expectation never matches). Never fails, changes nothing.
bool file_sha1_matches(const std::filesystem::path& path, std::string_view expected);

// SHA-256 as 64 lower-case hexadecimal digits; for a file, none when it
// cannot be opened or read.
std::string sha256_hex(std::string_view bytes);
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace qv
