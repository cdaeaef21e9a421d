#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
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

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// Links followed while resolving one path before it counts as a loop (the
// system's own limit).
constexpr int kMaxLinkHops = 40;

class Extraction {
public:
    Extraction(struct archive* a, fs::path dest, const ArchiveOptions& options)
        : a_(a), dest_(std::move(dest)), options_(options) {}

    std::expected<void, std::string> entry(struct archive_entry* e) {
        const char* raw = archive_entry_pathname(e);
        name_ = raw ? raw : "";
        auto parts = entry_components(name_);
        if (!parts) return skip_or_refuse("leaves the target folder");
        if (options_.strip_top && !parts->empty()) parts->erase(parts->begin());
        if (parts->empty()) return {};  // the archive's own root folder
        const char* hard = archive_entry_hardlink(e);
        const char* soft = archive_entry_symlink(e);
        const auto type = archive_entry_filetype(e);
        if (options_.skip_unsafe && (hard || soft || (type != AE_IFDIR && type != AE_IFREG))) return {};
        auto parent = make_parent(*parts);
        if (!parent) return std::unexpected(parent.error());
        const fs::path target = *parent / parts->back();

        if (hard) return hard_link(*parts, target, hard);
        if (soft) return symbolic_link(*parts, target, soft);
        const mode_t perm = extracted_mode(archive_entry_perm(e));
        switch (type) {
            case AE_IFDIR: return make_dir(*parts, perm | 0700);
            case AE_IFREG: return write_file(*parts, target, perm, archive_entry_size(e));
            default: return refuse("is a device, fifo or socket");
        }
    }

    // Every symbolic link against the layout as it finally stands: a later
    // entry may be the link or folder that an earlier link goes through.
    std::expected<void, std::string> check_links() {
        for (const auto& [path, node] : nodes_) {
            if (node.kind != Kind::Link) continue;
            auto at = entry_components(path).value_or(std::vector<std::string>{});
            at.pop_back();
            if (!resolve(std::move(at), node.target, true)) {
                name_ = node.entry;
                return refuse("is a symbolic link out of the target folder");
            }
        }
        return {};
    }

private:
    enum class Kind { Dir, File, Link };
    struct Node {
        Kind kind;
        std::string target;  // of a link
        std::string entry;   // the archive's name for it, for errors
    };

    std::expected<void, std::string> refuse(std::string_view why) const {
        return std::unexpected("The archive entry \"" + utf8_lossy(name_) + "\" " + std::string(why) + ".");
    }
    std::expected<void, std::string> skip_or_refuse(std::string_view why) const {
        if (options_.skip_unsafe) return {};
        return refuse(why);
    }
    std::expected<void, std::string> os_failure(int err) const {
        return std::unexpected("The archive entry \"" + utf8_lossy(name_) + "\" could not be written: " +
                               os_error_text(err));
    }

    void record(const std::vector<std::string>& parts, Kind kind, std::string target = {}) {
        nodes_.insert_or_assign(joined(parts), Node{kind, std::move(target), name_});
    }

    // `path` followed from the folder `at` (components below `dest`) as the
    // system follows it through the archive's links, to the components it
    // names; none when it climbs above `dest`, is absolute, loops, or climbs
    // out of a name the archive does not hold (what that name will be is
    // unknown, so where ".." lands is too). With `follow_last`, a link in the
    // last place is followed as well.
    std::optional<std::vector<std::string>> resolve(std::vector<std::string> at, std::string_view path,
                                                    bool follow_last) const {
        std::vector<std::string> todo;  // components still to walk, the next one last
        auto push_path = [&](std::string_view text) {
            std::vector<std::string> parts;
            for (size_t from = 0; from <= text.size();) {
                const size_t slash = std::min(text.find('/', from), text.size());
                parts.emplace_back(text.substr(from, slash - from));
                from = slash + 1;
            }
            todo.insert(todo.end(), parts.rbegin(), parts.rend());
        };
        if (path.empty() || path.starts_with('/')) return std::nullopt;
        push_path(path);
        size_t known = at.size();  // how many of `at` the archive holds
        int hops = 0;
        while (!todo.empty()) {
            std::string part = std::move(todo.back());
            todo.pop_back();
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (at.empty() || known < at.size()) return std::nullopt;
                at.pop_back();
                known = at.size();
                continue;
            }
            at.push_back(std::move(part));
            const auto it = nodes_.find(joined(at));
            if (it == nodes_.end()) continue;
            if (known == at.size() - 1) known = at.size();
            if (it->second.kind != Kind::Link) continue;
            const bool last = std::ranges::all_of(todo, [](const auto& p) { return p.empty() || p == "."; });
            if (last && !follow_last) continue;
            if (++hops > kMaxLinkHops || it->second.target.starts_with('/')) return std::nullopt;
            at.pop_back();
            known = std::min(known, at.size());
            push_path(it->second.target);
        }
        return at;
    }

    std::expected<void, std::string> symbolic_link(const std::vector<std::string>& parts, const fs::path& target,
                                                   const std::string& to) {
        if (to.empty() || to.starts_with('/')) return refuse("is a symbolic link out of the target folder");
        if (::symlink(to.c_str(), target.c_str()) != 0)
            return errno == EEXIST ? refuse("is given twice") : os_failure(errno);
        record(parts, Kind::Link, to);
        return {};
    }

    // A hard link names the file its target resolves to (through any links
    // on the way, which must stay inside); to a symbolic link, it is that link
    // again at this place, judged there with the others.
    std::expected<void, std::string> hard_link(const std::vector<std::string>& parts, const fs::path& target,
                                               std::string_view to) {
        auto from = entry_components(to);
        if (from && options_.strip_top && !from->empty()) from->erase(from->begin());
        if (!from || from->empty()) return refuse("is a hard link out of the target folder");
        auto resolved = resolve({}, joined(*from), false);
        if (!resolved || resolved->empty()) return refuse("is a hard link out of the target folder");
        const auto it = nodes_.find(joined(*resolved));
        if (it == nodes_.end() || it->second.kind == Kind::Dir) return refuse("is a hard link to no earlier file");
        if (it->second.kind == Kind::Link) return symbolic_link(parts, target, std::string(it->second.target));
        fs::path source = dest_;
        for (const auto& p : *resolved) source /= p;
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 0) != 0)
            return errno == EEXIST ? refuse("is given twice") : os_failure(errno);
        record(parts, Kind::File);
        return {};
    }

    // A folder that exists (made here when missing) and is no link.
    std::expected<void, std::string> make_dir(const std::vector<std::string>& parts, mode_t mode) {
        fs::path dir = dest_;
        for (const auto& p : parts) dir /= p;
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) return refuse("lies behind a link");
            if (!S_ISDIR(st.st_mode)) return refuse("is given twice");
            return {};
        }
        if (::mkdir(dir.c_str(), mode) != 0) return os_failure(errno);
        record(parts, Kind::Dir);
        return {};
    }

    std::expected<fs::path, std::string> make_parent(const std::vector<std::string>& parts) {
        std::vector<std::string> dir;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            dir.push_back(parts[i]);
            if (auto r = make_dir(dir, 0755); !r) return std::unexpected(r.error());
        }
        fs::path path = dest_;
        for (const auto& p : dir) path /= p;
        return path;
    }

    std::expected<void, std::string> write_file(const std::vector<std::string>& parts, const fs::path& target,
                                                mode_t perm, la_int64_t declared) {
        const ArchiveLimits& limits = options_.limits;
        if (declared > 0 && static_cast<std::uint64_t>(declared) > limits.max_entry_bytes)
            return refuse("is larger than " + std::to_string(limits.max_entry_bytes) + " bytes");
        // Without links in the tree a later copy of a file may replace it.
        if (options_.skip_unsafe && ::unlink(target.c_str()) != 0 && errno != ENOENT) return os_failure(errno);
        UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return errno == EEXIST ? refuse("is given twice") : os_failure(errno);
        record(parts, Kind::File);
        std::uint64_t size = 0;
        for (;;) {
            const void* buf;
            size_t len;
            la_int64_t offset;
            const int r = archive_read_data_block(a_, &buf, &len, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(reader_error(a_));
            if (offset < 0 || static_cast<std::uint64_t>(offset) + len > limits.max_entry_bytes)
                return refuse("is larger than " + std::to_string(limits.max_entry_bytes) + " bytes");
            total_ += len;
            if (total_ > limits.max_total_bytes)
                return std::unexpected("The archive unpacks to more than " + std::to_string(limits.max_total_bytes) +
                                       " bytes.");
            if (::pwrite(fd.get(), buf, len, offset) != static_cast<ssize_t>(len)) return os_failure(errno);
            size = std::max<std::uint64_t>(size, static_cast<std::uint64_t>(offset) + len);
        }
        // A sparse file's trailing hole, and the permission bits (the
        // creation mode went through the umask).
        if (declared > 0 && static_cast<std::uint64_t>(declared) > size && ::ftruncate(fd.get(), declared) != 0)
            return os_failure(errno);
        if (::fchmod(fd.get(), perm) != 0) return os_failure(errno);
        if (::close(fd.release()) != 0) return os_failure(errno);
        return {};
    }

    struct archive* a_;
    fs::path dest_;
    ArchiveOptions options_;
    std::string name_;
    std::uint64_t total_ = 0;
    std::map<std::string, Node> nodes_;  // what was unpacked, by its path below dest_
};

}  // namespace

std::expected<void, std::string> extract_archive_strict(const fs::path& archive, const fs::path& dest,
                                                        const ArchiveOptions& options) {
    std::unique_ptr<struct archive, ReaderFree> a(archive_read_new());
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK) {
        // A missing or unreadable file reads as the system's error.
        const int err = archive_errno(a.get());
        struct stat st {};
        if (err > 0 && ::stat(archive.c_str(), &st) != 0) return std::unexpected(os_error_text(err));
        return std::unexpected(reader_error(a.get()));
    }
    Extraction extraction(a.get(), dest, options);
    for (std::uint64_t entries = 0;; ++entries) {
        struct archive_entry* entry;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return extraction.check_links();
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(reader_error(a.get()));
        if (entries == options.limits.max_entries)
            return std::unexpected("The archive holds more than " + std::to_string(options.limits.max_entries) +
                                   " entries.");
        if (auto e = extraction.entry(entry); !e) return e;
    }
}

}  // namespace qv
