/*
 * Formats each event as one line, prints it and appends it to the log, rotating first when the
 * file is full. Each public function starts by resolving the folder, which also creates it, and
 * passes a failure there on as an error text. The last-error writer saves its own file first and
 * then goes through the normal append, so it must not hold the log mutex itself.
 */
#include "social/world_invite_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <system_error>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/unicode.h"
#include "social/kevoui_contact.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

constexpr uintmax_t kRotateAt = 2 * 1024 * 1024;

std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

// Keeps an inserted text on one line: carriage returns go, line feeds become " | ".
std::string one_line(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\r') continue;
        if (c == '\n') out += " | ";
        else out += c;
    }
    return out;
}

// The caller holds `log_mutex`. A missing log gives an error from `file_size` and so needs no
// rotation.
void rotate_if_full(const fs::path& log) {
    std::error_code ec;
    auto size = fs::file_size(log, ec);
    if (ec || size < kRotateAt) return;
    fs::path old = log;
    old += ".1";
    // One old log is kept, so the previous ".1" makes way. Errors are ignored: if the rename
    // fails, the line still goes to the current log and the next append tries again.
    fs::remove(old, ec);
    fs::rename(log, old, ec);
}

std::expected<void, std::string> append_line(const fs::path& log, const std::string& line) {
    // Opened afresh for each line, so the first append after a rotation creates the new file
    // instead of following the renamed one.
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected("open world-invite.log: " + os_error_text(errno));
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // `errno` is saved before `close` can overwrite it. A write that returns 0 sets no
            // `errno`, so EIO stands in.
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected("write world-invite.log: " + os_error_text(err));
        }
        // A write may take only part of the line; the loop goes on from there.
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return {};
}

std::string path_text(const fs::path& p) { return p.string(); }

}  // namespace

std::expected<fs::path, std::string> world_invite_log_dir() {
    fs::path dir = paths::app_data_dir() / "logs";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("create log dir: " + os_error_text(ec));
    return dir;
}

std::expected<void, std::string> append_world_invite_log(const std::string& level, const std::string& message,
                                                         const std::optional<std::string>& detail) {
    auto dir = world_invite_log_dir();
    if (!dir) return std::unexpected(dir.error());
    const fs::path log = *dir / "world-invite.log";

    std::string lvl = to_upper(trim(level));
    if (lvl.empty()) lvl = "INFO";
    // Level " warn ", message "a\nb" and detail "c" give "[<ms>] [WARN] a | b | c". Trimming first
    // keeps an outer line break from becoming a stray " | ".
    std::string line = "[" + std::to_string(unix_time_ms()) + "] [" + one_line(lvl) + "] " + one_line(trim(message));
    if (detail && !trim(*detail).empty()) line += " | " + one_line(trim(*detail));
    line += '\n';

    std::lock_guard lock(log_mutex());
    // Printed before the file is touched, so the event shows on the console even when the append
    // fails.
    std::cout << line << std::flush;
    // Checked before the append, so the new line opens the fresh file, and a log may pass the
    // limit by its last line.
    rotate_if_full(log);
    return append_line(log, line);
}

std::expected<std::string, std::string> write_world_invite_last_error(const std::string& stage,
                                                                      const std::string& error,
                                                                      const std::string& state) {
    auto dir = world_invite_log_dir();
    if (!dir) return std::unexpected(dir.error());
    const fs::path file = *dir / "world-invite-last-error.txt";
    const std::string st(trim(stage)), err(trim(error)), sta(trim(state));
    const std::string text = "KEVO world-invite last error\nat_ms: " + std::to_string(unix_time_ms()) + "\nstage: " + st +
                             "\nerror: " + err + "\n-- state --\n" + sta + "\n";
    // A failure here returns early, without the FAILURE line. The log append that follows is best
    // effort: its result is discarded because the file is already written.
    if (auto w = write_file_atomic(file, text); !w) return std::unexpected("write last-error: " + w.error());
    (void)append_world_invite_log("ERROR", "FAILURE @ " + st, err + "\n" + sta);
    std::cout << "[World Invite Log] last-error written → " << path_text(file) << std::endl;
    return path_text(file);
}

// Creates the folder but not the file, so the returned path may name a log that does not exist
// yet. The same holds for the last-error path below.
std::expected<std::string, std::string> get_world_invite_log_path() {
    auto dir = world_invite_log_dir();
    if (!dir) return std::unexpected(dir.error());
    return path_text(*dir / "world-invite.log");
}

std::expected<std::string, std::string> get_world_invite_last_error_path() {
    auto dir = world_invite_log_dir();
    if (!dir) return std::unexpected(dir.error());
    return path_text(*dir / "world-invite-last-error.txt");
}

}  // namespace qv
