/*
 * Packs a list of entries into a ZIP archive in memory through libarchive and returns its bytes.
 */
#include "kit/jar_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstdlib>

namespace qv::test {

std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Without this, libarchive pads the last block with zeros and the result gets trailing bytes.
    archive_write_set_bytes_in_last_block(a, 1);
    // Captures nothing, so it converts to the C callback type; `client` is the address of `out`.
    // Returning n reports the whole buffer as written.
    auto writer = [](archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    if (archive_write_open(a, &out, nullptr, writer, nullptr) != ARCHIVE_OK) {
        std::fprintf(stderr, "make_zip: %s\n", archive_error_string(a));
        std::abort();
    }
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        // A trailing slash makes a directory, and it takes precedence over the symlink flag.
        bool dir = !e.name.empty() && e.name.back() == '/';
        if (dir) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            // Mode 0 stands for the default permissions.
            archive_entry_set_perm(entry, e.mode ? e.mode : 0755);
            archive_entry_set_size(entry, 0);
        } else if (e.symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            // For a symlink, `data` holds the target and no body is written.
            archive_entry_set_symlink(entry, e.data.c_str());
            archive_entry_set_size(entry, 0);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, e.mode ? e.mode : 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        }
        archive_write_header(a, entry);
        if (!dir && !e.symlink && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the ZIP's central directory into `out`, so it must happen before the return.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace qv::test
