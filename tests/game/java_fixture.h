#pragma once
// Fake Java installations: "bin/java" scripts that print a version banner.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "game/java_runtime.h"
#include "platform/store_file.h"

namespace qv::test {

// Writes <dir>/bin/java printing `openjdk version "<version>"` to standard
// error; answers the executable.
inline std::filesystem::path make_fake_java(const std::filesystem::path& dir, const std::string& version) {
    const auto exe = dir / "bin" / "java";
    (void)create_dirs(exe.parent_path());
    (void)write_file_atomic(exe, "#!/bin/sh\necho 'openjdk version \"" + version +
                                     "\" 2024-01-16' >&2\necho 'OpenJDK Runtime Environment' >&2\n");
    ::chmod(exe.c_str(), 0755);
    return exe;
}

// Points the system search at one folder only, for the test's life.
class ScopedJavaRoots {
public:
    explicit ScopedJavaRoots(std::filesystem::path root) : saved_(java_search_roots()) {
        set_java_search_roots(JavaSearchRoots{false, {std::move(root)}, false});
    }
    ~ScopedJavaRoots() { set_java_search_roots(saved_); }

private:
    JavaSearchRoots saved_;
};

}  // namespace qv::test
