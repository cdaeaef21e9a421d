#pragma once
// For tests of what a program takes from its own folder: a copy of a test
// program alone in a fresh folder, run as the test runs or as another account.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace qv::test {

// Copies `program` into `top`/bin, both folders created and open to every
// account (0755), the copy 0755; the copy's path. Throws on failure.
inline std::filesystem::path copy_into_fresh_folder(const std::filesystem::path& top,
                                                    const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    const fs::path bin = top / "bin";
    fs::create_directories(bin);
    constexpr auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(top, open);
    fs::permissions(bin, open);
    const fs::path copy = bin / program.filename();
    fs::copy_file(program, copy);
    fs::permissions(copy, open);
    return copy;
}

// Runs `program` with `args`, as the account `uid` when one is given (through
// setpriv, its groups cleared), else as the test runs.
inline std::expected<ProcessOutput, std::string> run_as_account(const std::filesystem::path& program,
                                                                std::vector<std::string> args,
                                                                std::optional<uid_t> uid, const ProcessOptions& options) {
    if (!uid) return run_process(program.string(), args, options);
    const std::string id = std::to_string(*uid);
    args.insert(args.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups", program.string()});
    return run_process("setpriv", args, options);
}

}  // namespace qv::test
