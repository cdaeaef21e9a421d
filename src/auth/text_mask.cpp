#include "auth/text_mask.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>

#include "auth/accounts/account_store.h"
#include "auth/auth_text.h"
#include "platform/base64.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace qv {

namespace {

// Layers of escaping and encoding undone before a text is given up on: three
// that writers stack in practice (a JSON string of a percent-encoded URL in a
// shell-quoted command line) and one to spare.
constexpr int kLayers = 4;
// The shortest end of a line taken for the start of a split secret (bytes of
// the secret as written), and of its hex or Base64 form.
constexpr size_t kMinSecretStart = 6;
constexpr size_t kMinEncodedStart = 8;
// The shortest dot-separated part of a token masked on its own: the payload
// and the signature of a web token are far longer, the short fields of a
// refresh token ("M", "C507_BAY", "0") are words.
constexpr size_t kMinSecretPart = 16;
// Bytes of each line kept for the next one, so a secret whose first bytes
// were too few to be recognised is still masked where it continues.
constexpr size_t kLineTail = 16;
// Encoded runs shorter than these are words, not data worth decoding.
constexpr size_t kMinBase64Run = 12;
constexpr size_t kMinHexRun = 16;

// Byte classes, looked up once per byte of every line.
struct ByteTable {
    std::array<int8_t, 256> hex{}, base64{};
    std::array<bool, 256> path{}, option_name{};

    ByteTable() {
        hex.fill(-1);
        base64.fill(-1);
        for (int c = 0; c < 256; ++c) {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (c >= '0' && c <= '9') hex[c] = static_cast<int8_t>(c - '0');
            if (c >= 'a' && c <= 'f') hex[c] = static_cast<int8_t>(c - 'a' + 10);
            if (c >= 'A' && c <= 'F') hex[c] = static_cast<int8_t>(c - 'A' + 10);
            if (c >= 'A' && c <= 'Z') base64[c] = static_cast<int8_t>(c - 'A');
            if (c >= 'a' && c <= 'z') base64[c] = static_cast<int8_t>(c - 'a' + 26);
            if (c >= '0' && c <= '9') base64[c] = static_cast<int8_t>(c - '0' + 52);
            path[c] = alnum || c == '_' || c == '-' || c == '.' || c >= 0x80;
            option_name[c] = alnum || c == '_' || c == '-';
        }
        base64['+'] = base64['-'] = 62;
        base64['/'] = base64['_'] = 63;
    }
};

const ByteTable& bytes_table() {
    static const ByteTable t;
    return t;
}

int hex_digit(char c) { return bytes_table().hex[static_cast<unsigned char>(c)]; }
int base64_digit(char c) { return bytes_table().base64[static_cast<unsigned char>(c)]; }

// A space and "+" (a space in forms) compare equal everywhere.
char fold(char c) { return c == ' ' ? '+' : c; }

// The well-formed UTF-8 character at `i`: its code point and length, or a
// length of 0.
std::pair<char32_t, size_t> utf8_at(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {c, 1};
    const size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (len == 0 || i + len > s.size()) return {0, 0};
    char32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return {0, 0};
    return {cp, len};
}

// ---- The canonical view -------------------------------------------------

// One byte of a view and the span of the original text it stands for.
// `brk`: a line break stood right before it and was left out, so the
// characters either side meet (a secret split across lines reads whole) and
// the break still ends a path or an option's value.
struct Cell {
    uint32_t from;
    uint32_t to;
    bool brk;
};

struct View {
    std::string bytes;
    std::vector<Cell> cells;

    void push(char b, uint32_t from, uint32_t to, bool brk) {
        bytes += b;
        cells.push_back({from, to, brk});
    }
    size_t size() const { return bytes.size(); }
};

View base_view(std::string_view text) {
    View v;
    v.bytes.resize(text.size());
    v.cells.resize(text.size());
    size_t n = 0;
    bool brk = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            brk = true;
            continue;
        }
        v.bytes[n] = c;
        v.cells[n++] = {static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1), brk};
        brk = false;
    }
    v.bytes.resize(n);
    v.cells.resize(n);
    return v;
}

// One JSON "\uXXXX" unit at `k` of the view, or -1.
long json_unit(const View& v, size_t k) {
    if (k + 6 > v.size() || v.bytes[k] != '\\' || v.bytes[k + 1] != 'u') return -1;
    long unit = 0;
    for (size_t i = k + 2; i < k + 6; ++i) {
        const int d = hex_digit(v.bytes[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

// One layer of escaping undone everywhere: "%XX", JSON's "\uXXXX" (with
// surrogate pairs), "\n" and "\r" as line breaks, "\t", and a backslash
// before any other character (JSON's "\/", "\\", "\"" and the shell's
// "\ ", "\$", ...). False when nothing was escaped.
bool unescape(const View& in, View& out) {
    const size_t n = in.size();
    out.bytes.reserve(n);
    out.cells.reserve(n);
    bool changed = false, brk = false;
    auto emit = [&](char b, size_t first, size_t last) {
        if (b == '\n' || b == '\r') {  // an escaped line break reads as one
            brk = true;
            return;
        }
        out.push(b, in.cells[first].from, in.cells[last].to, brk || in.cells[first].brk);
        brk = false;
    };
    for (size_t k = 0; k < n;) {
        const char c = in.bytes[k];
        if (c == '%' && k + 2 < n && hex_digit(in.bytes[k + 1]) >= 0 && hex_digit(in.bytes[k + 2]) >= 0) {
            emit(static_cast<char>(hex_digit(in.bytes[k + 1]) * 16 + hex_digit(in.bytes[k + 2])), k, k + 2);
            k += 3;
            changed = true;
            continue;
        }
        if (c == '%' && k + 3 > n && (k + 1 == n || hex_digit(in.bytes[k + 1]) >= 0)) {
            // An escape the line break cut: it goes on in the next line.
            changed = true;
            k = n;
            continue;
        }
        if (c != '\\') {
            emit(c, k, k);
            ++k;
            continue;
        }
        changed = true;
        // A backslash before a line break continues the line, unless what
        // follows is the rest of a "\uXXXX", "\n" or "\r" escape the break
        // cut (a continued line that starts with "n" or "r" reads wrongly,
        // the rarer of the two).
        const char after = in.bytes[k + 1 < n ? k + 1 : k];
        if (k + 1 == n || (in.cells[k + 1].brk && json_unit(in, k) < 0 && after != 'n' && after != 'r')) {
            brk = true;
            ++k;
            continue;
        }
        const char d = in.bytes[k + 1];
        if (const long hi = json_unit(in, k); hi >= 0 && !(hi >= 0xDC00 && hi <= 0xDFFF)) {
            char32_t cp = static_cast<char32_t>(hi);
            size_t len = 6;
            if (hi >= 0xD800 && hi <= 0xDBFF) {
                const long lo = json_unit(in, k + 6);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    cp = static_cast<char32_t>(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
                    len = 12;
                }
            }
            if (cp == '\n' || cp == '\r') {
                emit(static_cast<char>(cp), k, k + len - 1);
                k += len;
                continue;
            }
            std::string utf8;
            append_utf8(utf8, cp);
            const bool first_brk = brk || in.cells[k].brk;
            for (size_t i = 0; i < utf8.size(); ++i)
                out.push(utf8[i], in.cells[k].from, in.cells[k + len - 1].to, i == 0 && first_brk);
            brk = false;
            k += len;
            continue;
        }
        if (d == 'u' && k + 6 > n &&
            std::all_of(in.bytes.begin() + static_cast<ptrdiff_t>(k + 2), in.bytes.end(),
                        [](char x) { return hex_digit(x) >= 0; })) {
            k = n;  // cut by the line break as well
            continue;
        }
        if (d == 'n' || d == 'r') {
            brk = true;
        } else {
            emit(d == 't' ? '\t' : d, k, k + 1);
        }
        k += 2;
    }
    return changed;
}

// The view in Unicode normalization form C, cut into pieces that compose on
// their own; each composed character stands for the span of what it was
// made of. False when nothing changed.
bool compose(const View& in, View& out) {
    if (std::ranges::all_of(in.bytes, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return false;
    bool changed = false;
    out.bytes.reserve(in.size());
    out.cells.reserve(in.size());
    size_t copied = 0;           // bytes before this are in `out`
    size_t start = 0, count = 0;  // the piece being read
    char32_t only = 0;
    auto copy_to = [&](size_t end) {
        out.bytes.append(in.bytes, copied, end - copied);
        out.cells.insert(out.cells.end(), in.cells.begin() + static_cast<ptrdiff_t>(copied),
                         in.cells.begin() + static_cast<ptrdiff_t>(end));
        copied = end;
    };
    // A piece of one character below U+0300 or one that is inert stays as it
    // is; any other is composed, and replaced if that changes it.
    auto close_piece = [&](size_t end) {
        if (end == start || (count == 1 && (only < 0x300 || nfc_inert(only)))) return;
        const std::string_view piece = std::string_view(in.bytes).substr(start, end - start);
        const std::string composed = to_nfc(piece);
        if (composed == piece) return;
        changed = true;
        copy_to(start);
        for (size_t i = 0; i < composed.size(); ++i)
            out.push(composed[i], in.cells[start].from, in.cells[end - 1].to, i == 0 && in.cells[start].brk);
        copied = end;
    };
    for (size_t k = 0; k < in.size();) {
        const auto [cp, len] = utf8_at(in.bytes, k);
        if (len == 0) {  // not UTF-8: a piece of its own, kept
            close_piece(k);
            start = k + 1;
            count = 0;
            k += 1;
            continue;
        }
        if (cp < 0x300 || nfc_boundary_before(cp)) {
            close_piece(k);
            start = k;
            count = 0;
            only = cp;
        }
        ++count;
        k += len;
    }
    close_piece(in.size());
    if (!changed) return false;
    copy_to(in.size());
    return true;
}

// The view with each fullwidth form of an ASCII character (U+FF01 to
// U+FF5E: "ｐａｓｓｗｏｒｄ＝") as that character, standing for its three
// bytes, so a key written in them is read as the key. False when the view
// holds none.
bool fold_fullwidth(const View& in, View& out) {
    const auto is_fullwidth = [&](size_t k) {
        if (k + 2 >= in.size() || in.bytes[k] != '\xEF' || in.cells[k + 1].brk || in.cells[k + 2].brk) return false;
        const auto b1 = static_cast<unsigned char>(in.bytes[k + 1]), b2 = static_cast<unsigned char>(in.bytes[k + 2]);
        return (b1 == 0xBC && b2 >= 0x81 && b2 <= 0xBF) || (b1 == 0xBD && b2 >= 0x80 && b2 <= 0x9E);
    };
    size_t k = in.bytes.find('\xEF');
    while (k != std::string::npos && !is_fullwidth(k)) k = in.bytes.find('\xEF', k + 1);
    if (k == std::string::npos) return false;
    out.bytes.reserve(in.size());
    out.cells.reserve(in.size());
    out.bytes.assign(in.bytes, 0, k);
    out.cells.assign(in.cells.begin(), in.cells.begin() + static_cast<ptrdiff_t>(k));
    while (k < in.size()) {
        if (!is_fullwidth(k)) {
            out.push(in.bytes[k], in.cells[k].from, in.cells[k].to, in.cells[k].brk);
            ++k;
            continue;
        }
        // EF BC 81..BF is U+FF01..FF3F, EF BD 80..9E is U+FF40..FF5E; each
        // is its ASCII character plus 0xFEE0.
        const unsigned b1 = static_cast<unsigned char>(in.bytes[k + 1]), b2 = static_cast<unsigned char>(in.bytes[k + 2]);
        const char32_t cp = 0xF000 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
        out.push(static_cast<char>(cp - 0xFEE0), in.cells[k].from, in.cells[k + 2].to, in.cells[k].brk);
        k += 3;
    }
    return true;
}

// ---- What is looked for -------------------------------------------------

enum class Kind : uint8_t {
    Secret,   // a stored token as written
    Home,     // the home folder, only as a whole path
    Encoded,  // a secret's or the home folder's hex or Base64 inside a run
};

struct Needle {
    std::string text;  // folded
    Kind kind;
    // Home: the bytes a line end beginning it must hold, so that it reaches
    // past the parent folder.
    size_t min_start = 0;
};

bool is_path_byte(char c) { return bytes_table().path[static_cast<unsigned char>(c)]; }

bool is_base64_byte(char c) { return base64_digit(c) >= 0; }

uint32_t key_hash(uint32_t key) { return (key * 0x9E3779B1u) >> 16; }

std::string hex_of(std::string_view bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// The Base64 characters that depend on `bytes` alone when they stand at
// `offset` (0, 1 or 2) bytes past a multiple of three inside longer data.
std::string base64_inside(std::string_view bytes, size_t offset) {
    std::string padded(offset, '\0');
    padded.append(bytes).append(2, '\0');
    const std::string all = base64::encode(padded);
    const size_t first = (8 * offset + 5) / 6, last = 8 * (offset + bytes.size()) / 6;
    return last > first ? all.substr(first, last - first) : std::string();
}

std::string nfc_if_text(const std::string& s) {
    const bool ascii = std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? s : to_nfc(s);
}

}  // namespace

struct TextMask::Needles {
    std::vector<Needle> list;
    std::vector<std::pair<uint32_t, uint32_t>> by_key;  // first four folded bytes -> index, sorted
    std::vector<uint64_t> seen;                         // bit set of key hashes
    std::vector<uint32_t> short_ones;                   // fewer than four bytes
    size_t longest = 0;

    void add(std::string text, Kind kind, size_t min_start = 0) {
        if (text.empty()) return;
        for (char& c : text) c = fold(c);
        if (std::ranges::any_of(list, [&](const Needle& n) { return n.text == text; })) return;
        longest = std::max(longest, text.size());
        list.push_back({std::move(text), kind, min_start});
    }

    void add_encoded(std::string_view bytes) {
        if (bytes.size() < kMinSecretStart) return;
        add(hex_of(bytes, false), Kind::Encoded);
        add(hex_of(bytes, true), Kind::Encoded);
        for (size_t offset = 0; offset < 3; ++offset) {
            std::string standard = base64_inside(bytes, offset);
            std::string url = standard;
            std::ranges::replace(url, '+', '-');
            std::ranges::replace(url, '/', '_');
            add(std::move(standard), Kind::Encoded);
            add(std::move(url), Kind::Encoded);
        }
    }

    void add_secret(std::string_view secret) {
        add(nfc_if_text(std::string(secret)), Kind::Secret);
        add_encoded(secret);
    }

    Needles(const std::vector<std::string>& secrets, const std::vector<std::string>& homes) {
        for (const auto& s : secrets) {
            add_secret(s);
            // The parts of a dotted token are quoted apart too (a web token's
            // payload decoded by a library, its signature in a verification
            // error); one long enough to be a secret is masked alone.
            if (s.find('.') == std::string::npos) continue;
            for (size_t from = 0; from <= s.size();) {
                const size_t dot = std::min(s.find('.', from), s.size());
                if (dot - from >= kMinSecretPart) add_secret(std::string_view(s).substr(from, dot - from));
                from = dot + 1;
            }
        }
        for (const auto& home : homes) {
            const std::string h = nfc_if_text(home);
            add(h, Kind::Home, h.rfind('/') + 2);
            add_encoded(h);
        }
        seen.assign(1024, 0);
        for (uint32_t i = 0; i < list.size(); ++i) {
            const std::string& t = list[i].text;
            if (t.size() < 4) {
                short_ones.push_back(i);
                continue;
            }
            uint32_t key = 0;
            for (size_t k = 0; k < 4; ++k) key = (key << 8) | static_cast<unsigned char>(t[k]);
            by_key.emplace_back(key, i);
            const uint32_t h = key_hash(key);
            seen[h >> 6] |= uint64_t{1} << (h & 63);
        }
        std::ranges::sort(by_key);
    }
};

namespace {

struct Span {
    uint32_t from;
    uint32_t to;
    bool home;  // "~" rather than "********"
};

struct Findings {
    std::vector<Span> spans;
    // Where the text's end begins something a following line may complete
    // (a secret, the home folder, an option still waiting for its value).
    std::optional<uint32_t> open_from;

    void open(uint32_t from) { open_from = std::min(open_from.value_or(from), from); }
};

using Needles = TextMask::Needles;

// The home folder ends a path at `e`: a separator, a line break, the text's
// end, or dots that end a sentence ("... in /home/ann." but not "/home/ann.old").
bool home_ends_at(const View& v, size_t e) {
    const size_t n = v.size();
    if (e == n || v.cells[e].brk) return true;
    size_t q = e;
    while (q < n && v.bytes[q] == '.' && (q == e || !v.cells[q].brk)) ++q;
    if (q == n || (q > e && v.cells[q].brk)) return true;
    if (q > e) return !is_path_byte(v.bytes[q]) && v.bytes[q] != '/';
    return !is_path_byte(v.bytes[q]);
}

void on_candidate(const View& v, size_t s, const Needle& needle, bool at_end, Findings& f) {
    const size_t n = v.size(), len = needle.text.size();
    const size_t m = std::min(len, n - s);
    for (size_t i = 0; i < m; ++i)
        if (fold(v.bytes[s + i]) != needle.text[i]) return;
    if (m < len) {  // the text ends inside the needle
        if (!at_end) return;
        const bool enough = needle.kind == Kind::Secret    ? m >= std::min(kMinSecretStart, len)
                            : needle.kind == Kind::Encoded ? m >= kMinEncodedStart
                                                           : m >= needle.min_start;
        if (!enough) return;
        // To the text's end: what follows the view's last character there is
        // an escape the break cut.
        f.spans.push_back({v.cells[s].from, UINT32_MAX, needle.kind == Kind::Home});
        f.open(v.cells[s].from);
        return;
    }
    size_t first = s, last = s + len;
    switch (needle.kind) {
        case Kind::Secret: break;
        case Kind::Home:
            if (!home_ends_at(v, s + len)) return;
            break;
        case Kind::Encoded:
            // The whole encoded run: its characters next to the needle carry
            // bits of the secret too.
            while (first > 0 && is_base64_byte(v.bytes[first - 1])) --first;
            while (last < n && is_base64_byte(v.bytes[last])) ++last;
            while (last < n && v.bytes[last] == '=') ++last;
            break;
    }
    f.spans.push_back({v.cells[first].from, v.cells[last - 1].to, needle.kind == Kind::Home});
}

void find_needles(const View& v, bool at_end, const Needles& all, Findings& f) {
    const size_t n = v.size();
    uint32_t key = 0;
    for (size_t p = 0; p < n; ++p) {
        key = (key << 8) | static_cast<unsigned char>(fold(v.bytes[p]));
        if (p < 3) continue;
        const uint32_t h = key_hash(key);
        if (!((all.seen[h >> 6] >> (h & 63)) & 1)) continue;
        auto it = std::ranges::lower_bound(all.by_key, std::pair<uint32_t, uint32_t>{key, 0});
        for (; it != all.by_key.end() && it->first == key; ++it)
            on_candidate(v, p - 3, all.list[it->second], at_end, f);
    }
    for (const uint32_t i : all.short_ones)
        for (size_t s = 0; s < n; ++s)
            if (fold(v.bytes[s]) == all.list[i].text[0]) on_candidate(v, s, all.list[i], false, f);
}

bool is_option_name_char(char c) { return bytes_table().option_name[static_cast<unsigned char>(c)]; }

// Whether `name` (without its dashes) names a credential. With dashes it is a
// command-line option ("--accessToken", "-accessToken", "--session" of old
// versions); bare, a key in "key: value" or "key=value" text, where a bare
// "token:" is left alone ("Unexpected token: }" is a parser's message).
bool is_credential_name(std::string_view name, size_t dashes, char separator) {
    if (name.size() < 3 || name.size() > 32) return false;
    const char last = static_cast<char>(name.back() | 0x20);
    if (last != 'n' && last != 't' && last != 'd' && last != 's' && last != 'y') return false;  // cheap before the full check
    if (dashes > 0) return auth::is_secret_key(name) || ascii_iequals(name, "session");
    if (separator == ':' && ascii_iequals(name, "token")) return false;
    return auth::is_secret_key(name);
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// Whether the start of a line reads as the rest of a token that the line
// break cut, rather than as a line of its own: a word that mixes letters with
// digits or the symbols of encoded data ("IjoiMjUzNSJ9.Qm9n", "ssw0rd"), and
// is neither an option ("--version") nor a "key:" ("Accept:"). A plain word
// ("Java"), a number or a date, a bracket, a quote or white space begins a
// new line.
bool continues_token(std::string_view word) {
    if (word.empty() || word.starts_with("--") || word.ends_with(':')) return false;
    const auto first = static_cast<unsigned char>(word[0]);
    if (!std::isalnum(first) && std::string_view("+/=_%-.~").find(word[0]) == std::string_view::npos) return false;
    bool letter = false, other = false;
    for (const char c : word) {
        const auto u = static_cast<unsigned char>(c);
        letter = letter || std::isalpha(u) != 0;
        other = other || std::isdigit(u) != 0 || std::string_view("+/=_%*!$~").find(c) != std::string_view::npos;
    }
    return letter && other;
}

bool is_token_byte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~+/").find(c) != std::string_view::npos;
}

// Where a credential that the word "Bearer" ends at `e` leads to ends ("sent
// Bearer eyJ0eXAi.x.y", "-H 'Bearer 8fK2aQ'", no header named), with its span
// found; `e` when none follows. A credential is the word after it in a
// token's characters (letters, digits, "-._~+/", "=" at its end) that reads
// as one: at least 8 of them with letters and digits, or 24 with both cases
// of letters. Prose ("the bearer of", "Bearer token expired", "Bearer null")
// and a word in quotes after it (a reply's "token_type": "Bearer") stay.
size_t bare_bearer_token_end(const View& v, size_t e, Findings& f) {
    const std::string& b = v.bytes;
    const size_t n = v.size();
    size_t j = e;
    while (j < n && !v.cells[j].brk && (b[j] == ' ' || b[j] == '\t')) ++j;
    if (j == e || j == n || v.cells[j].brk) return e;
    size_t last = j;
    while (last < n && !v.cells[last].brk && is_token_byte(b[last])) ++last;
    size_t end = last;
    while (end < n && !v.cells[end].brk && b[end] == '=') ++end;
    if (end < n && !v.cells[end].brk && std::string_view(" \t\"',;.)]}>").find(b[end]) == std::string_view::npos)
        return e;
    if (last == end) {
        while (last > j && b[last - 1] == '.') --last;  // a sentence's end
        end = last;
    }
    bool digit = false, upper = false, lower = false;
    for (size_t k = j; k < last; ++k) {
        const auto c = static_cast<unsigned char>(b[k]);
        digit = digit || std::isdigit(c);
        upper = upper || std::isupper(c);
        lower = lower || std::islower(c);
    }
    const size_t length = last - j;
    if (length < 8 || !(((upper || lower) && digit) || (length >= 24 && upper && lower))) return e;
    f.spans.push_back({v.cells[j].from, v.cells[end - 1].to, false});
    return end;
}

// The values of token-bearing options and keys: "--accessToken v",
// "-accessToken v", "--accessToken=v", "accessToken: v", "accessToken = v",
// "accessToken=v", "{accessToken=v, ...}", JSON's "accessToken": "v", the list
// forms "[--accessToken, v]" and "["--accessToken", "v"]", any header named
// "...Authorization" (its scheme kept, the rest of the header masked), a value
// on the next line or one a line break cuts, and (in decoded views) all of
// these escaped or percent-encoded.
void find_option_values(const View& v, bool at_end, Findings& f) {
    const std::string& b = v.bytes;
    const size_t n = v.size();
    const auto line_end = [&](size_t from) {
        size_t k = from + 1;
        while (k < n && !v.cells[k].brk) ++k;
        return std::min(k, n);
    };
    const auto blank = [&](size_t k) { return b[k] == ' ' || b[k] == '\t'; };
    for (size_t s = 0; s < n;) {
        if (!is_option_name_char(b[s]) || (s > 0 && !v.cells[s].brk && is_option_name_char(b[s - 1]))) {
            ++s;
            continue;
        }
        size_t e = s + 1;
        while (e < n && is_option_name_char(b[e]) && !v.cells[e].brk) ++e;
        size_t dashes = 0;
        while (s + dashes < e && b[s + dashes] == '-') ++dashes;
        const std::string_view name = std::string_view(b).substr(s + dashes, e - s - dashes);
        if (dashes == 0 && ascii_iequals(name, "bearer")) {
            s = std::max(e, bare_bearer_token_end(v, e, f));
            continue;
        }
        // A name that ends a path ("/etc/passwd: denied") is a file's.
        const bool in_path = s > 0 && !v.cells[s].brk && b[s - 1] == '/';
        if (in_path || !is_credential_name(name, 1, 0)) {  // the widest test first: most words are none
            s = e;
            continue;
        }
        size_t j = e;
        if (j < n && !v.cells[j].brk && is_quote(b[j])) ++j;  // the end of a quoted name
        // "key=v", "key = v", "key : v"; a list's "," only right after the name.
        char separator = 0;
        size_t q = j;
        while (q < n && !v.cells[q].brk && blank(q)) ++q;
        if (q < n && !v.cells[q].brk && (b[q] == '=' || b[q] == ':')) {
            separator = b[q];
            j = q + 1;
            // "token == x", "Token::value": an operator, no separator.
            if (j < n && !v.cells[j].brk && b[j] == separator) {
                s = e;
                continue;
            }
        } else if (j < n && !v.cells[j].brk && b[j] == ',') {
            separator = b[j++];
        }
        bool separated = separator != 0;
        while (j < n) {
            if (v.cells[j].brk) separated = true;
            if (!blank(j)) break;
            separated = true;
            ++j;
        }
        char quote = 0;
        if (j < n && is_quote(b[j])) {
            separated = separated || v.cells[j].brk;
            quote = b[j++];
        }
        const bool keyed = dashes > 0 || separator == '=' || separator == ':';
        if (!keyed || !is_credential_name(name, dashes, separator)) {
            s = e;
            continue;
        }
        if (j >= n) {  // the value, if any, comes on a later line
            if (at_end) f.open(v.cells[s].from);
            s = e;
            continue;
        }
        if (!separated) {  // "--accessTokenFile", "--accessToken."
            s = e;
            continue;
        }
        const bool authorization = auth::is_authorization_key(name);
        const auto unquoted_end = [&](size_t from, bool whole_header) {
            return from + auth::secret_value_length(std::string_view(b).substr(from, line_end(from) - from),
                                                     whole_header);
        };
        size_t end = j;
        if (quote) {
            // To the closing quote, through escaped quotes and through line
            // breaks into a line that closes the value or is a piece of it
            // with no space (an unclosed quote does not mask the lines after).
            // The closing quote is written as the opening one was: in a view
            // a layer of escapes decoded, a quote of the value that was
            // escaped ("\"" around a literal '"') is part of it.
            const auto width = [&](size_t k) { return v.cells[k].to - v.cells[k].from; };
            const uint32_t quote_width = width(j - 1);
            for (; end < n && !(b[end] == quote && width(end) == quote_width); ++end) {
                if (end > j && v.cells[end].brk) {
                    const std::string_view next = std::string_view(b).substr(end, line_end(end) - end);
                    const bool closes = next.find(quote) != std::string_view::npos;
                    if (!closes && next.find_first_of(" \t") != std::string_view::npos) break;
                }
                if (b[end] == '\\' && end + 1 < n) ++end;
            }
            end = std::min(end, n);
        } else {
            end = unquoted_end(j, authorization);
        }
        size_t from = j;
        if (authorization) {
            const size_t start = auth::authorization_credential_start(std::string_view(b).substr(j, end - j));
            from = j + start;
            if (from == end && end > j) {
                // A scheme alone: its credential comes after it, on this line
                // (quoted apart) or on the next.
                size_t c = end;
                while (c < n && !v.cells[c].brk && blank(c)) ++c;
                if (c == n) {
                    if (at_end) f.open(v.cells[s].from);
                    s = e;
                    continue;
                }
                if (quote || !v.cells[c].brk) {
                    s = std::max(end, e);
                    continue;
                }
                from = c;
                end = unquoted_end(c, true);
            }
        }
        // A value the line break cut goes on where the next line begins with
        // the rest of a token.
        if (!quote) {
            while (end > from && end < n && v.cells[end].brk) {
                const size_t more = unquoted_end(end, false);
                if (!continues_token(std::string_view(b).substr(end, more - end))) break;
                end = more;
            }
        }
        if (at_end && end == n && end > from) f.open(v.cells[s].from);  // it may go on in the next line
        // "null", "none", "0" and the like hold no credential.
        const std::string_view value = std::string_view(b).substr(from, end - from);
        if (!value.empty() && !value.starts_with("--") && value != kSecretMask && value != "***" &&
            !auth::holds_no_secret(name, value))
            f.spans.push_back({v.cells[from].from, v.cells[end - 1].to, false});
        s = std::max(end, e);
    }
}

// Whether decoded bytes read as text (valid UTF-8, no control characters
// but white space): random data decoded from a word that merely looks like
// Base64 or hex almost never does, so only real encoded text is searched on.
// With `prefix`, a character cut at the end still counts (the first bytes of
// a run are looked at before the rest is decoded).
bool reads_as_text(std::string_view bytes, bool prefix = false) {
    for (size_t i = 0; i < bytes.size();) {
        const auto [cp, len] = utf8_at(bytes, i);
        if (len == 0 && prefix && bytes.size() - i < 4 && static_cast<unsigned char>(bytes[i]) >= 0xC2) return true;
        if (len == 0 || cp == 0x7F || (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r')) return false;
        i += len;
    }
    return true;
}

// Bytes decoded before a run is given up on when they do not read as text.
constexpr size_t kTextProbe = 6;

void search(View v, int layers, bool at_end, const Needles& all, Findings& f);

// Hex and Base64 runs of the view decoded, and what they hold searched.
void search_encoded_runs(const View& v, int layers, bool at_end, const Needles& all, Findings& f) {
    const std::string& b = v.bytes;
    const size_t n = v.size();
    // `run_start`, `run_end`: the encoded characters; a run that ends the
    // text may go on in the next line, which then reads it from its start.
    auto search_decoded = [&](const std::string& bytes, size_t run_start, size_t run_end, auto&& span_of) {
        if (!reads_as_text(bytes)) return;
        View d;
        bool brk = false;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n' || bytes[i] == '\r') {
                brk = true;
                continue;
            }
            const auto [first, last] = span_of(i);
            d.push(bytes[i], v.cells[first].from, v.cells[last].to, brk);
            brk = false;
        }
        const bool open_end = at_end && run_end == n;
        const auto open_before = f.open_from;
        search(std::move(d), layers, open_end, all, f);
        if (open_end && f.open_from != open_before) f.open(v.cells[run_start].from);
    };
    // Base64 from `s` to `e`, and the hex runs inside it.
    // At the end of a text that goes on, shorter runs count too: they may
    // be the first part of a longer one.
    const size_t min_base64 = at_end ? kMinEncodedStart : kMinBase64Run;
    const size_t min_hex = at_end ? kMinEncodedStart : kMinHexRun;
    auto decode_run = [&](size_t s, size_t e) {
        if (e - s >= (e == n ? min_base64 : kMinBase64Run)) {
            std::string bytes;
            uint32_t acc = 0;
            int bits = 0;
            for (size_t k = s; k < e; ++k) {
                acc = (acc << 6) | static_cast<uint32_t>(base64_digit(b[k]));
                bits += 6;
                if (bits >= 8) {
                    bits -= 8;
                    bytes += static_cast<char>((acc >> bits) & 0xFF);
                    if (bytes.size() == kTextProbe && !reads_as_text(bytes, true)) break;
                }
            }
            search_decoded(bytes, s, e, [&](size_t i) { return std::pair{s + 8 * i / 6, s + (8 * i + 7) / 6}; });
        }
        for (size_t h = s; h < e;) {
            if (hex_digit(b[h]) < 0) {
                ++h;
                continue;
            }
            size_t he = h;
            while (he < e && hex_digit(b[he]) >= 0) ++he;
            if (he - h >= (he == n ? min_hex : kMinHexRun)) {
                std::string bytes;
                for (size_t k = h; k + 1 < he; k += 2) {
                    bytes += static_cast<char>(hex_digit(b[k]) * 16 + hex_digit(b[k + 1]));
                    if (bytes.size() == kTextProbe && !reads_as_text(bytes, true)) break;
                }
                search_decoded(bytes, h, he, [&](size_t i) { return std::pair{h + 2 * i, h + 2 * i + 1}; });
            }
            h = he;
        }
    };
    for (size_t s = 0; s < n;) {
        if (!is_base64_byte(b[s])) {
            ++s;
            continue;
        }
        size_t e = s;
        while (e < n && is_base64_byte(b[e])) ++e;
        // A run read across a line break may be two: the end of one line's
        // word and encoded data that starts the next. The starts after the
        // first two breaks are tried too (more would make a long wrapped run
        // cost its length for every line of it).
        int tried = 0;
        for (size_t p = s + 1; p + kMinEncodedStart <= e && tried < 2; ++p)
            if (v.cells[p].brk) {
                decode_run(p, e);
                ++tried;
            }
        decode_run(s, e);
        s = e;
    }
}
// Looks through `v` and, layer by layer, through what it encodes. `at_end`:
// the view ends where the text does, so a secret it ends inside may go on in
// the next line.
void search(View v, int layers, bool at_end, const Needles& all, Findings& f) {
    if (View composed; compose(v, composed)) v = std::move(composed);
    find_needles(v, at_end, all, f);
    // Keys are read in ASCII; the secrets and the home folder as written.
    if (View folded; fold_fullwidth(v, folded)) find_option_values(folded, at_end, f);
    else find_option_values(v, at_end, f);
    if (layers == 0) return;
    if (std::ranges::any_of(v.bytes, [](char c) { return c == '%' || c == '\\'; }))
        if (View inner; unescape(v, inner)) search(std::move(inner), layers - 1, at_end, all, f);
    search_encoded_runs(v, layers - 1, at_end, all, f);
}

// `text` from `offset` on with the spans replaced; overlapping spans are one,
// masked as a secret if any of them is one.
std::string replace_spans(std::string_view text, std::vector<Span> spans, size_t offset) {
    for (auto& s : spans) {
        s.from = std::max<uint32_t>(s.from, static_cast<uint32_t>(offset));
        s.to = std::min<uint32_t>(s.to, static_cast<uint32_t>(text.size()));
    }
    std::erase_if(spans, [](const Span& s) { return s.from >= s.to; });
    std::ranges::sort(spans, [](const Span& a, const Span& b) { return a.from < b.from; });
    std::string out;
    size_t at = offset;
    for (size_t i = 0; i < spans.size();) {
        Span merged = spans[i++];
        while (i < spans.size() && spans[i].from < merged.to) {
            merged.to = std::max(merged.to, spans[i].to);
            merged.home = merged.home && spans[i].home;
            ++i;
        }
        out.append(text.substr(at, merged.from - at));
        out.append(merged.home ? std::string_view("~") : kSecretMask);
        at = merged.to;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

TextMask TextMask::for_stored_accounts() {
    std::vector<std::string> secrets;
    if (auto store = load_account_store())
        for (const auto& account : store->accounts)
            for (const std::string* token :
                 {&account.mc_access_token, &account.mc_refresh_token, &account.msa_refresh_token})
                if (!token->empty()) secrets.push_back(*token);
    std::vector<std::string> homes;
    for (const auto& name : paths::home_dir_names()) homes.push_back(name.string());
    return TextMask(std::move(secrets), std::move(homes));
}

TextMask::TextMask(std::vector<std::string> secrets, std::string home)
    : TextMask(std::move(secrets), std::vector<std::string>{std::move(home)}) {}

TextMask::TextMask(std::vector<std::string> secrets, std::vector<std::string> homes)
    : secrets_(std::move(secrets)), homes_(std::move(homes)) {
    for (auto& home : homes_)
        while (home.ends_with('/')) home.pop_back();  // "/" itself masks nothing
    std::erase(homes_, std::string());
    std::erase(secrets_, std::string());
    needles_ = std::make_shared<const Needles>(secrets_, homes_);
}

TextMask TextMask::with_secret(std::string secret) const {
    std::vector<std::string> secrets = secrets_;
    secrets.push_back(std::move(secret));
    return TextMask(std::move(secrets), homes_);
}

namespace {

// One line masked, given what the lines before it left in `carry`, which it
// updates for the next. `at_end`: more lines may follow, so an end of the
// line that begins a secret, the home folder or a token option's value is
// masked and kept for the next line.
std::string mask_line(std::string_view line, std::string& carry, bool more, const Needles& all) {
    std::string joined;
    std::string_view text = line;
    size_t offset = 0;
    if (!carry.empty()) {
        joined.reserve(carry.size() + 1 + line.size());
        joined.append(carry).append(1, '\n').append(line);
        text = joined;
        offset = carry.size() + 1;
    }
    Findings f;
    search(base_view(text), kLayers, more, all, f);
    std::string out = replace_spans(text, std::move(f.spans), offset);
    // What the next line needs: the open start (bounded by the longest form
    // a secret takes with every layer escaped), else a short tail.
    const size_t bound = 8 * all.longest + 64;
    size_t keep_from = text.size() - std::min(kLineTail, text.size());
    if (f.open_from && text.size() - *f.open_from <= bound) keep_from = *f.open_from;
    carry.assign(text.substr(keep_from));
    return out;
}

}  // namespace

std::string TextMask::apply(std::string_view text) const {
    // Line by line with the carry, as the game's output is read, so a text
    // costs what its lines cost and reads the same in every place it is shown.
    std::string out, carry;
    out.reserve(text.size());
    for (size_t pos = 0;;) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            out += mask_line(text.substr(pos), carry, false, *needles_);
            break;
        }
        out += mask_line(text.substr(pos, nl - pos), carry, true, *needles_);
        out += '\n';
        pos = nl + 1;
    }
    // The reply masking after the spans: JSON members, form pairs and web
    // tokens that no stored secret names.
    return auth::mask_secrets(out);
}

std::string TextMask::apply_line(std::string_view line, std::string& carry) const {
    return auth::mask_secrets(mask_line(line, carry, true, *needles_));
}

std::string mask_private_text(std::string_view text) { return TextMask::for_stored_accounts().apply(text); }

}  // namespace qv
