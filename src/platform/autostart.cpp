#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>

#include "platform/desktop_entry.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/store_file.h"

namespace qv {

fs::path autostart_entry_path() { return paths::config_home() / "autostart" / "quorvane.desktop"; }

std::expected<void, std::string> set_autostart(bool enable) {
    const fs::path entry = autostart_entry_path();
    if (!enable) {
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
        return {};
    }
    auto exe = current_exe();
    if (!exe) return std::unexpected(exe.error());
    if (auto r = create_dirs(entry.parent_path()); !r) return r;
    const std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quorvane\n"
        "Exec=" + desktop_exec_arg(exe->native()) + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return write_file_atomic(entry, text);
}

bool autostart_enabled() {
    auto text = read_file(autostart_entry_path());
    if (!text) return false;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + pos, end - pos);
        pos = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

}  // namespace qv
