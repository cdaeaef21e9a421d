/*
 * Computes SHA digests as lower-case hex through one OpenSSL context per stream. Bytes go in
 * through update(), which starts the digest when needed, and hex_digest() ends it and leaves the
 * stream ready for another. The whole-buffer helpers and the file reader are thin layers over that
 * pair, so they share its start and finish rules.
 */
#include "platform/digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/evp.h>

namespace qv {

// Holds the OpenSSL state out of the header. `started` tells whether md has been initialised since
// the last hex_digest().
struct HashStream::Ctx {
    EVP_MD_CTX* md = nullptr;
    const EVP_MD* type = nullptr;
    bool started = false;
    ~Ctx() { EVP_MD_CTX_free(md); }
};

HashStream::HashStream(HashKind kind) : ctx_(std::make_unique<Ctx>()) {
    ctx_->md = EVP_MD_CTX_new();
    ctx_->type = kind == HashKind::Sha512 ? EVP_sha512() : kind == HashKind::Sha256 ? EVP_sha256() : EVP_sha1();
}
// Defaulted here because unique_ptr can destroy a Ctx only where that type is complete. A
// moved-from stream holds no Ctx, so it must be assigned again before update() or hex_digest().
HashStream::~HashStream() = default;
HashStream::HashStream(HashStream&&) noexcept = default;
HashStream& HashStream::operator=(HashStream&&) noexcept = default;

void HashStream::update(std::string_view bytes) {
    if (!ctx_->started) {
        EVP_DigestInit_ex(ctx_->md, ctx_->type, nullptr);
        ctx_->started = true;
    }
    if (!bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

std::string HashStream::hex_digest() {
    // With no bytes fed, the context must still be initialised before it is finished; the result
    // is then the digest of empty input.
    if (!ctx_->started) update({});
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->md, out, &len);
    ctx_->started = false;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: the byte 0x3f gives "3" and then "f".
        hex.push_back(digits[out[i] >> 4]);
        hex.push_back(digits[out[i] & 0xf]);
    }
    return hex;
}

std::string sha1_hex(std::string_view bytes) {
    Sha1 h;
    h.update(bytes);
    return h.hex_digest();
}

std::string sha256_hex(std::string_view bytes) {
    HashStream h(HashKind::Sha256);
    h.update(bytes);
    return h.hex_digest();
}

namespace {

std::optional<std::string> file_digest_hex(const std::filesystem::path& path, HashKind kind) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // open() succeeds on a directory when only reading is asked for, so directories are turned
    // away here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    HashStream h(kind);
    h.update({});
    char buf[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal cut the read short before any data came; nothing was consumed, so the same
            // read is repeated.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        h.update(std::string_view(buf, static_cast<size_t>(n)));
    }
    ::close(fd);
    return h.hex_digest();
}

}  // namespace

std::optional<std::string> file_sha1_hex(const std::filesystem::path& path) {
    return file_digest_hex(path, HashKind::Sha1);
}

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
    return file_digest_hex(path, HashKind::Sha256);
}

bool file_sha1_matches(const std::filesystem::path& path, std::string_view expected) {
    if (expected.size() != 40) return false;  // cannot match; spares the read
    auto got = file_sha1_hex(path);
    return got && *got == expected;
}

}  // namespace qv
