/*
 * Makes an install folder match a resolved list of files, or reports how it differs. An
 * installation first has the folder accepted by prepare_install_folder, then prunes jars and stale
 * part files, and last walks the list, downloading what is not current. From then on it works with
 * the canonical path it was given back, not with the path requested. A single file's failure is
 * recorded and the walk goes on; verification uses the same currency test but only reads.
 */
#include "mods/mod_install.h"

#include <sys/stat.h>

#include <set>
#include <system_error>

#include "port/shell.h"
#include "game/launch_log.h"
#include "mods/local_mods.h"
#include "mods/mods_store.h"
#include "net/download.h"
#include "platform/digest.h"
#include "platform/part_files.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "records/json.h"
#include "settings/instances.h"

namespace qv {

namespace {

using Fail = std::unexpected<std::string>;

// A regular entry whose metadata reports more than zero bytes.
bool is_present(const fs::path& p) {
    // stat() follows links, so a link counts by what it points to; a dangling one is not present.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_size > 0;
}

bool is_current(const fs::path& p, const ModFileSpec& spec) {
    // With a SHA-1 the digest alone decides; without one, a non-empty file of that name is enough.
    if (spec.sha1) return file_sha1_matches(p, *spec.sha1);
    return is_present(p);
}

// Whether `path` lies below `root`, not at it (both canonical).
bool strictly_inside(const fs::path& path, const fs::path& root) {
    const fs::path rel = path.lexically_relative(root);
    // Below root "/g/quorvane-mods", the path "/g/quorvane-mods/p" gives "p" and passes. The root
    // itself gives "." and "/g/quorvane-mods-x" gives "../quorvane-mods-x", so both are refused.
    // Whole components are compared, not text prefixes.
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

std::vector<fs::path> install_roots() {
    std::vector<fs::path> dirs{active_game_dir()};
    for (const auto& inst : load_instances().instances) dirs.emplace_back(inst.path);
    std::vector<fs::path> roots;
    for (const auto& dir : dirs) {
        // An empty or relative directory would be resolved against the working directory, so it
        // cannot provide a root.
        if (dir.empty() || !dir.is_absolute()) continue;
        std::error_code ec;
        // The weak form also works when the root does not exist yet: it resolves the existing part
        // and keeps the rest.
        fs::path root = fs::weakly_canonical(dir / std::string(kInstallFolderRoot), ec);
        if (!ec) roots.push_back(std::move(root));
    }
    return roots;
}

bool inside_a_root(const fs::path& canonical, const std::vector<fs::path>& roots) {
    for (const auto& root : roots)
        if (strictly_inside(canonical, root)) return true;
    return false;
}

// The expected digest of a spec, if any: SHA-1 first, else SHA-512. Upper-
// case digits name the same digest.
std::optional<ExpectedHash> expected_hash(const ModFileSpec& spec) {
    if (spec.sha1) return ExpectedHash{HashKind::Sha1, lower_for_compare(*spec.sha1)};
    if (spec.sha512) return ExpectedHash{HashKind::Sha512, lower_for_compare(*spec.sha512)};
    return std::nullopt;
}

// Deletes the jars of `folder` that are neither listed nor kept.
std::vector<std::string> prune(const fs::path& folder, const std::set<std::string>& listed,
                               const std::set<std::string>& kept, bool preserve_kevoui) {
    // Whether the wanted set brings its own kevoui jar. If it names "kevoui-2.jar", an old
    // "kevoui-1.jar" is pruned even with `preserve_kevoui`, so the two do not end up side by side;
    // if it names none, the old one is preserved.
    bool names_kevoui = false;
    for (const auto* names : {&listed, &kept})
        for (const auto& n : *names) names_kevoui = names_kevoui || is_kevoui_jar_name(n);

    std::vector<std::string> removed;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // A folder that cannot be listed prunes nothing, and the installation goes on.
    if (ec) return removed;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = utf8_lossy(it->path().filename().native());
        if (name.size() < 4 || !name.ends_with(".jar")) continue;
        if (listed.contains(name) || kept.contains(name)) continue;
        if (preserve_kevoui && is_kevoui_jar_name(name) && !names_kevoui) continue;
        std::error_code rm;
        // remove() of a non-empty folder fails; an empty one named like a jar
        // is not a file either.
        if (it->is_directory(rm)) continue;
        // remove() answers false without an error when the file is already gone, so only jars
        // really deleted here are reported.
        if (fs::remove(it->path(), rm) && !rm) removed.push_back(name);
    }
    return removed;
}

}  // namespace

bool is_kevoui_jar_name(std::string_view name) {
    const std::string lower = lower_for_compare(name);
    return lower.starts_with("kevoui") && lower.ends_with(".jar");
}

std::expected<fs::path, std::string> prepare_install_folder(const fs::path& folder) {
    const std::string refused = "The mods folder must lie inside the \"quorvane-mods\" folder of a game directory: " +
                                utf8_lossy(folder.native());
    // A relative path would depend on the working directory.
    if (!folder.is_absolute()) return Fail(refused);
    const auto roots = install_roots();
    std::error_code ec;
    // Dots are folded first and links resolved next, so the check sees where the path really
    // leads: "/g/quorvane-mods/../x" becomes "/g/x" and is refused.
    fs::path canonical = fs::weakly_canonical(folder.lexically_normal(), ec);
    // Must come before create_dirs, or a refused folder would already have been created.
    if (ec || !inside_a_root(canonical, roots)) return Fail(refused);
    if (auto r = create_dirs(canonical); !r) return Fail(r.error());
    // Again on the real folder: a link made meanwhile must not lead out.
    canonical = fs::canonical(canonical, ec);
    if (ec || !inside_a_root(canonical, roots)) return Fail(refused);
    return canonical;
}

void emit_mods_progress(Shell& shell, std::string_view message, float progress) {
    shell.emit("mods:progress", launch_progress_json(message, progress));
}

void emit_mods_log(Shell& shell, const std::string& line) { shell.emit("mods:log", json::to_compact(line)); }

// Pruning comes before the downloads, and `removed`, `cached`, `installed` and `failed` together
// tell what happened to each name. The call succeeds even when files failed, so callers must look
// at `failed`.
std::expected<ModInstallResult, std::string> install_mod_files(Shell& shell, const fs::path& requested,
                                                               const std::vector<ModFileSpec>& files,
                                                               const std::vector<std::string>& keep,
                                                               bool preserve_kevoui) {
    auto folder = prepare_install_folder(requested);
    if (!folder) return Fail(folder.error());

    std::set<std::string> listed, kept(keep.begin(), keep.end());
    for (const auto& f : files) listed.insert(f.filename);

    ModInstallResult result;
    auto fail = [&](const std::string& file, const std::string& why) {
        emit_mods_log(shell, "[ERROR] " + file + ": " + why);
        result.failed.push_back(file);
        // `errors` is created by the first failure.
        if (!result.errors) result.errors.emplace();
        result.errors->emplace(file, why);
    };
    result.removed = prune(*folder, listed, kept, preserve_kevoui);
    // Part files of downloads that were killed half-way; not reported as
    // removed mods, as they never were any.
    (void)remove_stale_parts(*folder, is_part_file_name);

    const size_t total = files.empty() ? 1 : files.size();
    for (size_t i = 0; i < files.size(); ++i) {
        const ModFileSpec& spec = files[i];
        // The name is joined to the folder below, so one with a path in it is refused here, for
        // this entry alone.
        if (!is_plain_file_name(spec.filename)) {
            fail(spec.filename, "not a plain file name");
            continue;
        }
        const fs::path target = *folder / spec.filename;
        if (is_current(target, spec)) {
            result.cached.push_back(spec.filename);
            continue;
        }
        // Progress counts the entries before this one, cached ones included: the third of four
        // reports 2/4 = 0.5. Cached files send no event of their own.
        emit_mods_progress(shell, "Downloading " + spec.filename,
                           static_cast<float>(i) / static_cast<float>(total));
        auto expected = expected_hash(spec);
        // A failed download leaves an older file of that name in place.
        auto r = expected ? download_checked(spec.url, target, *expected, OldFileOnMismatch::Keep)
                          : download_with_retries(spec.url, target);
        if (r) {
            emit_mods_log(shell, "[OK] " + spec.filename);
            result.installed.push_back(spec.filename);
        } else {
            fail(spec.filename, r.error());
        }
    }
    emit_mods_progress(shell, "Done", 1.0f);
    return result;
}

// `folder` does not go through prepare_install_folder, as nothing is written. Names that are not
// plain are reported as missing without being looked up.
std::vector<std::string> verify_mod_files(const fs::path& folder, const std::vector<ModFileSpec>& files,
                                          const std::vector<std::string>& keep) {
    std::vector<std::string> missing;
    for (const auto& spec : files)
        if (!is_plain_file_name(spec.filename) || !is_current(folder / spec.filename, spec))
            missing.push_back(spec.filename);
    // The set reports a repeated kept name once and puts the names in sorted order; kept files
    // have no digest to compare, so presence is enough.
    for (const auto& name : std::set<std::string>(keep.begin(), keep.end()))
        if (!is_plain_file_name(name) || !is_present(folder / name)) missing.push_back(name);
    return missing;
}

}  // namespace qv
