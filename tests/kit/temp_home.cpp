/*
 * Gives a test a private home: a fresh temporary folder with the XDG folders inside, and the
 * environment pointed at them. Each old value is pushed onto saved_ before its variable changes,
 * and the destructor undoes the list and then deletes the tree. The environment belongs to the
 * whole process, so homes that overlap must end in reverse order.
 */
#include "kit/temp_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace qv::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                      "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};

fs::path make_temp_root() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "quorvane-home-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary home under " + base.string() + ": " +
                                 std::strerror(errno));
    return fs::path(pattern);
}

}  // namespace

TempHome::TempHome() : root_(make_temp_root()) {
    for (const char* name : kVariables) {
        const char* v = std::getenv(name);
        // An unset variable is saved as nullopt, not as an empty string, so that it can be unset
        // again later.
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    fs::create_directories(data_home());
    fs::create_directories(cache_home());
    fs::create_directories(config_home());
    fs::create_directories(runtime_dir());
    ::chmod(runtime_dir().c_str(), 0700);
    ::chmod(root_.c_str(), 0700);

    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache_home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir().c_str(), 1);
}

void TempHome::set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // Copies the old value before setenv can invalidate the pointer. If X is unset and is then set
    // to "1" and "2", the list holds none and "1"; undoing it backwards gives "1", then unset.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

TempHome::~TempHome() {
    // Newest first, so a variable changed twice gets its original value back.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        const auto& [name, value] = *it;
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // Clean-up reports into an error code, because an exception leaving a destructor would end the
    // program.
    std::error_code ec;
    // A test may have left read-only folders behind; make them removable.
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only when it is incremented, so the permissions added here
        // come in time. Symbolic links are skipped, since changing their permissions would reach
        // the target, possibly outside this home.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
}

// ------------------------------------------------------------ global home

namespace {
// Not owned: whoever sets it must keep the home alive or set it back to null.
const TempHome* g_global_home = nullptr;
}  // namespace

const TempHome* global_home() { return g_global_home; }

namespace detail {
void set_global_home(const TempHome* home) { g_global_home = home; }
}  // namespace detail

}  // namespace qv::test
