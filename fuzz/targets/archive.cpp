// Strict archive unpacking of any bytes (tar with any compression, ZIP) into
// a fresh folder. Whatever it writes, accepted or not, must stay inside that
// folder: nothing may appear beside it, and no link inside may point out.
#include <cstdlib>
#include <fstream>

#include "platform/archive.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

void expect_inside(const fs::path& dest) {
    const fs::path root = fs::canonical(dest);
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
        std::error_code ec;
        if (it->is_symlink(ec)) {
            const fs::path target = fs::weakly_canonical(it->path(), ec);
            if (ec) continue;  // a dangling relative link resolves to nothing
            if (!std::string_view(target.native()).starts_with(root.native())) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::private_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path base = qv::fuzz::fresh_dir("archive");
    const fs::path file = base / "input.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Small caps, so a bomb costs the fuzzer nothing. Both modes: refusing
    // the archive for an unsafe entry, and skipping it under the top folder
    // the Java runtimes' archives wrap everything in.
    const qv::ArchiveLimits limits{.max_entry_bytes = 1 << 20, .max_total_bytes = 4 << 20};
    const fs::path strict = base / "strict";
    const fs::path lenient = base / "lenient";
    fs::create_directory(strict);
    fs::create_directory(lenient);
    (void)qv::extract_archive_strict(file, strict, {.limits = limits});
    (void)qv::extract_archive_strict(file, lenient, {.limits = limits, .strip_top = true, .skip_unsafe = true});

    for (const auto& e : fs::directory_iterator(base))
        if (e.path() != file && e.path() != strict && e.path() != lenient) std::abort();
    for (const auto& e : fs::directory_iterator(qv::fuzz::private_home() / "work"))
        if (e.path() != base) std::abort();
    expect_inside(strict);
    expect_inside(lenient);
    return 0;
}
