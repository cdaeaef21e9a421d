#include "kit/text_forms.h"

#include <cstdio>

namespace qv::test {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_byte(unsigned char c, bool lower_hex) {
    char buf[4];
    std::snprintf(buf, sizeof buf, lower_hex ? "%%%02x" : "%%%02X", c);
    return buf;
}

// One UTF-16 code unit as a JSON escape.
std::string json_unit(char16_t unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
    return buf;
}

size_t utf8_length(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

char32_t utf8_value(std::string_view ch) {
    const auto lead = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 1) return lead;
    char32_t v = lead & (0x7F >> ch.size());
    for (size_t k = 1; k < ch.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(ch[k]) & 0x3F);
    return v;
}

}  // namespace

std::string percent_encoded(std::string_view text, bool lower_hex, std::string_view keep) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (unreserved(b) || keep.find(c) != std::string_view::npos) out += c;
        else out += percent_byte(b, lower_hex);
    }
    return out;
}

std::string mixed_written_form(std::string_view text, unsigned seed) {
    std::string out;
    unsigned place = 0;
    for (size_t i = 0; i < text.size(); ++place) {
        const std::string_view ch = text.substr(i, utf8_length(static_cast<unsigned char>(text[i])));
        i += ch.size();
        const unsigned form = (seed + place * (seed / 5 + 1)) % 5;
        switch (form) {
            case 0: out += ch; break;
            case 1:
            case 2:
                for (const char c : ch) out += percent_byte(static_cast<unsigned char>(c), form == 2);
                break;
            case 3: {
                const char32_t cp = utf8_value(ch);
                if (cp < 0x10000) {
                    out += json_unit(static_cast<char16_t>(cp));
                } else {
                    out += json_unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                    out += json_unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                }
                break;
            }
            default: out += ch == "/" ? "\\/" : ch == " " ? "+" : std::string(ch);
        }
    }
    return out;
}

}  // namespace qv::test
