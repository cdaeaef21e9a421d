#include "shell/rules/asset_scope.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace qv::shell {

namespace {

// realpath(3) for paths that exist; for paths that do not (a folder allowed
// before it is created) the lexical normal form.
fs::path canonical_or_normal(const fs::path& p) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
    if (real) return fs::path(real.get());
    return p.lexically_normal();
}

// `child` lies below `dir` (both absolute and normalised), at any depth or as
// a direct child only.
bool is_below(const fs::path& child, const fs::path& dir, bool any_depth) {
    auto rel = child.lexically_relative(dir);
    if (rel.empty() || rel == ".") return false;
    auto first = *rel.begin();
    if (first == "..") return false;
    return any_depth || std::distance(rel.begin(), rel.end()) == 1;
}

}  // namespace

std::optional<ScopeDir> resolve_scope_pattern(std::string_view pattern,
                                              const std::map<std::string, fs::path>& vars) {
    fs::path p(pattern);
    fs::path out;
    bool first = true;
    std::vector<std::string> parts;
    for (const auto& c : p) parts.push_back(c.string());
    if (parts.empty()) return std::nullopt;
    bool recursive = false;
    if (parts.back() == "**") {
        recursive = true;
        parts.pop_back();
    } else if (parts.back() == "*") {
        parts.pop_back();
    } else {
        return std::nullopt;  // only folder patterns are configured
    }
    for (const auto& c : parts) {
        if (c == "..") continue;
        if (first && !c.empty() && c[0] == '$') {
            auto it = vars.find(c.substr(1));
            if (it == vars.end() || it->second.empty() || !it->second.is_absolute())
                return std::nullopt;
            out = it->second;
        } else {
            out /= c;
        }
        first = false;
    }
    if (!out.is_absolute()) return std::nullopt;
    return ScopeDir{out.lexically_normal(), recursive};
}

void AssetScope::allow_dir(const fs::path& dir, bool recursive) {
    std::lock_guard lock(mutex_);
    dirs_.push_back({dir.lexically_normal(), recursive});
}

void AssetScope::allow_file(const fs::path& file) {
    std::lock_guard lock(mutex_);
    files_.push_back(file.lexically_normal());
}

void AssetScope::deny_file(const fs::path& file) {
    std::lock_guard lock(mutex_);
    denied_files_.push_back(file.lexically_normal());
}

void AssetScope::deny_dir(const fs::path& dir) {
    std::lock_guard lock(mutex_);
    denied_dirs_.push_back(dir.lexically_normal());
}

std::expected<ScopedFile, ScopeRefusal> AssetScope::check(const fs::path& requested) const {
    if (!requested.is_absolute()) return std::unexpected(ScopeRefusal::NotAbsolute);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(requested.c_str(), nullptr),
                                                     &std::free);
    if (!real) return std::unexpected(ScopeRefusal::NotFound);
    fs::path file(real.get());
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return std::unexpected(ScopeRefusal::NotFound);
    if (!S_ISREG(st.st_mode)) return std::unexpected(ScopeRefusal::NotRegularFile);

    std::lock_guard lock(mutex_);
    // Entries are canonicalised now rather than when added: a folder may be
    // allowed before it exists, and a link along its path may change.
    // Compared by inode, so a hard link to a secret file is refused as well.
    for (const auto& d : denied_files_) {
        struct stat dst{};
        if (::stat(d.c_str(), &dst) == 0 && dst.st_dev == st.st_dev && dst.st_ino == st.st_ino)
            return std::unexpected(ScopeRefusal::Denied);
    }
    for (const auto& d : denied_dirs_)
        if (is_below(file, canonical_or_normal(d), true))
            return std::unexpected(ScopeRefusal::Denied);

    const ScopedFile found{file, static_cast<unsigned long long>(st.st_dev),
                           static_cast<unsigned long long>(st.st_ino)};
    for (const auto& f : files_)
        if (canonical_or_normal(f) == file) return found;
    for (const auto& d : dirs_)
        if (is_below(file, canonical_or_normal(d.dir), d.recursive)) return found;
    return std::unexpected(ScopeRefusal::OutOfScope);
}

}  // namespace qv::shell
