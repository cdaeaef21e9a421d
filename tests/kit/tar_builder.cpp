/*
 * Streams the entries through libarchive into a gzip-compressed pax archive, writing a header for
 * each and then the data of files that have any. Names and link targets are passed on unchecked,
 * which is what lets tests build odd archives.
 */
#include "kit/tar_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

namespace qv::test {

bool write_tar_gz(const std::filesystem::path& file, const std::vector<TarEntry>& entries) {
    // Owns the writer, so every early return below frees it as well.
    std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
    if (archive_write_open_filename(a.get(), file.c_str()) != ARCHIVE_OK) {
        ADD_FAILURE() << archive_error_string(a.get());
        return false;
    }
    for (const auto& e : entries) {
        std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                                  archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The header states the size, so it has to be set before archive_write_header.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Kind::Dir: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.content.c_str());
                break;
            case TarEntry::Kind::Hardlink:
                // A hard link has no file type of its own: the entry stays a regular file and the
                // link target marks it. Its content is that target, so no size is set and no data
                // follows.
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.content.c_str());
                break;
            case TarEntry::Kind::Fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
        }
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
            ADD_FAILURE() << e.name << ": " << archive_error_string(a.get());
            return false;
        }
        // For links `content` is the target already stored in the header, so only files write a
        // body.
        if (e.kind == TarEntry::Kind::File && !e.content.empty())
            archive_write_data(a.get(), e.content.data(), e.content.size());
    }
    // Closing writes out what is still buffered and can fail. It is called explicitly because the
    // result of the freeing call in the deleter is lost.
    if (archive_write_close(a.get()) != ARCHIVE_OK) {
        ADD_FAILURE() << archive_error_string(a.get());
        return false;
    }
    return true;
}

}  // namespace qv::test
