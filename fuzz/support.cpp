#include "support.h"

#include <cstdlib>
#include <string>

namespace qv::fuzz {

const std::filesystem::path& private_home() {
    // Never destroyed, so the exit handler below can still read it.
    static const std::filesystem::path& home = *new std::filesystem::path([] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        const std::filesystem::path dir = tmpl;
        for (const char* sub : {".local/share", ".cache", ".config", ".local/state", "runtime"})
            std::filesystem::create_directories(dir / sub);
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / ".local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir / ".cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir / ".local/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
        // Removed at exit, unless a crash ends the process first.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(private_home(), ec);
        });
        return dir;
    }());
    return home;
}

std::filesystem::path fresh_dir(std::string_view name) {
    const auto dir = private_home() / "work" / std::string(name);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace qv::fuzz

// Every target runs in the private home unless it sets up more itself.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::private_home();
    return 0;
}
