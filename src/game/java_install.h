#pragma once
// Installing a Java runtime when none fits: the newest JRE of the major from
// the Adoptium API (linux, x64, .tar.gz), checked against the SHA-256 the
// reply carries and the size it declares, unpacked into a staging folder
// beside "runtime/java-<major>", probed, and only then moved into place.
// Any failure before the move removes the staging folder, so nothing
// half-installed is ever found by a later launch. Blocking.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "game/game_files.h"
#include "game/java_runtime.h"

namespace qv {

inline constexpr std::string_view kAdoptiumOs = "linux";
inline constexpr std::string_view kAdoptiumArch = "x64";
// Largest single file the extraction writes.
inline constexpr uint64_t kMaxJavaEntryBytes = 1ull << 30;
// Most entries a runtime's archive may hold: a whole JDK holds about 500
// (a JRE fewer), so twenty times that leaves room for any layout while a
// crafted archive cannot make hundreds of thousands of files.
inline constexpr uint64_t kMaxJavaEntries = 10'000;

// "<adoptium>/v3/assets/latest/<major>/hotspot?os=linux&architecture=x64&image_type=jre".
std::string adoptium_release_url(uint32_t major);

// The whole step; answers the installed executable and its probed major.
std::expected<JavaSelection, std::string> install_java_runtime(const LaunchLogSink& log, uint32_t major);

// Unpacks a tar (gzip, xz, ...) or ZIP archive into `dest` through the one
// strict extractor (platform/archive.h). With `strip_top` the first path
// component of every entry is dropped (entries without a second component
// are skipped). Entries with absolute paths or ".." components, links of any
// kind, devices and fifos are skipped, so nothing is written outside `dest`.
// Files and folders lose group and other write and the set-id bits.
std::expected<void, std::string> extract_java_archive(const std::filesystem::path& archive,
                                                      const std::filesystem::path& dest, bool strip_top);

}  // namespace qv
