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
};

// Unpacks `archive` into `dest` (an existing folder). Accepted entries:
// folders, regular files (permission bits kept, set-id bits dropped),
// symbolic links with a relative target that cannot leave `dest` (leading
// ".." components only, never more than the link's depth), and hard links to
// an earlier entry. Refused: absolute paths and ".." components, links of any
// other form, devices, fifos and sockets, an entry whose folder is a link, a
// path given twice, and sizes beyond `limits`. The error names the entry.
// Whatever was written before an error stays in `dest`.
std::expected<void, std::string> extract_archive_strict(const std::filesystem::path& archive,
                                                        const std::filesystem::path& dest,
                                                        const ArchiveLimits& limits = {});

}  // namespace qv
