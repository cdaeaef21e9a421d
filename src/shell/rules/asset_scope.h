#pragma once
// Which local files the page may load through the asset:// scheme.
//
// Every request is canonicalised (symlinks and ".." resolved by the file
// system) before it is matched, so a link or a ".." inside an allowed folder
// cannot reach a file outside it. Only existing regular files are served, and
// the deny list wins over every allowed folder: it holds the files that carry
// secrets (the account store, the data-protection key) and the web view's own
// storage.
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

namespace fs = std::filesystem;

enum class ScopeRefusal { NotAbsolute, NotFound, NotRegularFile, OutOfScope, Denied };

// A file the scope let through: its canonical path and its identity at the
// time of the check, so the reader can make sure it opened that same file.
struct ScopedFile {
    fs::path path;
    unsigned long long device;
    unsigned long long inode;
};

struct ScopeDir {
    fs::path dir;
    bool recursive;
};

// Resolves a configured pattern such as "$HOME/**" or "$VIDEO/*". The first
// component names a folder variable; an unknown variable, or one that maps to
// an empty path, leaves a relative pattern that matches nothing (none). ".."
// components are dropped. "/**" allows every depth, "/*" one level.
std::optional<ScopeDir> resolve_scope_pattern(std::string_view pattern,
                                              const std::map<std::string, fs::path>& vars);

class AssetScope {
public:
    void allow_dir(const fs::path& dir, bool recursive);
    void allow_file(const fs::path& file);
    void deny_file(const fs::path& file);
    void deny_dir(const fs::path& dir);

    // The canonical path of the file when the page may read it.
    std::expected<ScopedFile, ScopeRefusal> check(const fs::path& requested) const;

private:
    mutable std::mutex mutex_;
    std::vector<ScopeDir> dirs_;
    std::vector<fs::path> files_;
    std::vector<fs::path> denied_files_;
    std::vector<fs::path> denied_dirs_;
};

}  // namespace qv::shell
