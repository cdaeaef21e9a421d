/*
 * Handles white space, letter case and composition of UTF-8 text. Trimming, splitting and the
 * comparison helpers match byte patterns without decoding; to_lower and to_upper share map_case,
 * which decodes each character, maps it and encodes it again; the form C functions go through ICU.
 * The locale and the normalizer are each fetched once, on first use, and shared by later calls.
 * Without them nothing fails: characters that need the locale's tables keep their case, and to_nfc
 * returns its input.
 */
#include "platform/unicode.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace qv {

namespace {

// Length of the white-space character at the start of `s`, or 0.
size_t space_at_start(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (s.size() >= 2 && c == 0xC2) {
        // U+0085 and U+00A0 take two bytes, C2 85 and C2 A0.
        unsigned char d = static_cast<unsigned char>(s[1]);
        if (d == 0x85 || d == 0xA0) return 2;
    }
    if (s.size() >= 3) {
        unsigned char d = static_cast<unsigned char>(s[1]), e = static_cast<unsigned char>(s[2]);
        if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;  // U+1680
        // In valid text a third byte up to 8A means U+2000 to U+200A; A8, A9 and AF are U+2028,
        // U+2029 and U+202F.
        if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
        if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;  // U+205F
        if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;  // U+3000
    }
    return 0;
}

// Length of the white-space character that ends `s`, or 0. It tries the last one, two and three
// bytes, and the character found must fill that tail exactly: for a tail of C2 A0, one byte finds
// nothing and two bytes find length 2, while for " b" the two-byte tail finds length 1 and does
// not count.
size_t space_at_end(std::string_view s) {
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        size_t len = space_at_start(s.substr(s.size() - n));
        if (len == n) return n;
    }
    return 0;
}

}  // namespace

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view trim(std::string_view s) {
    while (size_t n = space_at_start(s)) s.remove_prefix(n);
    while (size_t n = space_at_end(s)) s.remove_suffix(n);
    return s;
}

// The current piece runs from `start` to `i`. In "a  b" the first space closes "a" and moves
// `start` behind it; at the second space the piece is empty, so nothing is added.
std::vector<std::string> split_white_space(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0, i = 0;
    while (i < s.size()) {
        if (size_t n = space_at_start(s.substr(i))) {
            if (i > start) out.emplace_back(s.substr(start, i - start));
            i += n;
            start = i;
        } else {
            // Stepping by single bytes cannot match inside a character of valid text, because each
            // white-space pattern begins with an ASCII or lead byte, never a continuation byte.
            ++i;
        }
    }
    if (i > start) out.emplace_back(s.substr(start, i - start));
    return out;
}

std::string lower_for_compare(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (s.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
            out += 'k';
            // The loop's own increment skips the last byte of the sequence.
            i += 2;
        } else if (s.substr(i, 2) == "\xC4\xB0") {  // LATIN CAPITAL LETTER I WITH DOT ABOVE
            // Two bytes become three here, so the result can be longer than the input and offsets
            // into one do not fit the other.
            out += "i\xCC\x87";
            i += 1;
        } else {
            out += c;
        }
    }
    return out;
}

// Bytes outside A to Z must be equal as they are, so non-ASCII letters that differ in case do not
// match.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

// The C library's Unicode case tables, through a locale of their own so the
// process locale does not matter.
locale_t utf8_ctype() {
    // Created once and kept for the life of the process. It stays null when the system cannot
    // supply the locale, which map_case checks before using it.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

// Decodes one UTF-8 sequence at s[i]; its length, or 0 when invalid.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // The top bits of the lead byte give the length: 0 is one byte, 110 two, 1110 three, 11110
    // four. A continuation byte or anything from F8 up gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. C3 A9 starts
    // as 3 and becomes 3 * 64 + 0x29 = 0xE9.
    cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by `n`. It rejects overlong forms: C0
    // 80 decodes to 0, which is below the 0x80 that two bytes require.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// The reverse of decode_utf8, for code points it has accepted or the case tables returned. U+0130
// gives C4 B0: 0x130 >> 6 is 4, and the low six bits are 0x30.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

namespace {

// Maps every character through `one` (ASCII handled by `ascii`); `special`
// may give a longer full mapping first. Invalid UTF-8 bytes are kept.
template <class Ascii, class Special, class One>
std::string map_case(std::string_view s, Ascii ascii, Special special, One one) {
    std::string out;
    out.reserve(s.size());
    const locale_t loc = utf8_ctype();
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        size_t n = decode_utf8(s, i, cp);
        if (n == 0) {
            // Only one byte is passed over, so decoding can pick up again at the very next byte.
            out += s[i++];
            continue;
        }
        i += n;
        if (cp < 0x80) {
            out += ascii(static_cast<char>(cp));
        } else if (const char* full = special(cp)) {
            out += full;
        } else {
            // Each character is mapped without regard to its neighbours. With no locale it is
            // written back unchanged.
            append_utf8(out, loc != static_cast<locale_t>(nullptr) ? one(cp, loc) : cp);
        }
    }
    return out;
}

}  // namespace

std::string to_lower(std::string_view s) {
    return map_case(
        s, [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; },
        // the one full mapping that is longer than a character
        [](char32_t cp) -> const char* { return cp == 0x130 ? "i\xCC\x87" : nullptr; },
        [](char32_t cp, locale_t loc) { return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)); });
}

std::string to_upper(std::string_view s) {
    return map_case(
        s, [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; },
        // the common full mappings longer than a character
        [](char32_t cp) -> const char* {
            switch (cp) {
                case 0xDF: return "SS";           // sharp s
                case 0xFB00: return "FF";
                case 0xFB01: return "FI";
                case 0xFB02: return "FL";
                // The bytes CA BC are U+02BC. The escape ends before N because N is not a hex
                // digit.
                case 0x149: return "\xCA\xBCN";  // n preceded by apostrophe
                default: return nullptr;
            }
        },
        [](char32_t cp, locale_t loc) { return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc)); });
}

namespace {

// ICU owns the instance, so it must not be deleted. A failed load is remembered as null and not
// tried again.
const icu::Normalizer2* nfc_normalizer() {
    static const icu::Normalizer2* n = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* got = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? got : nullptr;
    }();
    return n;
}

}  // namespace

std::string to_nfc(std::string_view utf8) {
    const icu::Normalizer2* n = nfc_normalizer();
    if (!n) return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    // ICU normalizes UTF-16 text, so the bytes are converted on the way in and back on the way
    // out.
    const icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    const icu::UnicodeString out = n->normalize(in, status);
    if (U_FAILURE(status)) return std::string(utf8);
    std::string result;
    out.toUTF8String(result);
    return result;
}

// Without a normalizer to_nfc joins nothing, so every position counts as a boundary.
bool nfc_boundary_before(char32_t cp) {
    const icu::Normalizer2* n = nfc_normalizer();
    return !n || n->hasBoundaryBefore(static_cast<UChar32>(cp));
}

// The same fallback as nfc_boundary_before: when to_nfc changes nothing, every character stands as
// itself.
bool nfc_inert(char32_t cp) {
    const icu::Normalizer2* n = nfc_normalizer();
    return !n || n->isInert(static_cast<UChar32>(cp));
}

}  // namespace qv
