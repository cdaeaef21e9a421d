#include "platform/base64.h"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace qv::base64 {

namespace {

// libsodium does the coding; its initialisation only picks the fastest
// implementations and may run any number of times, but once is enough.
void init_sodium() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<uint8_t, 256> make_table() {
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr std::array<uint8_t, 256> kTable = make_table();

std::string invalid_symbol(size_t offset, unsigned char byte) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

uint8_t value_of(unsigned char c) { return kTable[c]; }

}  // namespace

std::string encode(std::string_view bytes) {
    init_sodium();
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

std::expected<std::string, std::string> decode(std::string_view text) {
    const size_t len = text.size();
    const size_t rem = len % 4;
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };

    // A stray byte at the very end (a line break, say) is named before the
    // length is judged.
    if (rem == 1) {
        unsigned char last = byte(len - 1);
        if (last != kPad && value_of(last) == kInvalid) return std::unexpected(invalid_symbol(len - 1, last));
    }

    // Every quad but the last one (which may carry padding) must be four
    // symbols of the alphabet.
    size_t body = len - rem;
    if (rem == 0 && body >= 4) body -= 4;
    for (size_t i = 0; i < body; ++i)
        if (value_of(byte(i)) == kInvalid) return std::unexpected(invalid_symbol(i, byte(i)));

    // The last (up to four) symbols.
    uint8_t morsels[4] = {0, 0, 0, 0};
    size_t count = 0, pads = 0, first_pad = 0;
    unsigned char last_symbol = 0;
    for (size_t i = body; i < len; ++i) {
        unsigned char c = byte(i);
        size_t at = i - body;
        if (c == kPad) {
            if (at < 2) return std::unexpected(invalid_symbol(i, c));
            if (pads == 0) first_pad = i;
            ++pads;
            continue;
        }
        if (pads > 0) return std::unexpected(invalid_symbol(first_pad, kPad));
        uint8_t v = value_of(c);
        if (v == kInvalid) return std::unexpected(invalid_symbol(i, c));
        last_symbol = c;
        morsels[count++] = v;
    }
    if (len > 0 && count < 2) return std::unexpected("Invalid input length: " + std::to_string(body + count));
    if ((pads + count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

    const size_t bytes = count * 6 / 8;
    uint32_t n = uint32_t{morsels[0]} << 26 | uint32_t{morsels[1]} << 20 | uint32_t{morsels[2]} << 14 |
                 uint32_t{morsels[3]} << 8;
    uint32_t unused = ~uint32_t{0} >> (bytes * 8);
    if (count > 0 && (n & unused) != 0)
        return std::unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                               std::to_string(body + count - 1) + ".");

    // The text is now known to be valid; libsodium, which is as strict
    // (padding required, unused bits zero), turns it into bytes.
    init_sodium();
    std::string out(body / 4 * 3 + bytes, '\0');
    size_t written = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), len, nullptr,
                          &written, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        written != out.size())
        return std::unexpected(std::string("Invalid padding"));
    return out;
}

}  // namespace qv::base64
