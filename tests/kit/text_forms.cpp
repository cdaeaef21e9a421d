/*
 * Writes a text in the ways other programs would, so tests can look for it in those forms. Small
 * helpers step through UTF-8 by character or by byte, and the writers build on them. text_forms()
 * puts writers of one signature in a table, form_compositions() builds sequences of pointers into
 * that table, and apply_forms() and form_names() run or name such a sequence. The code that works
 * by character expects valid UTF-8.
 */
#include "kit/text_forms.h"

#include <cstdio>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "platform/base64.h"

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

// The lead byte alone decides. A stray continuation byte counts as 1, so the callers' loops still
// move forward.
size_t utf8_length(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

char32_t utf8_value(std::string_view ch) {
    const auto lead = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 1) return lead;
    // Drops the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for two, three or
    // four bytes. For C3 A9 this gives 3, and (3 << 6) | 0x29 is 0xE9.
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
        // Seed modulo 5 picks the first form, and seed / 5 + 1 is the step between characters.
        // Seed 7 starts at 2 and steps by 2: 2, 4, 1, 3, 0. When the step is a multiple of 5, as
        // for seeds 20 to 24, each character gets the same form.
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
                    // The surrogate pair splits the 20 bits left after subtracting 0x10000:
                    // U+1F600 leaves 0xF600, which gives D83D and DE00.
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

namespace {

std::string json_escaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const std::string_view ch = text.substr(i, utf8_length(static_cast<unsigned char>(text[i])));
        i += ch.size();
        if (ch == "\"" || ch == "\\" || ch == "/") {
            out += '\\';
            out += ch;
        } else if (ch == "\n") {
            out += "\\n";
        } else if (ch.size() == 1) {
            out += ch;
        } else if (const char32_t cp = utf8_value(ch); cp < 0x10000) {
            out += json_unit(cp);
        } else {
            out += json_unit(0xD800 + ((cp - 0x10000) >> 10));
            out += json_unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string shell_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Working by bytes is enough here: the listed characters are ASCII, and no byte of a
        // multi-byte UTF-8 character is.
        if (std::string_view(" \t\n!\"#$&'()*;<>?[\\]`{|}~").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string nfd(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    const icu::UnicodeString out =
        n->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
    std::string result;
    out.toUTF8String(result);
    return result;
}

std::string hex(std::string_view text) {
    std::string out;
    for (const char c : text) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(c));
        out += buf;
    }
    return out;
}

std::string two_lines(std::string_view text) {
    // Halving counts bytes, so the cut moves back to a character's first byte. For "éa", 3 / 2 is
    // 1, inside the é, and the cut becomes 0, which leaves the first line empty.
    size_t cut = text.size() / 2;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\n" + std::string(text.substr(cut));
}

}  // namespace

const std::vector<TextForm>& text_forms() {
    // Built once and kept for the whole run, so pointers to its elements stay valid. The lambda
    // around percent_encoded supplies its default arguments, which a plain function pointer could
    // not.
    static const std::vector<TextForm> forms = {
        {"percent", [](std::string_view t) { return percent_encoded(t); }},
        {"json", json_escaped},
        {"shell", shell_escaped},
        {"nfd", nfd},
        {"hex", hex},
        {"base64", [](std::string_view t) { return base64::encode(t); }},
        {"two-lines", two_lines},
    };
    return forms;
}

std::vector<std::vector<const TextForm*>> form_compositions(size_t depth) {
    // layer holds the sequences of the current length and starts with one empty sequence, which
    // the first round extends by each form. With 7 forms, depth 2 gives 7 + 49 = 56 sequences,
    // shorter ones first; depth 0 gives none.
    std::vector<std::vector<const TextForm*>> out, layer{{}};
    for (size_t d = 0; d < depth; ++d) {
        std::vector<std::vector<const TextForm*>> next;
        for (const auto& prefix : layer)
            for (const auto& form : text_forms()) {
                next.push_back(prefix);
                next.back().push_back(&form);
            }
        out.insert(out.end(), next.begin(), next.end());
        layer = std::move(next);
    }
    return out;
}

std::string apply_forms(std::string_view text, const std::vector<const TextForm*>& forms) {
    std::string out(text);
    for (const TextForm* f : forms) out = f->write(out);
    return out;
}

std::string form_names(const std::vector<const TextForm*>& forms) {
    std::string out;
    for (const TextForm* f : forms) out += (out.empty() ? "" : "+") + std::string(f->name);
    return out;
}

}  // namespace qv::test
