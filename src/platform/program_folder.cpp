#include "platform/program_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/os_error.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Whether a folder or file may hold code this process runs: it belongs to
// this user or to root and no one else may write to it. The reason when not.
std::optional<std::string> unsafe_owner_or_mode(const struct stat& st, const std::string& what) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return what + " belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return what + " is writable by others";
    return std::nullopt;
}

}  // namespace

std::expected<ProgramFolderFile, ProgramFolderRefusal> open_in_program_folder(std::string_view name) {
    auto refuse = [](std::string text, bool missing = false) {
        return std::unexpected(ProgramFolderRefusal{missing, std::move(text)});
    };
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return refuse("the program's own folder is unknown");
    const fs::path dir_path = exe.parent_path();
    const UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0) return refuse(dir_path.string() + ": " + os_error_text(errno));
    if (auto why = unsafe_owner_or_mode(st, dir_path.string())) return refuse(*why);
    const std::string file_name(name);
    fs::path path = dir_path / file_name;
    // Without blocking: opening a FIFO (or a device) for reading would wait
    // for a writer for ever. What is not a regular file is refused below.
    UniqueFd file(::openat(dir.get(), file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file) {
        if (errno == ENOENT) return refuse(path.string() + " not found", true);
        return refuse(path.string() + ": " + os_error_text(errno));
    }
    if (::fstat(file.get(), &st) != 0) return refuse(path.string() + ": " + os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return refuse(path.string() + " is not a regular file");
    if (::fcntl(file.get(), F_SETFL, O_RDONLY) != 0) return refuse(path.string() + ": " + os_error_text(errno));
    if (auto why = unsafe_owner_or_mode(st, path.string())) return refuse(*why);
    return ProgramFolderFile{std::move(file), std::move(path)};
}

}  // namespace qv
