#include "auth/text_mask.h"

#include <algorithm>
#include <optional>

#include "auth/accounts/account_store.h"
#include "auth/auth_text.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace qv {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte written as "%XX" (either case) at `i`, if that is what stands there.
std::optional<unsigned char> percent_byte_at(std::string_view s, size_t i) {
    if (i + 3 > s.size()) return std::nullopt;
    if (s[i] != '%' || hex_digit(s[i + 1]) < 0 || hex_digit(s[i + 2]) < 0) return std::nullopt;
    return static_cast<unsigned char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
}

// One "\uXXXX" escape at `i`: its 16-bit unit, or -1.
long json_unit_at(std::string_view s, size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    long v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int d = hex_digit(s[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

struct Decoded {
    char32_t cp;
    size_t len;
};

// A JSON "\uXXXX" escape (a surrogate pair for characters beyond the BMP).
std::optional<Decoded> json_escape_at(std::string_view s, size_t i) {
    const long hi = json_unit_at(s, i);
    if (hi < 0 || (hi >= 0xDC00 && hi <= 0xDFFF)) return std::nullopt;
    if (hi < 0xD800 || hi > 0xDBFF) return Decoded{static_cast<char32_t>(hi), 6};
    const long lo = json_unit_at(s, i + 6);
    if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
    return Decoded{static_cast<char32_t>(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00)), 12};
}

// The character at `i` of UTF-8 text; an invalid byte stands for itself.
Decoded utf8_at(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    const size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    if (len == 1 || i + len > s.size()) return {c, 1};
    char32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {c, 1};
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    return {cp, len};
}

// Where a written form of `needle` that starts at `i` of `text` ends. Each
// character may stand as itself, percent-encoded byte by byte ("%C3%AB" or
// "%c3%ab", "+" for a space), or JSON-escaped ("\/", "\\", "\"", "\u00eb",
// surrogate pairs), and the forms may be mixed, as URL and JSON writers do
// when they encode only some characters.
std::optional<size_t> match_written_form(std::string_view text, size_t i, std::string_view needle) {
    for (size_t j = 0; j < needle.size();) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '\\') {
            const Decoded ch = utf8_at(needle, j);
            if (auto e = json_escape_at(text, i); e && e->cp == ch.cp) {
                i += e->len;
                j += ch.len;
                continue;
            }
            const char n = needle[j];
            if ((n == '/' || n == '\\' || n == '"') && i + 1 < text.size() && text[i + 1] == n) {
                i += 2;
                ++j;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(needle[j]);
        if (auto p = percent_byte_at(text, i); p && *p == byte) {
            i += 3;
        } else if (text[i] == needle[j] || (needle[j] == ' ' && text[i] == '+')) {
            ++i;
        } else {
            return std::nullopt;
        }
        ++j;
    }
    return i;
}

// The character written at `i` when it is ASCII (as itself, "%XX" or
// "\uXXXX"), else 0.
char ascii_written_at(std::string_view text, size_t i) {
    if (i >= text.size()) return 0;
    if (auto p = percent_byte_at(text, i)) return *p < 0x80 ? static_cast<char>(*p) : 0;
    if (auto e = json_escape_at(text, i)) return e->cp < 0x80 ? static_cast<char>(e->cp) : 0;
    return text[i];
}

bool is_path_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// Replaces every written form of `what` in `text` with `with`; with
// `whole_path`, only where the path ends there ("/home/ann" is not masked
// inside "/home/anna").
void replace_written_forms(std::string& text, std::string_view what, std::string_view with, bool whole_path) {
    if (what.empty()) return;
    const char first = what.front();
    std::string out;
    size_t from = 0;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == first || c == '%' || c == '\\' || (c == '+' && first == ' ')) {
            if (auto end = match_written_form(text, i, what);
                end && !(whole_path && is_path_char(ascii_written_at(text, *end)))) {
                out.append(text, from, i - from).append(with);
                i = from = *end;
                continue;
            }
        }
        ++i;
    }
    if (from == 0) return;
    out.append(text, from);
    text = std::move(out);
}

bool is_option_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Options whose value is a credential: every key name the reply masking
// knows ("--accessToken", "--refresh_token", "--password", ...) and the old
// "--session token:<access token>:<id>".
bool is_secret_option(std::string_view name) {
    return auth::is_secret_key(name) || ascii_iequals(name, "session");
}

// The value of a token-bearing option, in every form a command line is
// printed: "--accessToken <v>", "--accessToken=<v>", and the lists that
// loaders print ("[--accessToken, <v>, ...]", "["--accessToken", "<v>"]").
void mask_secret_options(std::string& text) {
    constexpr std::string_view value_ends = " \t\r\n,;]})\"'";
    for (size_t pos = 0; (pos = text.find("--", pos)) != std::string::npos;) {
        size_t name_end = pos + 2;
        while (name_end < text.size() && is_option_name_char(text[name_end])) ++name_end;
        const std::string_view name = std::string_view(text).substr(pos + 2, name_end - pos - 2);
        if (name.empty() || !is_secret_option(name)) {
            pos = name_end;
            continue;
        }
        size_t start = name_end;
        if (start < text.size() && (text[start] == '"' || text[start] == '\'')) ++start;  // a quoted list item
        if (start < text.size() && (text[start] == '=' || text[start] == ',')) ++start;
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
        if (start < text.size() && (text[start] == '"' || text[start] == '\'')) ++start;
        if (start == name_end) {  // "--accessTokenX" or "--accessToken." is no option
            pos = name_end;
            continue;
        }
        size_t end = start;
        while (end < text.size() && value_ends.find(text[end]) == std::string_view::npos) ++end;
        const std::string_view value = std::string_view(text).substr(start, end - start);
        if (!value.empty() && !value.starts_with("--") && value != kSecretMask) {
            text.replace(start, end - start, kSecretMask);
            end = start + kSecretMask.size();
        }
        pos = end;
    }
}

}  // namespace

TextMask TextMask::for_stored_accounts() {
    std::vector<std::string> secrets;
    if (auto store = load_account_store())
        for (const auto& account : store->accounts)
            for (const std::string* token :
                 {&account.mc_access_token, &account.mc_refresh_token, &account.msa_refresh_token})
                if (!token->empty()) secrets.push_back(*token);
    return TextMask(std::move(secrets), paths::home_dir().string());
}

TextMask::TextMask(std::vector<std::string> secrets, std::string home)
    : secrets_(std::move(secrets)), home_(std::move(home)) {
    while (home_.ends_with('/')) home_.pop_back();  // "/" itself masks nothing
    // Longest first, so a token that holds another one is masked whole.
    std::erase(secrets_, std::string());
    std::ranges::sort(secrets_, [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

TextMask TextMask::with_secret(std::string secret) const {
    std::vector<std::string> secrets = secrets_;
    secrets.push_back(std::move(secret));
    return TextMask(std::move(secrets), home_);
}

std::string TextMask::apply(std::string_view text) const {
    std::string out(text);
    for (const auto& secret : secrets_) replace_written_forms(out, secret, kSecretMask, false);
    // The reply masking before the options, so an option's value reads
    // "********" whichever of the two found it first.
    out = auth::mask_secrets(out);
    mask_secret_options(out);
    if (!home_.empty()) replace_written_forms(out, home_, "~", true);
    return out;
}

std::string mask_private_text(std::string_view text) { return TextMask::for_stored_accounts().apply(text); }

}  // namespace qv
