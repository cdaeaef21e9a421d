#pragma once
// SHA-1 digests (OpenSSL libcrypto), fed piece by piece so that downloads can
// hash bytes as they arrive and files are hashed without being held whole.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(Sha1&&) noexcept;
    Sha1& operator=(Sha1&&) noexcept;

    void update(std::string_view bytes);
    // 40 lower-case hexadecimal digits. Ends the digest: a further update
    // starts a new one.
    std::string hex_digest();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

std::string sha1_hex(std::string_view bytes);

// The SHA-1 of a file's bytes, read in pieces; none when the file cannot be
// opened or read.
std::optional<std::string> file_sha1_hex(const std::filesystem::path& path);

// True when the file exists (links followed), can be read whole, and its
// SHA-1 as 40 lower-case hexadecimal digits equals `expected` byte for byte
// (an upper-case expectation never matches). Never fails, changes nothing.
bool file_sha1_matches(const std::filesystem::path& path, std::string_view expected);

}  // namespace qv
