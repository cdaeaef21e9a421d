#pragma once
// One running instance per user. The first start listens on a Unix socket in
// a private (0700) folder: $XDG_RUNTIME_DIR/<app id>/instance.sock, or the
// cache home when there is no runtime folder. A later start connects, hands
// over its argument list and working directory, waits for the running
// instance to take them, and then ends.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

// What a start of the program brings along.
struct StartRequest {
    std::vector<std::string> args;  // the full argument list, program path first
    std::string cwd;

    bool operator==(const StartRequest&) const = default;
};

// Runs on the listener thread, once per later start, before that start is
// told that it may end. It should hand the work on quickly (e.g. post it to
// the GUI thread).
using SecondStartHandler = std::function<void(StartRequest)>;

// The running instance's side. Destroying it stops listening and removes the
// socket.
class PrimaryInstance {
public:
    ~PrimaryInstance();
    PrimaryInstance(const PrimaryInstance&) = delete;
    PrimaryInstance& operator=(const PrimaryInstance&) = delete;

    const fs::path& socket_path() const;

    struct Impl;
    explicit PrimaryInstance(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// This start's request was taken by the running instance; the caller ends
// with exit status 0.
struct ForwardedToRunning {};

using InstanceRole = std::variant<std::unique_ptr<PrimaryInstance>, ForwardedToRunning>;

// The private folder of the socket: <runtime dir or cache home>/<app_id>.
fs::path single_instance_dir(const std::string& app_id);

// Becomes the running instance, or forwards `self` to the one that runs. A
// socket left behind by a crashed instance (nobody accepts on it) is
// replaced. Connections from other users are dropped unread.
std::expected<InstanceRole, std::string> acquire_single_instance(const std::string& app_id,
                                                                 const StartRequest& self,
                                                                 SecondStartHandler on_second_start);

}  // namespace qv
