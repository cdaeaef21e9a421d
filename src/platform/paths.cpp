#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace

fs::path home_dir() {
    if (auto h = absolute_env("HOME")) return *h;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/')
        return fs::path(result->pw_dir);
    return fs::temp_directory_path();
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

fs::path default_minecraft_dir() { return home_dir() / ".minecraft"; }

}  // namespace qv::paths
