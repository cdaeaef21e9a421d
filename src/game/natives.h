#pragma once
// Native libraries of a launch: the folder layout the version's JVM arguments
// expect, extraction from native jars, and the check that LWJGL's natives are
// in place before the game starts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/game_records.h"

namespace qv {

struct NativesLayout {
    // "." for the flat layout (files directly in the natives folder), else a
    // folder inside it ("java" is what version arguments produce).
    std::string subfolder = ".";
    // Further folders inside the natives folder that native loaders are
    // pointed at; sorted by bytes, no repeats.
    std::vector<std::string> workdirs;

    bool flat() const { return subfolder == "."; }
    bool operator==(const NativesLayout&) const = default;
};

// A native file name: ends with ".dll", ".so", ".dylib" or ".jnilib".
bool is_native_file_name(std::string_view name);
// LWJGL's own natives: "lwjgl*.dll" on Windows, "liblwjgl*.so" here.
bool is_lwjgl_native_name(std::string_view name);

// The layout that the version's JVM arguments ask for (rules not evaluated,
// placeholders not replaced).
NativesLayout native_path_jvm_args(const VersionDetails& version);

// The folder native files are extracted into (the natives folder itself for
// the flat layout).
std::filesystem::path natives_target_dir(const std::filesystem::path& natives_dir,
                                         const NativesLayout& layout);

// Creates the extraction folder and every work folder. A subfolder or work
// folder that would leave the natives folder is refused.
std::expected<void, std::string> ensure_natives_dirs(const std::filesystem::path& natives_dir,
                                                     const NativesLayout& layout);

// Moves loose native files into the layout's folders, never overwriting.
std::expected<void, std::string> arrange_natives_layout(const std::filesystem::path& natives_dir,
                                                        const NativesLayout& layout);

// The largest native file that extraction writes; a larger entry fails.
inline constexpr uint64_t kMaxNativeEntryBytes = 256ull * 1024 * 1024;

// Copies the native files of one jar side by side into their folder (entry
// folders dropped, META-INF and non-native entries skipped, links and entry
// names that are not plain file names refused).
std::expected<void, std::string> extract_natives(const std::filesystem::path& jar,
                                                 const std::filesystem::path& natives_dir,
                                                 const NativesLayout& layout, std::string_view library_name);

bool dir_has_lwjgl_natives(const std::filesystem::path& dir);
bool natives_present(const std::filesystem::path& natives_dir, const NativesLayout& layout,
                     bool lwjgl_natives_on_classpath);

}  // namespace qv
