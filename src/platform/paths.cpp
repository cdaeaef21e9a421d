/*
 * Works out the user's base folders from environment variables, falling back to the account's
 * password entry and then to fixed subfolders of home. Each variable passes through one filter
 * that drops unset, empty or relative values, so a bad one acts as if it were missing. The
 * application folders are built on the XDG roots, which in turn fall back to the home lookup.
 * Nothing is cached or created on disk: a call reads the environment afresh, and the folder
 * returned may not exist.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace qv::paths {

namespace {

std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// "/home/ann/" has no filename, so its parent "/home/ann" is returned; "/" has no relative part
// and stays whole.
fs::path without_trailing_slash(fs::path p) {
    if (!p.has_filename() && p.has_relative_path()) return p.parent_path();
    return p;
}

// The account's home as the password database records it, when absolute.
std::optional<fs::path> account_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit, hence the fallback size. The strings in `pw`
    // point into this buffer, so the path must be copied out before it goes.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/')
        return fs::path(result->pw_dir);
    return std::nullopt;
}

}  // namespace

fs::path home_dir() {
    if (auto h = absolute_env("HOME")) return *h;
    if (auto h = account_home()) return *h;
    // This overload throws when the system has no usable temporary folder.
    return fs::temp_directory_path();
}

std::vector<fs::path> home_dir_names() {
    std::vector<fs::path> names;
    auto add = [&](const fs::path& p) {
        // Paths compare by component, so "/home/ann/" and "/home/ann" count as two names and both
        // are kept.
        if (std::ranges::find(names, p) == names.end()) names.push_back(p);
    };
    auto add_with_forms = [&](const fs::path& home) {
        add(home);
        add(without_trailing_slash(home.lexically_normal()));
        std::error_code ec;
        // Resolving fails when the folder does not exist; that form is then left out.
        if (fs::path resolved = fs::canonical(home, ec); !ec) add(resolved);
    };
    add_with_forms(home_dir());
    if (auto h = account_home()) add_with_forms(*h);
    return names;
}

fs::path data_home() {
    if (auto p = absolute_env("XDG_DATA_HOME")) return *p;
    return home_dir() / ".local" / "share";
}

fs::path cache_home() {
    if (auto p = absolute_env("XDG_CACHE_HOME")) return *p;
    return home_dir() / ".cache";
}

fs::path config_home() {
    if (auto p = absolute_env("XDG_CONFIG_HOME")) return *p;
    return home_dir() / ".config";
}

std::optional<fs::path> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

fs::path app_data_dir() { return data_home() / kAppFolder; }

fs::path local_app_data_dir() { return cache_home() / kAppFolder; }

std::optional<fs::path> user_dir_from(std::string_view text, std::string_view key, const fs::path& home) {
    std::optional<fs::path> found;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // The '=' must follow the key directly, which also rejects longer names that merely begin
        // with it.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        line.remove_prefix(key.size() + 1);
        std::string value;
        if (line.starts_with('"')) {
            bool closed = false;
            for (size_t i = 1; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    value += line[++i];
                } else if (line[i] == '"') {
                    closed = true;
                    break;
                } else {
                    value += line[i];
                }
            }
            // An unclosed quote voids only this line; a folder found earlier stands.
            if (!closed) continue;
        } else {
            value = std::string(line.substr(0, line.find_first_of(" \t#\r")));
        }
        // Dropping six characters turns "$HOME/Music" into "Music"; a leading '/' left in place
        // would make the join discard `home`. Plain "$HOME" has five, leaving an empty rest and a
        // trailing slash to strip.
        if (value == "$HOME" || value.starts_with("$HOME/"))
            found = without_trailing_slash((home / value.substr(std::min<size_t>(value.size(), 6))).lexically_normal());
        else if (value.starts_with('/'))
            found = without_trailing_slash(fs::path(value).lexically_normal());
    }
    return found;
}

fs::path download_dir() {
    const fs::path home = home_dir();
    std::ifstream in(config_home() / "user-dirs.dirs");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (auto dir = user_dir_from(text.str(), "XDG_DOWNLOAD_DIR", home)) return *dir;
    }
    return home / "Downloads";
}

fs::path default_minecraft_dir() { return home_dir() / ".minecraft"; }

}  // namespace qv::paths
