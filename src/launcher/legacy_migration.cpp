/*
 * Carries options, server lists and worlds from the old "minecraft" folder in the app data into
 * the active game folder. Single files are copied when missing or older at the target, while
 * worlds are copied only when nothing has their name. A marker file ends the work for good; until
 * it is written, each launch goes through everything again, so repeating the steps must do no
 * harm. Problems are not reported to the caller.
 */
#include "launcher/legacy_migration.h"

#include <string_view>
#include <vector>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/store_file.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCarriedFiles[] = {"options.txt",         "optionsof.txt",  "optionsfabric.txt",
                                         "servers.dat",         "servers.allowed.dat", "keybinds.txt",
                                         "usercache.json",      "command_history.txt"};

// Looks at the entry itself and not at what a link points to, so a link to a file is not regular
// here. is_dir treats links to folders the same way.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular && !ec;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory && !ec;
}

// A world is copied into a hidden folder beside its target and renamed into
// place once whole, so the game never sees a half-copied world and a copy
// that stopped (an error, a crash, a power cut) leaves no world behind that
// would make later runs pass it over.
constexpr std::string_view kCopyingSuffix = ".migrating";

fs::path copying_folder_for(const fs::path& target) {
    // "World1" becomes ".World1.migrating". Being in the same parent folder keeps the final rename
    // within one folder instead of turning it into a second copy.
    return target.parent_path() / ("." + target.filename().native() + std::string(kCopyingSuffix));
}

bool is_copying_folder(const fs::path& p) {
    const std::string name = p.filename().native();
    // At least one character must stand between the dot and the suffix: ".a.migrating" matches,
    // while ".migrating" does not.
    return name.size() > 1 + kCopyingSuffix.size() && name.front() == '.' && name.ends_with(kCopyingSuffix);
}

// Removes the copying folders an earlier run left behind.
void remove_stale_copies(const fs::path& saves) {
    std::error_code ec;
    // Collected first and removed after the walk, so the iterator does not run over a folder that
    // is changing.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(saves, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (is_copying_folder(it->path()) && is_dir(it->path())) stale.push_back(it->path());
    for (const auto& p : stale) fs::remove_all(p, ec);
}

std::expected<void, std::string> copy_world(const fs::path& from, const fs::path& target) {
    const fs::path copying = copying_folder_for(target);
    std::error_code ec;
    // copy_dir_recursive merges into an existing folder, so leftovers would end up in the finished
    // world.
    fs::remove_all(copying, ec);
    auto copied = copy_dir_recursive(from, copying);
    if (copied) {
        fs::rename(copying, target, ec);
        if (!ec) return {};
        copied = std::unexpected(os_error_text(ec));
    }
    fs::remove_all(copying, ec);
    return copied;
}

}  // namespace

// Copies folders and regular files, overwriting files of the same name; links and special files
// are passed over. It stops at the first error and leaves what was copied so far, so cleaning up
// is the caller's part.
std::expected<void, std::string> copy_dir_recursive(const fs::path& from, const fs::path& to) {
    if (auto r = create_dirs(to); !r) return r;
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(os_error_text(ec));
        const fs::path target = to / it->path().filename();
        auto type = it->symlink_status(ec).type();
        if (ec) return std::unexpected(os_error_text(ec));
        if (type == fs::file_type::directory) {
            if (auto r = copy_dir_recursive(it->path(), target); !r) return r;
        } else if (type == fs::file_type::regular) {
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
            if (ec) return std::unexpected(os_error_text(ec));
        }
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop; without
    // this test a listing cut short would pass as a complete copy.
    if (ec) return std::unexpected(os_error_text(ec));
    return {};
}

void migrate_legacy_isolated_instance(const fs::path& game_dir) {
    const fs::path app = paths::app_data_dir();
    const fs::path old_dir = app / "minecraft";
    const fs::path marker = app / ".migrated-isolated-minecraft";
    if (!is_dir(old_dir) || path_exists(marker)) return;

    for (const char* name : kCarriedFiles) {
        const fs::path source = old_dir / name;
        const fs::path target = game_dir / name;
        if (!is_regular(source)) continue;
        std::error_code ec;
        if (!path_exists(target)) {
            (void)create_dirs(target.parent_path());
            fs::copy_file(source, target, ec);
            continue;
        }
        auto source_time = fs::last_write_time(source, ec);
        if (ec) continue;
        auto target_time = fs::last_write_time(target, ec);
        if (ec) continue;
        // The newer file wins, and with equal times the target stays. Options changed in the new
        // folder since are therefore not overwritten by older ones.
        if (source_time > target_time) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    }

    // A world that could not be copied is tried again at the next launch:
    // the marker is written only when every world is in place.
    bool worlds_done = true;
    std::error_code ec;
    fs::directory_iterator it(old_dir / "saves", ec);
    // Without an old "saves" folder there are no worlds to carry, worlds_done stays true and the
    // marker is written.
    if (!ec) {
        const fs::path saves = game_dir / "saves";
        (void)create_dirs(saves);
        remove_stale_copies(saves);
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) {
                worlds_done = false;
                break;
            }
            if (!is_dir(it->path()) || is_copying_folder(it->path())) continue;
            const fs::path target = saves / it->path().filename();
            std::error_code tec;
            // Anything already under that name is kept, even a dangling link, and does not hold
            // back the marker.
            if (fs::symlink_status(target, tec).type() != fs::file_type::not_found) continue;
            // One failed world does not stop the others; those already copied are passed over at
            // the next try.
            if (!copy_world(it->path(), target)) worlds_done = false;
        }
    }
    if (worlds_done) (void)write_file_atomic(marker, "ok");
}

}  // namespace qv
