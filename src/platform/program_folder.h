#pragma once
// Code the program takes from its own folder: the video module and an ffmpeg
// or ffprobe placed beside the program. Only that folder is looked in, and a
// file there is used only when the folder and the file belong to this user
// or to root, no one else may write to either, and the name is no symbolic
// link. The folder and the file are opened once and checked on those
// descriptors, and the file is then used through its descriptor (loaded as
// /proc/self/fd/N, run with fexecve), so a file swapped in after the check is
// never the one that runs.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace qv {

struct ProgramFolderFile {
    UniqueFd fd;                 // read-only, close-on-exec
    std::filesystem::path path;  // where it was found, for messages
};

struct ProgramFolderRefusal {
    bool missing = false;  // nothing of that name lies beside the program
    // "<path> not found", "<path> belongs to another user", "<path> is
    // writable by others", "<path> is not a regular file" or the system's
    // words (a symbolic link: "<path>: Too many levels of symbolic links").
    std::string text;
};

// The regular file `name` in the program's own folder, opened and checked.
std::expected<ProgramFolderFile, ProgramFolderRefusal> open_in_program_folder(std::string_view name);

}  // namespace qv
