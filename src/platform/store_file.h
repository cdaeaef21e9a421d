#pragma once
// The one writer of stored files. A write goes to a temporary file in the same
// folder, is flushed to disk and renamed over the target, so a reader sees the
// old content or the new, never a half-written file.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <utility>

namespace qv {

namespace fs = std::filesystem;

enum class FileSecrecy { Normal, Secret /* created 0600 */ };

// Replaces the whole content of `path` atomically. The parent folder must
// exist. Errors are the system's words ("... (os error N)").
std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   FileSecrecy secrecy = FileSecrecy::Normal);

// As write_file_atomic, but a regular file that already holds exactly
// `bytes` is left as it is: a file rewritten on every start or every settings
// load then costs a read instead of a write and two flushes to disk. (A link
// or any other kind of entry at `path` is replaced as write_file_atomic would.)
std::expected<void, std::string> write_file_if_changed(const fs::path& path, std::string_view bytes,
                                                       FileSecrecy secrecy = FileSecrecy::Normal);

// Creates `dir` with all missing ancestors.
std::expected<void, std::string> create_dirs(const fs::path& dir);

// Reads a whole file. The error is the system's words.
std::expected<std::string, std::string> read_file(const fs::path& path);

// How many copies of one store's unreadable files are kept.
inline constexpr size_t kKeptUnreadableCopies = 3;

// What the reader of a store does when its file does not read: goes on with
// the store's defaults (the file is written over at the next save), goes on
// with the entries that did read, or fails with the reader's error and
// leaves the file where it is (until the user mends or removes it).
enum class OnUnreadable { UseDefaults, UseWhatReads, Fail };

// Keeps the stored file `path`, which is there but does not read or parse
// (`why`), beside it as "<name>.unreadable-<UTC time>" before anything writes
// over it: same bytes, same permission bits (a secret stays 0600). A file that
// cannot even be read is kept as a second link to it. Bytes already kept are
// not kept twice; of the kept copies only the newest kKeptUnreadableCopies
// stay. Logs what it kept and what the reader does (`then`); the kept path,
// or none when nothing new was kept. Bytes kept before (by an earlier run)
// are logged the same way once in each process, naming the copy that holds
// them: a reader that fails (OnUnreadable::Fail) leaves the file in place,
// and every program run that meets it says where its copy is.
std::optional<fs::path> keep_unreadable_store(const fs::path& path, std::string_view why, OnUnreadable then);

// The kept copies of the store `path`, oldest first.
std::vector<fs::path> kept_unreadable_copies(const fs::path& path);

// The kept copy that holds the present bytes of the store `path`, else the
// newest kept copy; none when nothing is kept.
std::optional<fs::path> kept_copy_of(const fs::path& path);

// True when the file's metadata can be read (it exists, of any kind).
bool path_exists(const fs::path& path);

// Reads the stored file `path` and parses its text with `parse` (returning
// std::expected<T, std::string>). A file that does not read or parse is kept
// as keep_unreadable_store does, and the error is returned; the caller then
// does what `then` says it does.
template <class Parse>
auto read_store_file(const fs::path& path, Parse&& parse, OnUnreadable then)
    -> std::invoke_result_t<Parse, std::string_view> {
    auto text = read_file(path);
    if (!text) {
        (void)keep_unreadable_store(path, text.error(), then);
        return std::unexpected(std::move(text.error()));
    }
    auto parsed = std::forward<Parse>(parse)(std::string_view(*text));
    if (!parsed) (void)keep_unreadable_store(path, parsed.error(), then);
    return parsed;
}

// What a store that fails while its file does not read (OnUnreadable::Fail)
// answers the player in place of the reader's own text `why`: the file, the
// copy kept of it and what to do, in the words of the window's notice.
std::string unreadable_store_error(const fs::path& path, std::string_view why);

// The reader's own text for the store `path` when it is there and does not
// read (what unreadable_store_error frames); none when it reads or is missing.
template <class Parse>
std::optional<std::string> store_reader_error(const fs::path& path, Parse&& parse) {
    if (!path_exists(path)) return std::nullopt;
    auto read = read_store_file(path, std::forward<Parse>(parse), OnUnreadable::Fail);
    if (read) return std::nullopt;
    return std::move(read.error());
}

// read_store_file for a store that fails while its file does not read: the
// error is unreadable_store_error's text.
template <class Parse>
auto read_failing_store(const fs::path& path, Parse&& parse) -> std::invoke_result_t<Parse, std::string_view> {
    auto read = read_store_file(path, std::forward<Parse>(parse), OnUnreadable::Fail);
    if (!read) return std::unexpected(unreadable_store_error(path, read.error()));
    return read;
}

// One mutex per store file, keyed by the absolute path. Held across
// load -> change -> save so that concurrent updates are never lost; never held
// across a network request.
std::mutex& store_mutex(const fs::path& path);

}  // namespace qv
