/*
 * Gets native files out of jars and into the folders that the game's JVM arguments point at.
 * native_path_jvm_args derives a NativesLayout from those arguments, and the other steps take it
 * as input, so they must all be given the same one. ensure_natives_dirs creates the folders,
 * extract_natives fills them jar by jar, arrange_natives_layout sorts files that lie in the wrong
 * folder, and natives_present looks for the result. State is kept on disk, apart from a counter
 * for temporary file names.
 */
#include "game/natives.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <archive.h>
#include <archive_entry.h>

#include "platform/os_error.h"
#include "platform/path_component.h"
#include "platform/store_file.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Accepts a plain string, or an object whose "value" is a string or an array of strings. Other
// shapes add nothing and raise no error.
void collect_candidates(const json::Value& entry, std::vector<std::string>& out) {
    if (entry.is_string()) {
        out.push_back(entry.get<std::string>());
        return;
    }
    if (!entry.is_object()) return;
    auto it = entry.find("value");
    if (it == entry.end()) return;
    if (it->is_string()) out.push_back(it->get<std::string>());
    else if (it->is_array())
        for (const auto& v : *it)
            if (v.is_string()) out.push_back(v.get<std::string>());
}

// An archive, closed and freed on every way out.
struct ArchiveReader {
    // Pass the reader by reference: a copy would hold the same pointer, and both destructors would
    // free it.
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
    std::string error() const {
        const char* e = archive_error_string(a);
        return e ? std::string(e) : std::string("unknown archive error");
    }
};

// Writes the current entry's data to a temporary file beside `dest` and renames it at the end, so
// `dest` is never seen half written. Being in the same folder keeps the rename within one file
// system. The process id and the counter keep the temporary names of parallel processes and
// threads apart.
std::expected<void, std::string> write_entry(ArchiveReader& ar, const fs::path& dest) {
    static std::atomic<uint64_t> counter{0};
    fs::path tmp = dest;
    tmp += ".extract-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // O_EXCL makes the open fail if the name already exists, so an existing file is never
    // truncated or reused.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // Callers build the error text before this runs, so close and unlink can't change the errno it
    // was made from.
    auto fail = [&](std::string e) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(e));
    };
    char buf[64 * 1024];
    uint64_t total = 0;
    while (true) {
        la_ssize_t n = archive_read_data(ar.a, buf, sizeof buf);
        if (n < 0) return fail(ar.error());
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        // Counts the unpacked bytes as they arrive, not the size the archive declares, and checks
        // before the block is written. An entry of exactly 256 MiB passes; one byte more fails and
        // removes the temporary file.
        if (total > kMaxNativeEntryBytes)
            return fail("Native library " + dest.filename().string() + " is larger than " +
                        std::to_string(kMaxNativeEntryBytes / (1024 * 1024)) + " MiB");
        const char* p = buf;
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
            // write may take fewer bytes than asked for, so the loop moves on by what was taken.
            // An interrupted call is repeated with the same position.
            ssize_t w = ::write(fd, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    // close can still report a failed write, so it is checked before the rename. `fail` is not
    // used here because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(e));
    }
    // The rename replaces whatever had that name (a link included) without
    // ever writing through it.
    if (::rename(tmp.c_str(), dest.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(e));
    }
    return {};
}

std::expected<void, std::string> move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return {};
    // A rename can't cross file systems; the copy covers that case.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    fs::remove(from, ec);  // a copy that stays behind is harmless
    return {};
}

}  // namespace

bool is_native_file_name(std::string_view name) {
    return ends_with(name, ".dll") || ends_with(name, ".so") || ends_with(name, ".dylib") ||
           ends_with(name, ".jnilib");
}

bool is_lwjgl_native_name(std::string_view name) {
    return (starts_with(name, "lwjgl") || starts_with(name, "liblwjgl")) && is_native_file_name(name);
}

NativesLayout native_path_jvm_args(const VersionDetails& version) {
    NativesLayout layout;
    if (!version.arguments) return layout;
    std::vector<std::string> candidates;
    for (const auto& entry : version.arguments->jvm) collect_candidates(entry, candidates);
    static constexpr std::string_view kLibPath = "-Djava.library.path=";
    static constexpr std::string_view kWorkdirFlags[] = {
        "-Djna.tmpdir=", "-Dorg.lwjgl.system.SharedLibraryExtractPath=", "-Dio.netty.native.workdir="};
    static constexpr std::string_view kNativesDir = "${natives_directory}/";
    for (const auto& c : candidates) {
        std::string_view s = c;
        if (starts_with(s, kLibPath)) {
            // 25 is the 20 characters of the prefix plus the 5 of "/java".
            // "-Djava.library.path=${natives_directory}/java" selects the "java" folder; a path
            // with another ending leaves the subfolder as it was.
            if (s.size() >= 25 && (ends_with(s, "/java") || ends_with(s, "\\java"))) layout.subfolder = "java";
            continue;
        }
        for (auto flag : kWorkdirFlags) {
            // "-Djna.tmpdir=${natives_directory}/jna" yields "jna". A value that stops at the
            // slash yields an empty name, which ensure_natives_dirs skips; one without the slash
            // adds no folder.
            if (starts_with(s, flag) && starts_with(s.substr(flag.size()), kNativesDir)) {
                layout.workdirs.emplace_back(s.substr(flag.size() + kNativesDir.size()));
                break;
            }
        }
    }
    // unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(layout.workdirs.begin(), layout.workdirs.end());
    layout.workdirs.erase(std::unique(layout.workdirs.begin(), layout.workdirs.end()), layout.workdirs.end());
    return layout;
}

fs::path natives_target_dir(const fs::path& natives_dir, const NativesLayout& layout) {
    return layout.flat() ? natives_dir : natives_dir / layout.subfolder;
}

std::expected<void, std::string> ensure_natives_dirs(const fs::path& natives_dir, const NativesLayout& layout) {
    if (!layout.flat())
        if (auto r = check_relative_path(layout.subfolder); !r) return std::unexpected(r.error());
    if (auto r = create_dirs(natives_target_dir(natives_dir, layout)); !r) return r;
    for (const auto& w : layout.workdirs) {
        if (w.empty()) continue;  // the natives folder itself
        // Checked before the folder is created, so a refused path leaves nothing behind. Folders
        // made earlier in the loop stay.
        if (auto r = check_relative_path(w); !r) return std::unexpected(r.error());
        if (auto r = create_dirs(natives_dir / w); !r) return r;
    }
    return {};
}

std::expected<void, std::string> arrange_natives_layout(const fs::path& natives_dir, const NativesLayout& layout) {
    if (layout.flat()) return {};
    const fs::path sub = natives_dir / layout.subfolder;
    const fs::path lwjgl = natives_dir / "lwjgl";
    if (auto r = create_dirs(sub); !r) return r;
    if (auto r = create_dirs(lwjgl); !r) return r;

    // The paths are gathered before anything moves, because moving files during the iteration
    // could make it miss entries or meet them twice.
    std::vector<fs::path> files;
    auto collect = [&](const fs::path& dir) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            // is_regular_file follows links, so links need the second test to be left out.
            if (it->is_regular_file(sec) && !it->is_symlink(sec)) files.push_back(it->path());
        }
    };
    collect(natives_dir);
    if (sub != natives_dir) collect(sub);

    for (const auto& f : files) {
        std::string name = f.filename().string();
        if (!is_native_file_name(name)) continue;
        fs::path dest = is_lwjgl_native_name(name) ? lwjgl / name : sub / name;
        if (dest == f) continue;
        std::error_code ec;
        // symlink_status doesn't follow links, so even a dangling link counts as taken. A status
        // that can't be read also leaves the file where it is.
        if (fs::symlink_status(dest, ec).type() != fs::file_type::not_found) continue;  // never overwrite
        if (auto r = create_dirs(dest.parent_path()); !r) return r;
        if (auto r = move_file(f, dest); !r) return r;
    }
    return {};
}

std::expected<void, std::string> extract_natives(const fs::path& jar, const fs::path& natives_dir,
                                                 const NativesLayout& layout, std::string_view library_name) {
    // With a subfolder layout, "org.lwjgl:lwjgl:3.3.1:natives-linux" goes to "lwjgl". An LWJGL
    // name without ":natives-" goes to the subfolder, from where arrange_natives_layout later
    // moves its lwjgl files.
    fs::path target;
    if (layout.flat())
        target = natives_dir;
    else if (starts_with(library_name, "org.lwjgl:") && library_name.find(":natives-") != std::string_view::npos)
        target = natives_dir / "lwjgl";
    else if (starts_with(library_name, "io.netty:") && library_name.find("native") != std::string_view::npos)
        target = natives_dir / "netty";
    else
        target = natives_dir / layout.subfolder;
    if (auto r = create_dirs(target); !r) return r;

    ArchiveReader ar;
    archive_read_support_format_zip(ar.a);
    if (archive_read_open_filename(ar.a, jar.c_str(), 64 * 1024) != ARCHIVE_OK) return std::unexpected(ar.error());
    while (true) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(ar.a, &entry);
        if (rc == ARCHIVE_EOF) break;
        // A warning still leaves a usable entry. Other codes end the extraction with an error, and
        // files already written stay.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return std::unexpected(ar.error());
        const char* raw = archive_entry_pathname_utf8(entry);
        if (!raw) raw = archive_entry_pathname(entry);
        if (!raw) continue;
        std::string_view name(raw);
        if (name.empty() || name.back() == '/' || starts_with(name, "META-INF/")) continue;
        if (archive_entry_filetype(entry) != AE_IFREG) continue;  // no links, devices or folders
        // "linux/x64/org/lwjgl/liblwjgl.so" becomes "liblwjgl.so". When two entries share a file
        // name, the later one replaces the earlier.
        size_t slash = name.find_last_of("/\\");
        std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
        // Only a plain name inside the target folder: never "..", never a
        // Windows-style path, never anything that leaves the folder.
        if (!check_path_component(file)) continue;
        if (!is_native_file_name(file)) continue;
        if (auto r = write_entry(ar, target / std::string(file)); !r) return r;
    }
    return {};
}

bool dir_has_lwjgl_natives(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A missing or unreadable folder sets `ec`, so the loop doesn't run and the answer is false.
    for (; !ec && it != end; it.increment(ec))
        if (is_lwjgl_native_name(it->path().filename().string())) return true;
    return false;
}

bool natives_present(const fs::path& natives_dir, const NativesLayout& layout, bool lwjgl_natives_on_classpath) {
    if (lwjgl_natives_on_classpath) return true;
    if (layout.flat()) return dir_has_lwjgl_natives(natives_dir);
    // Both folders count, so the answer doesn't depend on whether arrange_natives_layout has
    // already moved the files.
    return dir_has_lwjgl_natives(natives_dir / "lwjgl") || dir_has_lwjgl_natives(natives_dir / layout.subfolder);
}

}  // namespace qv
