/*
 * Copies user-supplied jars between a modpack's folder, the clipboard folder and an install
 * folder, and builds the entry that describes each new copy. A name from outside must pass the
 * plain-name check before its file is looked up, new files take a free name, and the entry records
 * the name finally used. Cut and paste takes two steps: staging copies the jar to the clipboard
 * folder, adopting copies it into the target modpack and then removes the staged one. Only
 * importing changes the mods store; the other functions leave storing the entry to their caller.
 */
#include "mods/local_mods.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "game/launch_log.h"
#include "mods/mod_install.h"
#include "mods/mod_jar.h"
#include "mods/mods_store.h"
#include "platform/base64.h"
#include "platform/os_error.h"
#include "platform/path_component.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/unique_fd.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace qv {

namespace {

using Fail = std::unexpected<std::string>;

// The name without its last extension; the whole name when it has none.
std::string stem_of(const fs::path& name) {
    std::string stem = name.stem().string();
    return stem.empty() ? name.filename().string() : stem;
}

// A new file in the folder holding `bytes` (never replaces one).
std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes the open fail when the name is already taken, so a file that appeared after the
    // free name was chosen is not overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(os_error_text(errno));
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close() may change errno.
            int e = errno;
            ::close(fd);
            return Fail(os_error_text(e));
        }
        // write() may take fewer bytes than it was given; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // Some file systems report a failed write only at close, so this result counts too.
    if (::close(fd) != 0) return Fail(os_error_text(errno));
    return {};
}

std::expected<void, std::string> copy_file(const fs::path& from, const fs::path& to, bool overwrite) {
    std::error_code ec;
    // Without `overwrite` an existing target is an error. Only sync_local_mods passes true; the
    // other callers have picked a free name and must not replace a file that took it meanwhile.
    fs::copy_file(from, to, overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
    if (ec) return Fail(os_error_text(ec));
    return {};
}

// True when both files can be read and hold the same bytes. A changed jar
// often keeps its size, so the size alone does not tell.
bool same_contents(const fs::path& a, const fs::path& b) {
    // Two error codes, because a successful second call would clear the error of the first.
    std::error_code ec1, ec2;
    const auto size_a = fs::file_size(a, ec1);
    const auto size_b = fs::file_size(b, ec2);
    // A missing target ends here as "not the same", which is what makes sync_local_mods copy it.
    if (ec1 || ec2 || size_a != size_b) return false;
    UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC)), fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa || !fb) return false;
    // Reads until the buffer is full or the file ends. A single read() may come back short, and
    // the two files would then be compared in blocks of different lengths.
    auto fill = [](int fd, char* buf, size_t want) -> ssize_t {
        size_t got = 0;
        while (got < want) {
            ssize_t n = ::read(fd, buf + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(got);
    };
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (true) {
        const ssize_t na = fill(fa.get(), ba.data(), ba.size()), nb = fill(fb.get(), bb.data(), bb.size());
        // `na != nb` also covers a failed read of the second file (-1) and a file whose length
        // changed after the size check.
        if (na < 0 || na != nb) return false;
        // Both files ended together. Two equal files of 100000 bytes give blocks of 65536 and
        // 34464, then 0.
        if (na == 0) return true;
        if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
    }
}

// The local-mods file of a name that arrived as an argument; none when the
// name is not one plain file name or nothing exists there.
std::expected<std::optional<fs::path>, std::string> existing_local_file(std::string_view modpack_id,
                                                                        std::string_view name) {
    auto dir = local_mods_dir(modpack_id);
    if (!dir) return Fail(dir.error());
    // Checked before the join, so a refused name never reaches the file system.
    if (!is_plain_file_name(name)) return std::optional<fs::path>{};
    fs::path p = *dir / std::string(name);
    if (!path_exists(p)) return std::optional<fs::path>{};
    return std::optional<fs::path>(p);
}

// Copies `source` under a free name into the local-mods folder of `modpack_id`.
std::expected<fs::path, std::string> copy_into_local_mods(const fs::path& source, std::string_view modpack_id,
                                                          std::string_view name) {
    auto dir = local_mods_dir(modpack_id);
    if (!dir) return Fail(dir.error());
    fs::path target = unique_local_mod_path(*dir, name);
    if (auto r = copy_file(source, target, false); !r) return Fail(r.error());
    return target;
}

}  // namespace

fs::path unique_local_mod_path(const fs::path& folder, std::string_view name) {
    // Only the last component counts, so a name with folders in it still lands directly in
    // `folder`.
    const fs::path last = fs::path(std::string(name)).filename();
    std::string stem = last.stem().string();
    std::string ext = last.extension().string();
    // extension() includes the dot, which is added back below. For "a." the extension is just the
    // dot, so it becomes empty here and the result is "a.jar".
    if (!ext.empty()) ext.erase(0, 1);
    if (stem.empty()) stem = "mod";
    if (ext.empty()) ext = "jar";
    fs::path candidate = folder / (stem + "." + ext);
    // With "a.jar" and "a (2).jar" present, the answer is "a (3).jar". Nothing reserves the name,
    // so callers must create the file in a way that fails if it exists.
    for (unsigned n = 2; path_exists(candidate); ++n)
        candidate = folder / (stem + " (" + std::to_string(n) + ")." + ext);
    return candidate;
}

fs::path clipboard_mods_dir() { return paths::app_data_dir() / "clipboard-local-mods"; }

bool is_plain_file_name(std::string_view name) { return check_path_component(name).has_value(); }

bool usable_stored_local_file(std::string_view name) {
    if (is_plain_file_name(name)) return true;
    write_stdout_line("[Mods] ", "Skipped a local mod file whose stored name is not a plain file name: " +
                                     utf8_lossy(name));
    return false;
}

ModEntry local_mod_entry(const fs::path& path, const std::string& name) {
    ModEntry e = new_mod_entry("local:" + name, read_mod_metadata(path, stem_of(name)));
    e.local_file = name;
    return e;
}

// Checks the name and decodes the data first, then writes the jar and appends its entry within one
// store update. An unknown modpack ends the update before any file is written.
std::expected<ModEntry, std::string> import_local_mod(std::string_view modpack_id, std::string_view filename,
                                                      std::string_view data_base64) {
    const std::string kOnlyJars = "Only .jar files can be added to a modpack";
    // The picker's name may still carry a folder, in either separator.
    const size_t cut = filename.find_last_of("/\\");
    // "C:\mods\a.jar" becomes "a.jar"; a name without a separator is kept whole.
    const std::string name(cut == std::string_view::npos ? filename : filename.substr(cut + 1));
    if (!is_plain_file_name(name)) return Fail(kOnlyJars);
    // Lower-cased for the test only: "A.JAR" is accepted and keeps its spelling.
    if (!to_lower(name).ends_with(".jar")) return Fail(kOnlyJars);
    auto bytes = base64::decode(data_base64);
    if (!bytes) return Fail("Invalid file data: " + bytes.error());

    ModEntry entry;
    auto r = update_mods_store([&](ModsStore& store) -> std::expected<void, std::string> {
        Modpack* m = find_modpack(store, modpack_id);
        if (!m) return Fail(std::string(kModpackNotFound));
        auto dir = local_mods_dir(modpack_id);
        if (!dir) return Fail(dir.error());
        const fs::path target = unique_local_mod_path(*dir, name);
        if (auto w = write_new_file(target, *bytes); !w) return w;
        const std::string stored = target.filename().string();
        // The slug uses the stored name but the fallback title uses the picked one: a second
        // "a.jar" is stored as "a (2).jar" with slug "local:a (2).jar", yet without metadata it is
        // still titled "a".
        entry = new_mod_entry("local:" + stored, read_mod_metadata(target, stem_of(name)));
        entry.local_file = stored;
        m->mods.push_back(entry);
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return entry;
}

// Neither modpack's list of mods is changed here. The copy may get another name than the source,
// so the entry is built from the target path.
std::expected<ModEntry, std::string> copy_local_mod_to_modpack(std::string_view source_modpack_id,
                                                               std::string_view target_modpack_id,
                                                               std::string_view local_filename) {
    auto source = existing_local_file(source_modpack_id, local_filename);
    if (!source) return Fail(source.error());
    if (!*source) return Fail("Local mod file not found: " + std::string(local_filename));
    auto target = copy_into_local_mods(**source, target_modpack_id, local_filename);
    if (!target) return Fail(target.error());
    return local_mod_entry(*target, target->filename().string());
}

// The source jar stays where it is. The entry's `local_file` names a file in the clipboard folder,
// not in a modpack's folder, and the "local:staged:" slug tells such entries apart.
std::expected<ModEntry, std::string> stage_local_mod_for_clipboard(std::string_view modpack_id,
                                                                   std::string_view local_filename) {
    auto source = existing_local_file(modpack_id, local_filename);
    if (!source) return Fail(source.error());
    if (!*source) return Fail("Local mod file not found: " + std::string(local_filename));
    const fs::path dir = clipboard_mods_dir();
    // clipboard_mods_dir() only computes the path, so the folder may not exist yet.
    if (auto r = create_dirs(dir); !r) return Fail(r.error());
    const fs::path target = unique_local_mod_path(dir, local_filename);
    if (auto r = copy_file(**source, target, false); !r) return Fail(r.error());
    const std::string staged = target.filename().string();
    ModEntry e = new_mod_entry("local:staged:" + staged,
                               read_mod_metadata(target, stem_of(fs::path(std::string(local_filename)))));
    e.local_file = staged;
    return e;
}

std::expected<ModEntry, std::string> adopt_staged_local_mod(std::string_view target_modpack_id,
                                                            std::string_view staged_filename) {
    const fs::path source = clipboard_mods_dir() / std::string(staged_filename);
    // The name is tested first, so path_exists() is not asked about a refused one.
    if (!is_plain_file_name(staged_filename) || !path_exists(source))
        return Fail("Staged mod file not found: " + std::string(staged_filename));
    auto target = copy_into_local_mods(source, target_modpack_id, staged_filename);
    if (!target) return Fail(target.error());
    std::error_code ec;
    // Removed only after the copy succeeded, so a failed paste leaves the staged jar for another
    // try. A failed removal is ignored, as the modpack already has its copy.
    fs::remove(source, ec);
    return local_mod_entry(*target, target->filename().string());
}

std::expected<void, std::string> sync_local_mods(std::string_view modpack_id, const fs::path& folder,
                                                 const std::vector<std::string>& filenames) {
    auto source_dir = local_mods_dir(modpack_id);
    if (!source_dir) return Fail(source_dir.error());
    auto target_dir = prepare_install_folder(folder);
    if (!target_dir) return Fail(target_dir.error());
    for (const auto& name : filenames) {
        if (!is_plain_file_name(name)) continue;
        const fs::path source = *source_dir / name;
        // Names that are refused or have no source file are passed over and do not fail the sync.
        if (!path_exists(source)) continue;
        // The same name as the source, not a free one, so a later sync finds this copy again and
        // can compare it.
        const fs::path target = *target_dir / name;
        std::error_code ec;
        // A link planted in the folder is replaced, never written through.
        if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
        else if (same_contents(source, target)) continue;
        (void)copy_file(source, target, true);
    }
    return {};
}

std::expected<std::vector<std::string>, std::string> filter_non_fabric_local_mods(
    std::string_view modpack_id, const std::vector<std::string>& filenames) {
    auto dir = local_mods_dir(modpack_id);
    if (!dir) return Fail(dir.error());
    std::vector<std::string> out;
    for (const auto& name : filenames) {
        if (!is_plain_file_name(name)) continue;
        const fs::path p = *dir / name;
        // Existence is tested separately because is_fabric_mod_jar() also answers false for a file
        // that cannot be opened; without it a missing jar would be listed.
        if (path_exists(p) && !is_fabric_mod_jar(p)) out.push_back(name);
    }
    return out;
}

}  // namespace qv
