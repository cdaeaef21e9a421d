#pragma once
// Strict unpacking of tar (any compression libarchive reads) and ZIP archives
// whose every entry must stay inside the target folder. Unlike a lenient
// extraction that skips what it does not like, one bad entry refuses the whole
// archive: callers unpack into a fresh folder and drop it on failure.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace qv {

struct ArchiveLimits {
    std::uint64_t max_entry_bytes = 1ull << 31;  // one file
    std::uint64_t max_total_bytes = 1ull << 33;  // all files together
    // Entries of any kind, skipped ones included: each costs a file's
    // creation, so a small archive of empty entries could make hundreds of
    // thousands.
    std::uint64_t max_entries = 10'000;
};

struct ArchiveOptions {
    ArchiveLimits limits{};
    // Drops the first component of every entry path and hard-link target
    // (the folder a runtime's archive wraps everything in); an entry with
    // nothing after it is skipped.
    bool strip_top = false;
    // Skips, instead of refusing the archive for, entries that would leave
    // the folder, links of any kind, devices, fifos and sockets; a file given
    // twice replaces the earlier one.
    bool skip_unsafe = false;
};

// Unpacks `archive` into `dest` (an existing folder). Accepted entries:
// folders, regular files, symbolic links with a relative target, and hard
// links to an earlier file or link. Links are judged against the final
// layout, after the last entry: a symbolic link must resolve inside `dest`
// from where it stands, following the archive's other links as the system
// does (chains, targets with ".." included), and a hard link to a symbolic
// link stands for that link at its new place. Refused: absolute paths and
// ".." components, absolute link targets, links that leave `dest` or loop,
// hard links through a link out of `dest` or to no earlier file, devices,
// fifos and sockets, an entry whose folder is a link, a path given twice, and
// sizes or entry counts beyond the limits ("The archive holds more than N
// entries.", before the entry past N is written). Every file and folder loses the group and other
// write bits and the set-id and sticky bits (0777 -> 0755, 0666 -> 0644). The
// error names the entry. Whatever was written before an error stays in
// `dest`: callers unpack into a fresh folder and drop it on failure.
std::expected<void, std::string> extract_archive_strict(const std::filesystem::path& archive,
                                                        const std::filesystem::path& dest,
                                                        const ArchiveOptions& options = {});

// The permission bits an unpacked file or folder gets from the archive's.
constexpr unsigned extracted_mode(unsigned archive_mode) { return archive_mode & 0755; }

}  // namespace qv
