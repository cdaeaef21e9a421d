#pragma once
// The one writer of stored files. A write goes to a temporary file in the same
// folder, is flushed to disk and renamed over the target, so a reader sees the
// old content or the new, never a half-written file.
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace qv {

namespace fs = std::filesystem;

enum class FileSecrecy { Normal, Secret /* created 0600 */ };

// Replaces the whole content of `path` atomically. The parent folder must
// exist. Errors are the system's words ("... (os error N)").
std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   FileSecrecy secrecy = FileSecrecy::Normal);

// Creates `dir` with all missing ancestors.
std::expected<void, std::string> create_dirs(const fs::path& dir);

// Reads a whole file. The error is the system's words.
std::expected<std::string, std::string> read_file(const fs::path& path);

// True when the file's metadata can be read (it exists, of any kind).
bool path_exists(const fs::path& path);

// One mutex per store file, keyed by the absolute path. Held across
// load -> change -> save so that concurrent updates are never lost; never held
// across a network request.
std::mutex& store_mutex(const fs::path& path);

}  // namespace qv
