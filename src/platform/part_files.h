#pragma once
// Part files and staging folders: what a download, an install or a transcode
// writes before it renames the finished result into place. A process killed
// half-way leaves them behind; the next user of the folder removes them.
//
// Who still works on such an entry is shown by an flock(2) held on it for as
// long as the work runs. The kernel drops the lock when its owner ends,
// however it ends (SIGKILL and power loss included), so a lock that can be
// taken means nobody works on the entry any more. The process id in a name
// proves nothing: ids are reused, and another process (a second instance,
// the command-line tool) may share the folder. An entry exists a moment
// before its lock is taken, so one changed within kPartGrace is left alone
// too; a killed run's entry stops changing, so it goes at the first sweep
// after that.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace qv {

inline constexpr std::chrono::seconds kPartGrace{60};

// The lock of one part file or staging folder, held while the object lives.
class PartLock {
public:
    PartLock() = default;
    // Locks the file or folder open as `fd`. The lock is held on a duplicate,
    // so the caller may close `fd` whenever it likes.
    static PartLock adopt(int fd);
    // Opens `path` (a file or a folder, never through a link) and locks it.
    static PartLock hold(const std::filesystem::path& path);

    explicit operator bool() const { return static_cast<bool>(fd_); }
    void release() { fd_.reset(); }

private:
    UniqueFd fd_;
};

// Whether `name` is "<base><marker><digits>-<digits>", followed by
// ".<extension>" when `extension` is set; the base is not empty.
bool is_numbered_temp_name(std::string_view name, std::string_view marker, bool extension);

// The names of download part files: "<name>.part-<digits>-<digits>".
bool is_part_file_name(std::string_view name);

// Removes the entries of `folder` whose names `is_part` accepts, that have not
// changed within `grace` and that no live process holds locked; a folder goes
// with its contents, a link is never followed. Returns the names removed.
// Never fails: an entry that cannot be removed stays.
std::vector<std::string> remove_stale_parts(const std::filesystem::path& folder,
                                            const std::function<bool(std::string_view name)>& is_part,
                                            std::chrono::seconds grace = kPartGrace);

}  // namespace qv
