/*
 * Computes SHA-256 digests as hexadecimal text through OpenSSL's EVP interface. Files go through a
 * 64 KiB buffer, so memory use does not grow with their size, while bytes in memory are hashed in
 * one step; both ways end in the same finalising and hex step.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

namespace qv {

namespace {

struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

// Two digits per byte, high half first: 0x3f gives 3 and 15, so "3f".
std::string hex(const unsigned char* d, unsigned n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (unsigned i = 0; i < n; ++i) {
        out += kDigits[d[i] >> 4];
        out += kDigits[d[i] & 0xF];
    }
    return out;
}

std::optional<std::string> finish(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &n) != 1) return std::nullopt;
    return hex(digest, n);
}

}  // namespace

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Ctx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
    }
    // Reaching the end also sets the fail bit, so only the bad bit tells a read error from a
    // normal end.
    if (in.bad()) return std::nullopt;
    return finish(ctx.get());
}

std::string sha256_hex(std::string_view bytes) {
    Ctx ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    return finish(ctx.get()).value_or("");
}

}  // namespace qv
