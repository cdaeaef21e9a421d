#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

struct ReaderFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

std::string reader_error(struct archive* a) {
    const char* e = archive_error_string(a);
    return e ? e : "unknown archive error";
}

// Splits an entry path into its components; none for an absolute path or one
// with a ".." component. Empty and "." components are dropped.
std::optional<std::vector<std::string>> entry_components(std::string_view name) {
    if (name.starts_with('/')) return std::nullopt;
    std::vector<std::string> parts;
    while (!name.empty()) {
        const size_t slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return parts;
}

// A link target that stays inside the tree from a link `depth` folders deep:
// relative, any ".." components first and at most `depth` of them, then
// plain names only.
bool link_target_stays_inside(std::string_view target, size_t depth) {
    if (target.empty() || target.starts_with('/')) return false;
    size_t ups = 0;
    bool names = false;
    while (!target.empty()) {
        const size_t slash = target.find('/');
        std::string_view part = target.substr(0, slash);
        if (part == "..") {
            if (names || ++ups > depth) return false;
        } else if (part.empty() || part == ".") {
            if (slash != std::string_view::npos || !names) return false;  // only a final "/" is fine
        } else {
            names = true;
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return names || ups > 0;
}

class Extraction {
public:
    Extraction(struct archive* a, fs::path dest, const ArchiveLimits& limits)
        : a_(a), dest_(std::move(dest)), limits_(limits) {}

    std::expected<void, std::string> entry(struct archive_entry* e) {
        const char* raw = archive_entry_pathname(e);
        name_ = raw ? raw : "";
        auto parts = entry_components(name_);
        if (!parts) return refuse("leaves the target folder");
        if (parts->empty()) return {};  // the archive's own root folder
        auto parent = make_parent(*parts);
        if (!parent) return std::unexpected(parent.error());
        const fs::path target = *parent / parts->back();

        if (const char* hard = archive_entry_hardlink(e)) {
            auto to = entry_components(hard);
            if (!to || to->empty()) return refuse("is a hard link out of the target folder");
            fs::path from = dest_;
            for (const auto& p : *to) from /= p;
            struct stat st {};
            if (::lstat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
                return refuse("is a hard link to no earlier file");
            if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), 0) != 0) return os_failure(errno);
            return {};
        }
        if (const char* soft = archive_entry_symlink(e)) {
            if (!link_target_stays_inside(soft, parts->size() - 1))
                return refuse("is a symbolic link out of the target folder");
            if (::symlink(soft, target.c_str()) != 0) return os_failure(errno);
            return {};
        }
        const mode_t perm = archive_entry_perm(e) & 0777;
        switch (archive_entry_filetype(e)) {
            case AE_IFDIR: return make_dir(target, perm | 0700);
            case AE_IFREG: return write_file(target, perm, archive_entry_size(e));
            default: return refuse("is a device, fifo or socket");
        }
    }

private:
    std::expected<void, std::string> refuse(std::string_view why) const {
        return std::unexpected("The archive entry \"" + utf8_lossy(name_) + "\" " + std::string(why) + ".");
    }
    std::expected<void, std::string> os_failure(int err) const {
        return std::unexpected("The archive entry \"" + utf8_lossy(name_) + "\" could not be written: " +
                               os_error_text(err));
    }

    // A folder that exists (made here when missing) and is no link.
    std::expected<void, std::string> make_dir(const fs::path& dir, mode_t mode) const {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) return refuse("lies behind a link");
            if (!S_ISDIR(st.st_mode)) return refuse("is given twice");
            return {};
        }
        if (::mkdir(dir.c_str(), mode) != 0) return os_failure(errno);
        return {};
    }

    std::expected<fs::path, std::string> make_parent(const std::vector<std::string>& parts) const {
        fs::path dir = dest_;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            dir /= parts[i];
            if (auto r = make_dir(dir, 0755); !r) return std::unexpected(r.error());
        }
        return dir;
    }

    std::expected<void, std::string> write_file(const fs::path& target, mode_t perm, la_int64_t declared) {
        if (declared > 0 && static_cast<std::uint64_t>(declared) > limits_.max_entry_bytes)
            return refuse("is larger than " + std::to_string(limits_.max_entry_bytes) + " bytes");
        UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return errno == EEXIST ? refuse("is given twice") : os_failure(errno);
        std::uint64_t size = 0;
        for (;;) {
            const void* buf;
            size_t len;
            la_int64_t offset;
            const int r = archive_read_data_block(a_, &buf, &len, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(reader_error(a_));
            if (offset < 0 || static_cast<std::uint64_t>(offset) + len > limits_.max_entry_bytes)
                return refuse("is larger than " + std::to_string(limits_.max_entry_bytes) + " bytes");
            total_ += len;
            if (total_ > limits_.max_total_bytes)
                return std::unexpected("The archive unpacks to more than " + std::to_string(limits_.max_total_bytes) +
                                       " bytes.");
            if (::pwrite(fd.get(), buf, len, offset) != static_cast<ssize_t>(len)) return os_failure(errno);
            size = std::max<std::uint64_t>(size, static_cast<std::uint64_t>(offset) + len);
        }
        // A sparse file's trailing hole, and the archive's permission bits
        // (the creation mode went through the umask).
        if (declared > 0 && static_cast<std::uint64_t>(declared) > size && ::ftruncate(fd.get(), declared) != 0)
            return os_failure(errno);
        if (::fchmod(fd.get(), perm) != 0) return os_failure(errno);
        if (::close(fd.release()) != 0) return os_failure(errno);
        return {};
    }

    struct archive* a_;
    fs::path dest_;
    ArchiveLimits limits_;
    std::string name_;
    std::uint64_t total_ = 0;
};

}  // namespace

std::expected<void, std::string> extract_archive_strict(const fs::path& archive, const fs::path& dest,
                                                        const ArchiveLimits& limits) {
    std::unique_ptr<struct archive, ReaderFree> a(archive_read_new());
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK)
        return std::unexpected(reader_error(a.get()));
    Extraction extraction(a.get(), dest, limits);
    for (;;) {
        struct archive_entry* entry;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(reader_error(a.get()));
        if (auto e = extraction.entry(entry); !e) return e;
    }
}

}  // namespace qv
