/*
 * Reduces a list of classpath entries to one jar per library and turns a list of paths into the
 * class-path text. build_classpath derives a key for each entry, from its name or else from its
 * path, and looks up the jar already held under the key's text without the version. When two jars
 * meet there, compare_versions ranks them by walking the token lists that tokenize makes. Entries
 * that yield no key skip the version comparison and are only deduplicated by path. No state
 * outlives a call, so results depend on the arguments alone, including the order of the entries.
 */
#include "classpath/classpath.h"

#include <charconv>
#include <map>
#include <set>
#include <unordered_map>
#include <variant>

namespace qv {

namespace {

using Token = std::variant<uint64_t, std::string>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Cuts at separators and also wherever digits meet other characters, so "1.20rc1" gives 1, 20,
// "rc", 1. Empty pieces are dropped, which makes "1..2" and "1.2" the same list. A digit run that
// does not fit 64 bits stays a text token.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    auto flush = [&](std::string_view t) {
        if (t.empty()) return;
        if (is_digit(t.front())) {
            uint64_t v = 0;
            auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            if (ec == std::errc() && p == t.data() + t.size()) {
                out.emplace_back(v);
                return;
            }
        }
        std::string text(t);
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out.emplace_back(std::move(text));
    };
    size_t start = 0;
    // The extra round at i == s.size() acts as a closing separator and flushes the last token;
    // s[i] must not be read in it.
    for (size_t i = 0; i <= s.size(); ++i) {
        bool end = i == s.size();
        bool sep = !end && (s[i] == '.' || s[i] == '-' || s[i] == '_' || s[i] == '+');
        if (end || sep) {
            flush(s.substr(start, i - start));
            start = i + 1;
            continue;
        }
        // i > start keeps s[i - 1] inside the current token: without it the first character would
        // be compared with a separator, or with a position before the text.
        if (i > start && is_digit(s[i]) != is_digit(s[i - 1])) {
            flush(s.substr(start, i - start));
            start = i;
        }
    }
    return out;
}

std::strong_ordering bytes_cmp(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less
                 : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Keeps empty parts, so "a::1" gives three parts and parse_library_key can reject the blank
// artifact. The views point into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// An empty classifier counts as none, so both forms share one key.
std::string LibraryKey::dedup_text() const {
    if (classifier && !classifier->empty()) return group + ":" + artifact + ":" + *classifier;
    return group + ":" + artifact;
}

// The first differing token decides. Equal does not mean identical text: "1.0", "1-0" and "1.0.0"
// all compare equal.
std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    if (a == b) return std::strong_ordering::equal;
    auto ta = tokenize(a);
    auto tb = tokenize(b);
    // Texts made only of separators, or empty, have no tokens to compare, so their bytes decide;
    // otherwise "-" and "." would count as equal.
    if (ta.empty() && tb.empty()) return bytes_cmp(a, b);
    size_t n = std::max(ta.size(), tb.size());
    for (size_t i = 0; i < n; ++i) {
        if (i < ta.size() && i < tb.size()) {
            const Token& x = ta[i];
            const Token& y = tb[i];
            if (x.index() == 0 && y.index() == 0) {
                auto c = std::get<0>(x) <=> std::get<0>(y);
                if (c != 0) return c;
            } else if (x.index() == 0) {
                // At the same position a number outranks a text: "2.1" is newer than "2.x".
                return std::strong_ordering::greater;
            } else if (y.index() == 0) {
                return std::strong_ordering::less;
            } else {
                auto c = bytes_cmp(std::get<1>(x), std::get<1>(y));
                if (c != 0) return c;
            }
            continue;
        }
        // One side ran out: a trailing 0 changes nothing, another number
        // makes its side newer, a text (a pre-release tag) older.
        bool left = i < ta.size();
        const Token& t = left ? ta[i] : tb[i];
        if (t.index() == 0) {
            if (std::get<0>(t) == 0) continue;
            return left ? std::strong_ordering::greater : std::strong_ordering::less;
        }
        return left ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return std::strong_ordering::equal;
}

std::optional<LibraryKey> parse_library_key(std::string_view name) {
    auto parts = split(name, ':');
    if (parts.size() < 3) return std::nullopt;
    LibraryKey k{std::string(trim(parts[0])), std::string(trim(parts[1])), std::string(trim(parts[2])),
                 std::nullopt};
    if (k.group.empty() || k.artifact.empty() || k.version.empty()) return std::nullopt;
    // A blank classifier is treated as absent, and parts after the fourth are ignored.
    if (parts.size() >= 4) {
        auto c = trim(parts[3]);
        if (!c.empty()) k.classifier = std::string(c);
    }
    return k;
}

std::optional<LibraryKey> library_key_from_jar_path(const std::filesystem::path& jar) {
    std::vector<std::string> comps;
    for (const auto& c : jar) {
        std::string s = c.string();
        if (s.empty() || s == "/") continue;
        comps.push_back(std::move(s));
    }
    if (comps.size() < 4) return std::nullopt;  // file, version, artifact, and one above
    const std::string& file = comps.back();
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".jar") != 0) return std::nullopt;
    std::string stem = file.substr(0, file.size() - 4);
    const std::string& version = comps[comps.size() - 2];
    const std::string& artifact = comps[comps.size() - 3];
    LibraryKey k{"", artifact, version, std::nullopt};
    std::string base = artifact + "-" + version;
    // For artifact "lib" and version "1.2" the stem must be "lib-1.2" or start with "lib-1.2-";
    // what follows, such as "natives", becomes the classifier. Any other file name gives no key.
    if (stem != base) {
        std::string prefix = base + "-";
        if (stem.size() < prefix.size() || stem.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
        std::string rest = stem.substr(prefix.size());
        if (!rest.empty()) k.classifier = rest;
    }
    std::vector<std::string> group;
    bool found = false;
    // The decrement in the condition makes the folder above the artifact the first one read and
    // stops the unsigned index at 0. The "libraries" folder nearest the jar ends the walk.
    for (size_t i = comps.size() - 3; i-- > 0;) {
        if (lower(comps[i]) == "libraries") {
            found = true;
            break;
        }
        group.push_back(comps[i]);
    }
    if (!found || group.empty()) return std::nullopt;
    // The folders were collected from the inside out, so "x", "org" is read backwards to give
    // "org.x".
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
        if (!k.group.empty()) k.group += '.';
        k.group += *it;
    }
    return k;
}

std::string library_dedup_key(std::string_view name) {
    if (auto k = parse_library_key(name)) return k->dedup_text();
    return std::string(name);
}

ResolvedClasspath build_classpath(const std::vector<ClasspathEntry>& entries) {
    struct Held {
        std::string version;
        std::filesystem::path path;
    };
    ResolvedClasspath out;
    std::vector<Held> held;  // by position
    // Maps to an index rather than a pointer, because held may reallocate as it grows.
    std::unordered_map<std::string, size_t> by_key;
    std::set<std::filesystem::path> keyless_seen;
    std::vector<std::filesystem::path> keyless;

    auto file_name = [](const std::filesystem::path& p) {
        std::string f = p.filename().string();
        return f.empty() ? std::string("?") : f;
    };

    for (const auto& e : entries) {
        std::optional<LibraryKey> key;
        if (e.name) key = parse_library_key(*e.name);
        if (!key) key = library_key_from_jar_path(e.path);
        if (!key) {
            if (keyless_seen.insert(e.path).second) keyless.push_back(e.path);
            continue;
        }
        std::string text = key->dedup_text();
        // held.size() is the index the new jar is about to get, so the push_back below must follow
        // before the next lookup.
        auto [it, inserted] = by_key.try_emplace(text, held.size());
        if (inserted) {
            held.push_back({key->version, e.path});
            continue;
        }
        Held& h = held[it->second];
        // With a:b:1.9, c:d:1 and a:b:1.10, the last replaces the first in place and a:b stays
        // ahead of c:d. On equal versions the jar held first stays, and the same path given again
        // is not logged.
        auto c = compare_versions(key->version, h.version);
        if (c > 0) {
            // Built before the assignments below, which overwrite the old version it reports.
            out.log_lines.push_back(text + ": " + h.version + " → " + key->version + " (" + file_name(e.path) + ")");
            h.version = key->version;
            h.path = e.path;
        } else if (c < 0) {
            out.log_lines.push_back(text + ": behalte " + h.version + " , verwerfe " + key->version + " (" +
                                    file_name(e.path) + ")");
        } else if (!(h.path == e.path)) {
            out.log_lines.push_back(text + ": Duplikat derselben Version " + key->version + " ignoriert");
        }
    }
    // Keyless jars come after all keyed ones, wherever they stood in the input, in order of first
    // appearance.
    for (auto& h : held) out.jars.push_back(std::move(h.path));
    for (auto& p : keyless) out.jars.push_back(std::move(p));
    return out;
}

std::string join_classpath(const std::vector<std::filesystem::path>& jars) {
    std::string out;
    bool first = true;
    for (const auto& j : jars) {
        const std::string& s = j.native();
        if (!s.empty() && s.back() == '*') continue;
        if (!first) out += kClasspathSeparator;
        out += s;
        // Cleared only once a path has been written, so a skipped wildcard at the front leaves no
        // leading separator.
        first = false;
    }
    return out;
}

}  // namespace qv
