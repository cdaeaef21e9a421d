/*
 * Text helpers for the login code: masking secrets in messages, percent-encoding, form pairs, a
 * UTF-8 check and decimal parsing. mask_secrets runs up to three passes, each on the result of the
 * one before: JSON members, then key=value pairs, then bare web tokens. The first two ask
 * is_secret_key about the key, holds_no_secret about the value, and let masked_value write the
 * replacement; the third goes by shape alone. Nothing is kept between calls, and functions that
 * return views point into the caller's text.
 */
#include "auth/auth_text.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/unicode.h"

namespace qv::auth {

namespace {

// The -1 lets percent_decode test a character and convert it with the same function.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one code point at `i`; returns its length, 0 when invalid.
size_t utf8_decode_at(std::string_view s, size_t i, char32_t& cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    // `i` must lie inside the text. `cp` is written only on success.
    unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len = 0;
    // C0 and C1 could only start overlong forms, and bytes above F4 would exceed U+10FFFF, so
    // neither is accepted as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    else return 0;
    if (i + len > s.size()) return 0;
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for lengths 2, 3 and 4. For E2 82
    // AC that is 2, then 2*64+2 = 130, then 130*64+44 = 8364, which is U+20AC.
    char32_t v = c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    // Refuses values written longer than needed (E0 80 80 gives 0), the surrogates, and anything
    // past U+10FFFF.
    if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
        (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    cp = v;
    return len;
}


}  // namespace

bool is_authorization_key(std::string_view key) {
    constexpr std::string_view kName = "authorization";
    // Compares the end of the key, so "Proxy-Authorization" counts as well.
    return key.size() >= kName.size() && ascii_iequals(key.substr(key.size() - kName.size()), kName);
}

bool is_secret_key(std::string_view key) {
    if (is_authorization_key(key)) return true;
    // Every word of the texts masked comes here: compared without a copy on
    // the heap, and no name is longer than this.
    std::array<char, 24> buffer;
    size_t n = 0;
    for (char c : key) {
        // Separators are dropped and letters lowered, so "Access_Token", "access-token" and
        // "accessToken" all become "accesstoken".
        if (c == '_' || c == '-') continue;
        if (n == buffer.size()) return false;
        buffer[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string_view k(buffer.data(), n);
    // "pwd" and "passwd" as connection strings and config files write a
    // password; "apikey" as forms and queries write a key ("api_key=",
    // "apikey="), "xapikey" as a header does ("X-Api-Key:").
    static constexpr std::array<std::string_view, 17> secret{
        "accesstoken",    "refreshtoken",   "idtoken",        "token",
        "identitytoken",  "rpsticket",      "msarefreshtoken", "mcaccesstoken",
        "mcrefreshtoken", "usertokens",     "password",       "clientsecret",
        "authorization",  "pwd",            "passwd",         "apikey",
        "xapikey"};
    // The whole key has to match: "token_count" becomes "tokencount" and is no secret.
    for (auto s : secret)
        if (k == s) return true;
    return false;
}

bool holds_no_secret(std::string_view key, std::string_view value) {
    if (is_placeholder_value(value)) return true;
    // "PWD=/home/ann/.minecraft" in a dump of the environment is the shell's
    // working folder, not a password. Only the variable's own spelling: a
    // connection string's "Pwd=" or "pwd=" is a password whatever it starts with.
    if (key != "PWD") return false;
    // The length test comes before value[2] is read: "C:\Users" is a path, while a bare "C:" is
    // not taken for one.
    return value.starts_with('/') || value.starts_with("~/") ||
           (value.size() > 2 && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':' &&
            (value[2] == '\\' || value[2] == '/'));
}

bool is_placeholder_value(std::string_view value) {
    // Brackets and quotes are stripped from each end without being matched to one another, so
    // "(none)", "[null]" and "[]" all count as placeholders.
    while (!value.empty() && std::string_view("([{<\"'").find(value.front()) != std::string_view::npos)
        value.remove_prefix(1);
    while (!value.empty() && std::string_view(")]}>\"'").find(value.back()) != std::string_view::npos)
        value.remove_suffix(1);
    static constexpr std::array<std::string_view, 11> none{"",      "null", "nil", "none", "undefined", "false",
                                                           "0",     "empty", "n/a", "-",   "unset"};
    return std::ranges::any_of(none, [&](std::string_view p) { return ascii_iequals(value, p); });
}

bool is_authorization_scheme(std::string_view word) {
    static constexpr std::array<std::string_view, 16> known{
        "basic", "bearer", "digest", "negotiate", "ntlm",  "hoba",         "mutual",        "oauth",
        "token", "dpop",   "mac",    "hawk",      "vapid", "privatetoken", "scram-sha-256", "aws4-hmac-sha256"};
    if (std::ranges::any_of(known, [&](std::string_view k) { return ascii_iequals(word, k); })) return true;
    // Letters, then a version: "XBL3.0", "XBL2.0", "MSAuth1.0".
    size_t i = 0;
    // Consumes the longest run of one character class from `i` and tells whether it held anything.
    // "XBL3.0" passes as letters, digits, then a dot with digits.
    auto run = [&](auto is_class) {
        const size_t from = i;
        while (i < word.size() && is_class(static_cast<unsigned char>(word[i]))) ++i;
        return i > from;
    };
    const auto alpha = [](unsigned char c) { return std::isalpha(c) != 0; };
    const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
    if (!run(alpha) || !run(digit)) return false;
    while (i < word.size() && word[i] == '.') {
        ++i;
        if (!run(digit)) return false;
    }
    // Demands a dot, so a word such as "abc123", which may be a credential, is not taken for a
    // scheme.
    return i == word.size() && word.find('.') != std::string_view::npos;
}

// Gives the index at which the credential starts, or 0 when the whole value is one. "Bearer abc"
// gives 7, "Bearer" alone gives its size 6, and "abc123" gives 0.
size_t authorization_credential_start(std::string_view value) {
    const size_t space = std::min(value.find_first_of(" \t"), value.size());
    const std::string_view word = value.substr(0, space);
    const size_t rest = value.find_first_not_of(" \t", space);
    // A single word has to be a known scheme, since it may be the credential itself. When more
    // text follows, the looser shape test below is enough.
    if (rest == std::string_view::npos) return is_authorization_scheme(word) ? value.size() : 0;
    const auto scheme_char = [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; };
    const bool scheme = word.size() <= 32 && std::isalpha(static_cast<unsigned char>(word[0])) &&
                        std::ranges::all_of(word, scheme_char);
    return scheme ? rest : 0;
}

bool starts_pair(std::string_view text, size_t i) {
    // Accepts letters, digits, "_", "-" and "." as the key. An "=" that ends the text still makes
    // a pair, with an empty value.
    size_t k = i;
    while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_' || text[k] == '-' ||
                               text[k] == '.'))
        ++k;
    // "==" is Base64's padding, not a pair.
    return k > i && k < text.size() && text[k] == '=' && (k + 1 == text.size() || text[k + 1] != '=');
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_quote_char(char c) { return c == '"' || c == '\''; }
// These end a plain value whatever follows them. "&", ";" and quotes can belong to a password, so
// plain_value_length looks at the next character first.
bool is_hard_value_end(char c) { return is_space(c) || c == ',' || c == ')' || c == ']' || c == '}'; }

size_t plain_value_length(std::string_view t) {
    for (size_t k = 0; k < t.size(); ++k) {
        const char c = t[k];
        if (is_hard_value_end(c)) return k;
        if (c != '&' && c != ';' && !is_quote_char(c)) continue;
        if (k + 1 == t.size()) return k;
        const char d = t[k + 1];
        if (is_hard_value_end(d) || d == '&' || d == ';' || is_quote_char(d)) return k;
        // In "a&b=c" the value ends at the "&", because "b=" starts a pair. In "a&b" nothing of
        // the kind follows, so all three characters are the value.
        if (!is_quote_char(c) && starts_pair(t, k + 1)) return k;
    }
    return t.size();
}

// An Authorization value may hold spaces and quoted parameters, so it runs further than a plain
// one. `Digest a="b", c=d` has length 12: the comma ends it because an unquoted pair follows,
// whereas `, c="d"` would still belong to it.
size_t authorization_value_length(std::string_view t) {
    size_t end = t.size(), depth = 0;
    for (size_t k = 0; k < t.size(); ++k) {
        const char c = t[k];
        if (c == '&' && starts_pair(t, k + 1)) {
            end = k;
            break;
        }
        if (c == ',') {
            size_t a = k + 1;
            while (a < t.size() && is_space(t[a])) ++a;
            // Used only if starts_pair holds, and then this is the "=" of that very pair.
            const size_t eq = t.find('=', a);
            if (starts_pair(t, a) && !(eq + 1 < t.size() && is_quote_char(t[eq + 1]))) {
                end = k;
                break;
            }
        }
        // A bracket opened inside the value belongs to it; a closing one at depth 0 belongs to the
        // surrounding text and ends the value.
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) {
                end = k;
                break;
            }
            --depth;
        }
        if (is_quote_char(c)) {
            // A quote right after "=" opens a parameter, and the scan jumps to its partner so that
            // commas inside do not count. Any other quote, or one without a partner, ends the
            // value.
            const size_t close = k > 0 && t[k - 1] == '=' ? t.find(c, k + 1) : std::string_view::npos;
            if (close == std::string_view::npos) {
                end = k;
                break;
            }
            k = close;
        }
    }
    while (end > 0 && is_space(t[end - 1])) --end;
    return end;
}

}  // namespace

// `text` has to begin with the value and stop at the end of its line, because neither scan looks
// for line breaks.
size_t secret_value_length(std::string_view text, bool authorization) {
    return authorization ? authorization_value_length(text) : plain_value_length(text);
}

namespace {

constexpr std::string_view kMask = "***";

// A value that is already masked (by this or by a longer mask) stays as it is.
bool masked_already(std::string_view value) {
    return !value.empty() && value.find_first_not_of('*') == std::string_view::npos;
}

// The value a secret key's `value` is shown as: as it is when it is masked
// already or stands for no credential, an Authorization value's scheme kept
// before its masked credential ("Bearer ***"), else masked whole.
std::string masked_value(std::string_view value, bool authorization) {
    if (masked_already(value) || is_placeholder_value(value)) return std::string(value);
    if (authorization) {
        const size_t start = authorization_credential_start(value);
        // The second call gets `false`, so it goes one level deep at most. "Bearer abc" becomes
        // "Bearer ***", while "Bearer null" stays, as its credential is a placeholder.
        if (start > 0) return std::string(value.substr(0, start)) + masked_value(value.substr(start), false);
    }
    return std::string(kMask);
}

// Reads a JSON string literal starting at s[i] == '"'; returns the index after
// the closing quote (or s.size() when unterminated) and the raw content.
size_t scan_string(std::string_view s, size_t i, std::string_view& content) {
    // A backslash takes the next character with it, so an escaped quote does not close the string.
    // The content keeps its escapes.
    size_t j = i + 1;
    while (j < s.size() && s[j] != '"') j += (s[j] == '\\' && j + 1 < s.size()) ? 2 : 1;
    content = s.substr(i + 1, std::min(j, s.size()) - i - 1);
    return j < s.size() ? j + 1 : s.size();
}

// Skips line breaks too, unlike is_space, because indented JSON may put them between a key and its
// value.
size_t skip_ws(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    return i;
}

// "key": "value" and "key": ["v1", "v2"] members with a secret key.
std::string mask_json_members(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '"') {
            out += s[i++];
            continue;
        }
        std::string_view key;
        size_t after_key = scan_string(s, i, key);
        out.append(s.substr(i, after_key - i));
        i = after_key;
        size_t c = skip_ws(s, i);
        // The string is already copied, so one that is no key, or a harmless key, needs nothing
        // more. Values pass through here as well, which keeps a colon inside a string from being
        // read as syntax.
        if (c >= s.size() || s[c] != ':' || !is_secret_key(key)) continue;
        size_t v = skip_ws(s, c + 1);
        if (v < s.size() && s[v] == '"') {
            std::string_view val;
            size_t end = scan_string(s, v, val);
            // Copies the colon and the spacing as they stood, so only the value differs.
            out.append(s.substr(i, v - i));
            out += '"';
            out += holds_no_secret(key, val) ? std::string(val) : masked_value(val, is_authorization_key(key));
            out += '"';
            i = end;
        } else if (v < s.size() && s[v] == '[') {
            // An array of tokens: mask every string inside it.
            out.append(s.substr(i, v + 1 - i));
            i = v + 1;
            // Strings are consumed whole, so a "]" inside one does not end the array. The closing
            // bracket itself is left to the outer loop.
            while (i < s.size() && s[i] != ']') {
                if (s[i] == '"') {
                    std::string_view val;
                    i = scan_string(s, i, val);
                    out += '"';
                    out += kMask;
                    out += '"';
                } else {
                    out += s[i++];
                }
            }
        }
    }
    return out;
}

bool is_key_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// key=value pairs of forms and queries with a secret key.
std::string mask_pairs(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        // A key has to start the text or follow one of these separators; otherwise the tail of a
        // longer word could be taken for a key.
        bool boundary = i == 0 || std::string_view("&?; \t\r\n\"'").find(s[i - 1]) != std::string_view::npos;
        if (boundary && is_key_char(s[i])) {
            size_t k = i;
            while (k < s.size() && is_key_char(s[k])) ++k;
            const std::string_view key = s.substr(i, k - i);
            if (k < s.size() && s[k] == '=' && is_secret_key(key)) {
                out.append(s.substr(i, k + 1 - i));
                const bool authorization = is_authorization_key(key);
                // A value stops at its line's end, so an unclosed quote cannot swallow the lines
                // after it.
                const size_t line_end = std::min(s.find_first_of("\r\n", k + 1), s.size());
                size_t from = k + 1, to = from;
                if (from < line_end && is_quote_char(s[from])) {  // password="a b"
                    ++from;
                    to = from;
                    while (to < line_end && s[to] != s[k + 1]) to += s[to] == '\\' && to + 1 < line_end ? 2 : 1;
                    to = std::min(to, line_end);
                    // Only the opening quote is written here. `to` stops at the closing one, which
                    // the outer loop then copies.
                    out += s[k + 1];
                } else {
                    to = from + secret_value_length(s.substr(from, line_end - from), authorization);
                }
                const std::string_view value = s.substr(from, to - from);
                if (to > from) out += holds_no_secret(key, value) ? std::string(value) : masked_value(value, authorization);
                i = to;
                continue;
            }
            // Only the key is copied, not its value, so pairs inside the value are still found: in
            // "next=x?token=abc" the "token" after the "?" is masked.
            out.append(s.substr(i, k - i));
            i = k;
            continue;
        }
        out += s[i++];
    }
    return out;
}

bool is_b64url(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '=';
}

// Anything shaped like a JSON web token: "eyJ" + segment "." segment ...
std::string mask_jwts(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s.substr(i, 3) == "eyJ" && (i == 0 || !is_b64url(s[i - 1]))) {
            size_t j = i;
            int dots = 0;
            // A dot counts only with a segment character behind it, so "eyJa.b." becomes "***."
            // and the sentence keeps its full stop.
            while (j < s.size() && (is_b64url(s[j]) || (s[j] == '.' && j + 1 < s.size() && is_b64url(s[j + 1])))) {
                if (s[j] == '.') ++dots;
                ++j;
            }
            // Without a dot it is an ordinary word that happens to begin with "eyJ", and it is
            // copied as it is.
            if (dots >= 1) {
                out += kMask;
                i = j;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

}  // namespace

// Works byte by byte, so a character outside ASCII gives several escapes: "é" in UTF-8 becomes
// "%C3%A9". A space becomes "%20", not "+".
std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits behind it is kept as it stands, as is a "+". "%2F" gives
        // 2*16+15 = 47, the slash.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    // Checked after decoding, because escapes that are well formed can still yield bad bytes, such
    // as "%FF".
    if (auto e = utf8_error(out)) return std::unexpected(*e);
    return out;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp;
        size_t n = utf8_decode_at(bytes, i, cp);
        if (n > 0) {
            i += n;
            continue;
        }
        // How many bytes form a valid prefix, and whether the input simply
        // ends inside the sequence.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t want = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        size_t good = 1;
        if (want > 0) {
            while (good < want && i + good < bytes.size()) {
                unsigned char d = static_cast<unsigned char>(bytes[i + good]);
                bool ok = (d & 0xC0) == 0x80;
                // The second byte has a narrower range after these four lead bytes, which matches
                // what utf8_decode_at refuses. ED A0 80 is a surrogate, so only its first byte
                // counts as good.
                if (good == 1) {
                    if (c == 0xE0) ok = d >= 0xA0 && d <= 0xBF;
                    else if (c == 0xED) ok = d >= 0x80 && d <= 0x9F;
                    else if (c == 0xF0) ok = d >= 0x90 && d <= 0xBF;
                    else if (c == 0xF4) ok = d >= 0x80 && d <= 0x8F;
                }
                if (!ok) break;
                ++good;
            }
            // Every byte up to the end fitted, so the text was cut inside a character: "a"
            // followed by E2 82 is reported as incomplete from index 1.
            if (i + good >= bytes.size() && good < want)
                return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        } else {
            good = 1;
        }
        return "invalid utf-8 sequence of " + std::to_string(good) + " bytes from index " +
               std::to_string(i);
    }
    return std::nullopt;
}

// The views point into `text`, which must outlive them, and nothing is decoded. "a=1&b&c=2=3"
// gives (a, 1), (b, empty) and (c, 2=3); an empty text gives one empty pair.
std::vector<std::pair<std::string_view, std::string_view>> split_pairs(std::string_view text) {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    size_t start = 0;
    while (true) {
        size_t amp = text.find('&', start);
        std::string_view pair = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos) out.emplace_back(pair, std::string_view{});
        else out.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return out;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        // Each field writes at least its "=", so `out` is empty only before the first one, even if
        // that field's key is empty.
        if (!out.empty()) out += '&';
        out += percent_encode(k);
        out += '=';
        out += percent_encode(v);
    }
    return out;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently. After
        // 1844674407370955161 a 5 still fits and gives the largest value, while a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string mask_secrets(std::string_view text) {
    // Each pass only where its mark stands: it runs on every line the game
    // prints, and most lines hold none of them.
    std::string out(text);
    // The web token pass comes last and catches tokens that stand under no secret key. Values
    // masked by an earlier pass are left alone by masked_value.
    if (out.find('"') != std::string::npos) out = mask_json_members(out);
    if (out.find('=') != std::string::npos) out = mask_pairs(out);
    if (out.find("eyJ") != std::string::npos) out = mask_jwts(out);
    return out;
}

}  // namespace qv::auth
