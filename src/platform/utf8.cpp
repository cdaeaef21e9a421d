/*
 * Repairs, checks, encodes and cuts UTF-8 text. utf8_lossy holds the rules for well-formed
 * sequences: the lead byte decides how many bytes follow and which range the second may have.
 * is_valid_utf8 relies on it by asking whether a repair would change anything, while append_utf8
 * and utf8_cut work without those checks.
 */
#include "platform/utf8.h"

namespace qv {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) need = 2, lo = 0xA0;
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
        else if (b == 0xED) need = 2, hi = 0x9F;  // no surrogates
        else if (b == 0xF0) need = 3, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        else if (b == 0xF4) need = 3, hi = 0x8F;  // nothing above U+10FFFF
        // No sequence starts with a stray continuation byte, C0, C1 or anything from F5 up, so
        // each such byte gets its own replacement.
        if (need == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = j < n && static_cast<unsigned char>(s[j]) >= lo && static_cast<unsigned char>(s[j]) <= hi;
        if (ok) {
            ++j;
            while (j < i + 1 + need) {
                if (j >= n || !is_continuation(static_cast<unsigned char>(s[j]))) {
                    ok = false;
                    break;
                }
                ++j;
            }
        }
        if (ok) out.append(s.substr(i, need + 1));
        else out += kReplacement;
        // Goes on at the byte that broke the sequence, not after it. E2 82 41 gives one
        // replacement for E2 82, and 41 is then read as "A".
        i = j;
    }
    return out;
}

// Expects a valid code point and does not check it. U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Returns a length of at most `limit`. For 61 C3 A9 and a limit of 2, the byte at 2 is a
// continuation, so the cut moves back to 1, before C3.
size_t utf8_cut(std::string_view s, size_t limit) {
    if (s.size() <= limit) return s.size();
    size_t cut = limit;
    // Back up over at most three continuation bytes to the start of a sequence;
    // cutting right before that lead byte keeps the sequence whole.
    for (size_t back = 0; back < 3 && cut > 0 && is_continuation(static_cast<unsigned char>(s[cut])); ++back)
        --cut;
    // Backing up to 0 would give an empty piece, so the first sequence is split at `limit`
    // instead.
    return cut == 0 ? limit : cut;
}

}  // namespace qv

namespace qv {

// A U+FFFD already in the text is well formed and copied as it is, so it does not count as
// invalid.
bool is_valid_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

}  // namespace qv
