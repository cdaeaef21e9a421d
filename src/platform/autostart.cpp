/*
 * Switches start at login on and off by writing or deleting one desktop entry. Both set_autostart
 * and refresh_autostart first ask entry_owner who holds the path, then hand over to write_entry or
 * remove_entry; they differ in that only set_autostart fills an empty path. No state is kept in
 * memory, so each call judges the file as it is then.
 */
#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/desktop_entry.h"
#include "platform/lines.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/store_file.h"

namespace qv {

namespace {

enum class EntryOwner { None, Ours, Users };

// Ours only when it is a plain file holding the marker line; a link or
// anything else is the user's.
std::expected<EntryOwner, std::string> entry_owner(const fs::path& entry) {
    struct stat st{};
    // lstat looks at a link itself, so even a dangling one counts as the user's and not as an
    // absent entry.
    if (::lstat(entry.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return EntryOwner::None;
        return std::unexpected(os_error_text(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        // A folder in the entry's place is an error, since it can be neither read nor replaced as
        // a file.
        if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
        return EntryOwner::Users;
    }
    auto text = read_file(entry);
    if (!text) return std::unexpected(text.error());
    return find_line(*text, [](std::string_view l) { return l == kAutostartMarker; }) ? EntryOwner::Ours
                                                                                     : EntryOwner::Users;
}

std::expected<void, std::string> write_entry(const fs::path& entry) {
    // The program is looked up before anything is created, so a failure here leaves the disk
    // untouched.
    auto exe = window_program();
    if (!exe) return std::unexpected(exe.error());
    if (auto r = create_dirs(entry.parent_path()); !r) return r;
    const std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quorvane\n"
        "Exec=" + desktop_exec_arg(exe->native()) + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n" +
        std::string(kAutostartMarker) + "\n";
    return write_file_atomic(entry, text);
}

std::expected<void, std::string> remove_entry(const fs::path& entry) {
    // An entry that vanished since entry_owner looked is already the wanted result.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
    return {};
}

}  // namespace

fs::path autostart_entry_path() { return paths::config_home() / "autostart" / "quorvane.desktop"; }

std::expected<void, std::string> set_autostart(bool enable) {
    const fs::path entry = autostart_entry_path();
    auto owner = entry_owner(entry);
    if (!owner) return std::unexpected(owner.error());
    if (*owner == EntryOwner::Users) return {};
    if (!enable) return *owner == EntryOwner::Ours ? remove_entry(entry) : std::expected<void, std::string>{};
    return write_entry(entry);
}

std::expected<void, std::string> refresh_autostart(bool enabled) {
    const fs::path entry = autostart_entry_path();
    auto owner = entry_owner(entry);
    if (!owner) return std::unexpected(owner.error());
    if (*owner != EntryOwner::Ours) return {};
    return enabled ? write_entry(entry) : remove_entry(entry);
}

bool autostart_enabled() {
    // Ownership plays no part here; a missing or unreadable entry counts as off.
    auto text = read_file(autostart_entry_path());
    if (!text) return false;
    return !find_line(*text, [](std::string_view l) { return l == "Hidden=true" || l == "X-GNOME-Autostart-enabled=false"; });
}

}  // namespace qv
