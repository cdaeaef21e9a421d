#pragma once
// The one reader of Fabric and Quilt mod jars: whether a jar is such a mod,
// and the display title its metadata names. The local-mod commands and the
// game launch both ask here.
//
// A jar is read as a ZIP archive (libarchive). Only "fabric.mod.json" and
// "quilt.mod.json" at the archive's root count, and a metadata entry is read
// only up to 1 MiB; a file that is no ZIP, is damaged or has an oversized
// entry simply is "not a mod" / has no title. Nothing here throws or fails.
#include <cstddef>
#include <filesystem>
#include <string>

namespace qv {

inline constexpr size_t kModMetadataMaxBytes = 1 << 20;

// True when the file opens as a ZIP archive with a root entry named exactly
// "fabric.mod.json" or "quilt.mod.json".
bool is_fabric_mod_jar(const std::filesystem::path& jar);

// The trimmed, non-blank top-level "name" of "fabric.mod.json", else of
// "quilt.mod.json"; `fallback` unchanged when neither gives one.
std::string read_mod_metadata(const std::filesystem::path& jar, const std::string& fallback);

}  // namespace qv
