/*
 * Parses minisign's text formats into fixed-size arrays and checks a file against them with
 * libsodium. The parsers test line count, prefixes and decoded sizes before copying, so the
 * verifier can rely on complete fields. Verification takes two steps with the same key: first the
 * file's signature, then the global signature that binds the comment to it. Each failure ends the
 * work with a text that names what did not fit.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/base64.h"
#include "platform/utf8.h"

namespace qv {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The file's lines, a final line break optional, CR before LF dropped.
std::vector<std::string_view> text_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", but
    // "a\n\n" gives "a" and an empty line, which makes the callers' exact line counts fail.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// A Base64 line that must decode to exactly `size` bytes.
std::expected<std::string, std::string> decode_line(std::string_view line, size_t size, std::string_view what) {
    auto bytes = base64::decode(line);
    if (!bytes) return std::unexpected("the " + std::string(what) + " is not Base64: " + bytes.error());
    if (bytes->size() != size)
        return std::unexpected("the " + std::string(what) + " has " + std::to_string(bytes->size()) +
                               " bytes instead of " + std::to_string(size));
    return bytes;
}

// Copies N bytes without looking at the length of `from`, so callers pass slices of data whose
// size `decode_line` has checked.
template <size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
    std::memcpy(out.data(), from.data(), N);
}

bool sodium_ready() {
    // Runs once, with thread-safe initialisation. `sodium_init` returns 0 the first time, 1 when
    // already initialised and -1 on failure, hence `>= 0`.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    auto fail = [](std::string why) { return std::unexpected("Invalid minisign public key: " + why + "."); };
    const auto lines = text_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
        return fail("expected an untrusted comment line and a key line");
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, which gives
    // the offsets 2 and 10 below.
    auto bytes = decode_line(lines[1], 42, "key line");
    if (!bytes) return fail(bytes.error());
    if (bytes->substr(0, 2) != "Ed") return fail("the key is not an Ed25519 key");
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

// Takes the whole two-line key text wrapped in one more layer of Base64; its key line is Base64
// again and is decoded by the parser.
std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64_text) {
    auto text = base64::decode(base64_text);
    if (!text) return std::unexpected("Invalid minisign public key: not Base64: " + text.error());
    return parse_minisign_public_key(*text);
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    auto fail = [](std::string why) { return std::unexpected("Invalid minisign signature: " + why + "."); };
    const auto lines = text_lines(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return fail("expected an untrusted comment, the signature, a trusted comment and the global signature");
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    auto sig = decode_line(lines[1], 74, "signature line");
    if (!sig) return fail(sig.error());
    const std::string_view alg = std::string_view(*sig).substr(0, 2);
    // "ED" signs the BLAKE2b digest of the file and "Ed" the file's bytes themselves. The verifier
    // has to know which, so any other value is refused.
    if (alg != "ED" && alg != "Ed") return fail("unknown signature algorithm");
    auto global = decode_line(lines[3], 64, "global signature");
    if (!global) return fail(global.error());
    MinisignSignature s;
    s.prehashed = alg == "ED";
    copy_bytes(s.key_id, std::string_view(*sig).substr(2, 8));
    copy_bytes(s.signature, std::string_view(*sig).substr(10, 64));
    // Stored without its prefix and line break, because the global signature covers just the
    // comment's text.
    s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_bytes(s.global_signature, *global);
    return s;
}

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    // minisign prints the id as a little-endian 64-bit number, in upper-case
    // hex without leading zeros.
    std::uint64_t id = 0;
    // Walking from the last byte makes it the most significant: the bytes 34 12 followed by six
    // zeros give 0x1234, printed as "1234".
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) id = id << 8 | *it;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The body runs at least once, so an id of zero prints "0" and not an empty text.
    do {
        out.insert(out.begin(), digits[id & 0xf]);
        id >>= 4;
    } while (id != 0);
    return out;
}

std::expected<void, std::string> verify_minisign_file(const std::filesystem::path& file,
                                                      const MinisignSignature& signature,
                                                      const MinisignPublicKey& key) {
    if (!sodium_ready()) return std::unexpected(std::string("The signature library could not be initialised."));
    // The id is a mere label and proves nothing; comparing it first gives a clearer message than a
    // failed signature would. The signature checks below decide.
    if (signature.key_id != key.key_id)
        return std::unexpected("The update package is signed with the key " + minisign_key_id_text(signature.key_id) +
                               ", not with the updater's key " + minisign_key_id_text(key.key_id) + ".");

    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("Cannot read the update package " + utf8_lossy(file.native()) + ".");
    std::vector<unsigned char> message;  // the digest, or the whole file for "Ed"
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    // The last read usually comes up short and sets the fail bit, but its `gcount` bytes are still
    // taken before the loop ends. An empty file passes through with `n` at 0.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = static_cast<size_t>(in.gcount());
        const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
        // Hashing needs just the 64 KiB buffer, whatever the file's size, while "Ed" has to hold
        // the whole file in memory, as the signature covers it undigested.
        if (signature.prehashed)
            crypto_generichash_update(&state, p, n);
        else
            message.insert(message.end(), p, p + n);
    }
    // Reaching the end sets the fail bit too, so `bad()` is what tells a real read error from a
    // normal end. Without it a half-read file would be reported as damaged.
    if (in.bad()) return std::unexpected("Cannot read the update package " + utf8_lossy(file.native()) + ".");
    if (signature.prehashed) {
        // The digest length must equal the one given to `crypto_generichash_init`, since BLAKE2b
        // mixes the length into its result.
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash_final(&state, message.data(), message.size());
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
        return std::unexpected(std::string(
            "The update package's signature does not verify: the package is damaged or was not signed by the maker."));

    // The global signature covers the 64 signature bytes followed by the trusted comment, so a
    // comment taken from another signature fails. The untrusted comment is covered by neither
    // check.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
        0)
        return std::unexpected(std::string("The trusted comment of the update package's signature does not verify."));
    return {};
}

}  // namespace qv
