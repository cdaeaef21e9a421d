#include "launcher/legacy_migration.h"

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/store_file.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCarriedFiles[] = {"options.txt",         "optionsof.txt",  "optionsfabric.txt",
                                         "servers.dat",         "servers.allowed.dat", "keybinds.txt",
                                         "usercache.json",      "command_history.txt"};

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular && !ec;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory && !ec;
}

}  // namespace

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
        if (source_time > target_time) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    }

    std::error_code ec;
    fs::directory_iterator it(old_dir / "saves", ec);
    if (!ec) {
        const fs::path saves = game_dir / "saves";
        (void)create_dirs(saves);
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (!is_dir(it->path())) continue;
            const fs::path target = saves / it->path().filename();
            std::error_code tec;
            if (fs::symlink_status(target, tec).type() != fs::file_type::not_found) continue;
            (void)copy_dir_recursive(it->path(), target);
        }
    }
    (void)write_file_atomic(marker, "ok");
}

}  // namespace qv
