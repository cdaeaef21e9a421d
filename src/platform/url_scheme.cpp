/*
 * Makes the program the user's handler for its link scheme. register_url_scheme writes the desktop
 * entry first and only then names it as the default in mimeapps.list. The edit of that list is a
 * pure text function, with_default_scheme_handler, which cuts the text into lines, finds the
 * groups and rebuilds the text with one line replaced or added. Running it on its own result
 * changes nothing, which lets register_url_scheme skip the write when the default is already set.
 */
#include "platform/url_scheme.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/desktop_entry.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/store_file.h"

namespace qv {

namespace {

// Strips a trailing carriage return as well, so headers and keys in a file with CRLF line ends are
// still recognised.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The comparison is given both ends, so texts of different length are unequal and neither is read
// past its end.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The group a line opens ("[Name]"), if it opens one.
std::optional<std::string_view> group_header(std::string_view line) {
    line = trim(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') return line.substr(1, line.size() - 2);
    return std::nullopt;
}

// A mimeapps.list written through a symbolic link (kept in a dotfiles
// folder) is updated where it really lives.
fs::path write_target(const fs::path& path) {
    std::error_code ec;
    // The atomic write renames over its target, which would turn the link itself into a plain
    // file. A link that cannot be resolved falls through, and its own path is returned.
    if (fs::is_symlink(path, ec)) {
        fs::path real = fs::canonical(path, ec);
        if (!ec) return real;
    }
    return path;
}

}  // namespace

fs::path url_scheme_entry_path() { return paths::data_home() / "applications" / std::string(kUrlSchemeDesktopId); }

fs::path mimeapps_list_path() { return paths::config_home() / "mimeapps.list"; }

std::string with_default_scheme_handler(std::string_view text, std::string_view scheme, std::string_view desktop_id) {
    const std::string key = "x-scheme-handler/" + std::string(scheme);
    const std::string entry = key + "=" + std::string(desktop_id);

    // These are views into `text`, with line breaks removed. "a\nb" and "a\nb\n" both give two
    // lines, so the result ends in a line break either way.
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }

    // Compares the whole key before the first "=", ignoring case and the blanks around it. A
    // commented-out line does not match, since its "#" is part of the key.
    auto is_ours = [&](std::string_view line) {
        std::string_view t = trim(line);
        size_t eq = t.find('=');
        return eq != std::string_view::npos && iequals(trim(t.substr(0, eq)), key);
    };

    // Which lines belong to a [Default Applications] group, and where the
    // first such group starts and ends.
    std::vector<bool> in_defaults(lines.size(), false);
    std::optional<size_t> first_start, first_end;
    bool current = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (auto group = group_header(lines[i])) {
            // Any header closes the first group, even a second [Default Applications].
            if (first_start && !first_end) first_end = i;
            current = *group == "Default Applications";
            if (current && !first_start) first_start = i;
            continue;
        }
        in_defaults[i] = current;
    }
    if (first_start && !first_end) first_end = lines.size();

    std::vector<std::string_view> out;
    if (first_start) {
        // Our line takes the place of the old one; else it ends the group,
        // before the blank lines that separate it from the next.
        std::optional<size_t> insert_before;
        // Starts at the header, so a group with no filled lines gets the entry directly below it.
        size_t last_filled = *first_start;
        for (size_t i = *first_start + 1; i < *first_end; ++i) {
            if (is_ours(lines[i])) {
                insert_before = i;
                break;
            }
            if (!trim(lines[i]).empty()) last_filled = i;
        }
        if (!insert_before) insert_before = last_filled + 1;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i == *insert_before) out.push_back(entry);
            // Drops the replaced line and any duplicates in every [Default Applications] group.
            // The same key in other groups, which list associations rather than defaults, is kept.
            if (in_defaults[i] && is_ours(lines[i])) continue;
            out.push_back(lines[i]);
        }
        // When the group runs to the end of the text, the insertion point can lie past the last
        // line, where the loop never arrives.
        if (*insert_before == lines.size()) out.push_back(entry);
    } else {
        out = lines;
        // Adds a separating blank line only if the text does not already end in one; an empty text
        // gets none.
        if (!out.empty() && !trim(out.back()).empty()) out.push_back("");
        out.push_back("[Default Applications]");
        out.push_back(entry);
    }

    std::string result;
    for (std::string_view l : out) {
        result += l;
        result += '\n';
    }
    return result;
}

std::expected<void, std::string> register_url_scheme() {
    auto exe = window_program();
    if (!exe) return std::unexpected("cannot find the running program: " + exe.error());

    const fs::path entry = url_scheme_entry_path();
    if (auto r = create_dirs(entry.parent_path()); !r) return std::unexpected(entry.parent_path().string() + ": " + r.error());
    // The launcher puts the opened link in place of %u. NoDisplay keeps the entry out of
    // application menus while it can still handle links.
    const std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quorvane\n"
        "Exec=" + desktop_exec_arg(exe->native()) + " %u\n"
        "MimeType=x-scheme-handler/" + std::string(kUrlScheme) + ";\n"
        "NoDisplay=true\n"
        "Terminal=false\n";
    // Written at every start: unchanged, it is left alone.
    if (auto r = write_file_if_changed(entry, text); !r) return std::unexpected(entry.string() + ": " + r.error());

    // Resolved once, so that reading, creating the folder and writing all use the same file.
    const fs::path list = write_target(mimeapps_list_path());
    std::string old;
    if (path_exists(list)) {
        // A list that exists but cannot be read ends the registration; going on with empty text
        // would replace the user's other defaults with this one entry.
        auto read = read_file(list);
        if (!read) return std::unexpected(list.string() + ": " + read.error());
        old = std::move(*read);
    } else if (auto r = create_dirs(list.parent_path()); !r) {
        return std::unexpected(list.parent_path().string() + ": " + r.error());
    }
    const std::string updated = with_default_scheme_handler(old, kUrlScheme, kUrlSchemeDesktopId);
    if (updated == old) return {};
    if (auto r = write_file_atomic(list, updated); !r) return std::unexpected(list.string() + ": " + r.error());
    return {};
}

}  // namespace qv
