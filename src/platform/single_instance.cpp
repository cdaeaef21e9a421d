/*
 * Decides whether this start becomes the running instance or hands its arguments to one that
 * already listens. A file lock orders competing starts; under it, a successful connect means
 * forwarding, while a refused or absent socket means binding a new one. The winner then runs a
 * single listener thread that takes one connection at a time: check the peer's user, decode, call
 * the handler, acknowledge. That last byte is what the later start waits for before it reports
 * success. Shutdown goes through an event descriptor that the thread polls beside the socket.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/os_error.h"
#include "platform/path_component.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/unique_fd.h"

namespace qv {

namespace {

// Message of a later start: "QVI1", u32 count, count x (u32 length, bytes),
// u32 length, working directory; integers in host order (same machine).
// The answer is one byte, kAck, once the running instance has taken it.
constexpr char kMagic[4] = {'Q', 'V', 'I', '1'};
constexpr char kAck = 0x06;
constexpr uint32_t kMaxArgs = 4096;
constexpr uint32_t kMaxText = 1u << 20;
// Bounds the sum of the text lengths in one message; the length fields themselves are not counted.
constexpr size_t kMaxMessage = 8u << 20;
constexpr int kPeerTimeoutSeconds = 5;      // a connected peer that stalls is dropped
constexpr int kAckTimeoutSeconds = 30;      // the running instance may be busy for a while

std::string sys(const std::string& what, int err) { return what + ": " + os_error_text(err); }

// The limit holds for each single send or receive, not for the whole message. When it passes, the
// call fails with EAGAIN, which send_all and recv_exact report as failure.
void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A stream socket may take only part of the data, so the rest is sent again from where it stopped.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
// process.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// False also when the peer closes before `size` bytes have come; `into` may then be partly filled.
// A size of 0 succeeds without reading, which is how empty texts pass.
bool recv_exact(int fd, char* into, size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, into, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// One argument "qv" with directory "/a" makes 20 bytes: 4 magic, 4 count, 4 + 2 for the argument,
// 4 + 2 for the directory. decode must read the fields in this same order.
std::string encode(const StartRequest& req) {
    std::string out(kMagic, sizeof kMagic);
    put_u32(out, static_cast<uint32_t>(req.args.size()));
    for (const auto& a : req.args) {
        put_u32(out, static_cast<uint32_t>(a.size()));
        out += a;
    }
    put_u32(out, static_cast<uint32_t>(req.cwd.size()));
    out += req.cwd;
    return out;
}

std::optional<StartRequest> decode(int fd) {
    char magic[sizeof kMagic];
    if (!recv_exact(fd, magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return std::nullopt;
    size_t total = 0;
    auto get_u32 = [&](uint32_t& v) { return recv_exact(fd, reinterpret_cast<char*>(&v), sizeof v); };
    auto get_text = [&](std::string& s) {
        uint32_t len = 0;
        // The length is checked before the string is resized, so a false length cannot force a
        // huge allocation. Eight texts of 1 MiB reach the total exactly and pass; one more byte is
        // refused. The sum cannot overflow, as each addend is at most 1 MiB and the first excess
        // ends decoding.
        if (!get_u32(len) || len > kMaxText || (total += len) > kMaxMessage) return false;
        s.resize(len);
        return recv_exact(fd, s.data(), len);
    };
    StartRequest req;
    uint32_t count = 0;
    if (!get_u32(count) || count > kMaxArgs) return std::nullopt;
    req.args.resize(count);
    for (auto& a : req.args)
        if (!get_text(a)) return std::nullopt;
    if (!get_text(req.cwd)) return std::nullopt;
    return req;
}

// The parents may have any mode, but the last folder is made with mkdir so that it starts as 0700.
// An existing one is accepted only after the checks below: lstat does not follow a symbolic link,
// so a link fails the folder test, and a folder of this user with another mode, such as 0755, is
// set to 0700.
std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
    if (auto r = create_dirs(dir.parent_path()); !r) return std::unexpected(dir.parent_path().string() + ": " + r.error());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(sys(dir.string(), errno));
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(sys(dir.string(), errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(sys(dir.string(), errno));
    return {};
}

std::expected<sockaddr_un, std::string> unix_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    // sun_path holds 108 bytes on Linux and the copy includes the closing zero, so the longest
    // path accepted is 107 bytes.
    if (s.size() >= sizeof addr.sun_path) return std::unexpected(s + ": path too long for a Unix socket");
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

// The kernel supplies these credentials, not the peer's message. Both sides use this: the listener
// before it reads, the later start before it sends its arguments.
bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

std::expected<void, std::string> forward(int fd, const fs::path& sock, const StartRequest& self) {
    if (!peer_is_same_user(fd)) return std::unexpected(sock.string() + " is served by another user");
    set_timeouts(fd, kAckTimeoutSeconds);
    if (!send_all(fd, encode(self))) return std::unexpected(sys("cannot hand over to the running instance", errno));
    char ack = 0;
    if (!recv_exact(fd, &ack, 1) || ack != kAck)
        return std::unexpected(std::string("the running instance did not confirm the hand-over"));
    return {};
}

}  // namespace

struct PrimaryInstance::Impl {
    fs::path socket_path;
    UniqueFd listen_fd;
    // Written once, by the destructor, and never read, so it stays readable and every later poll
    // sees it.
    UniqueFd wake_fd;
    // Device and inode of the socket file as bound, so the destructor can tell it from another
    // file that has since taken the same path.
    dev_t dev = 0;
    ino_t ino = 0;
    SecondStartHandler handler;
    std::thread thread;

    // Takes ownership of `raw` and closes it on every return. A peer that is dropped early gets no
    // acknowledgement, so its forward() fails. While the handler runs no other connection is
    // served, so a slow one uses up the 30 seconds other starts wait.
    void serve_one(int raw) {
        UniqueFd conn(raw);
        if (!peer_is_same_user(conn.get())) return;  // not ours to hear
        set_timeouts(conn.get(), kPeerTimeoutSeconds);
        auto req = decode(conn.get());
        if (!req) return;
        if (handler) {
            try {
                handler(std::move(*req));
            } catch (...) {
                // The later start is still answered; it has nothing to retry.
            }
        }
        send_all(conn.get(), std::string_view(&kAck, 1));
    }

    void listen_loop() {
        for (;;) {
            pollfd fds[2] = {{listen_fd.get(), POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the socket, so a stop request wins over connections still queued.
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            int conn = ::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) {
                serve_one(conn);
            } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of resources: give it a moment instead of spinning.
                pollfd wake{wake_fd.get(), POLLIN, 0};
                ::poll(&wake, 1, 100);
            }
        }
    }
};

PrimaryInstance::PrimaryInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Joins before the members go, since the thread uses them through a plain pointer. A handler call
// in progress is waited for, so the handler must not destroy this object or wait for the thread
// that does.
PrimaryInstance::~PrimaryInstance() {
    if (!impl_) return;
    uint64_t one = 1;
    if (::write(impl_->wake_fd.get(), &one, sizeof one) < 0) {
        // An eventfd write only fails on overflow, which one write cannot reach.
    }
    if (impl_->thread.joinable()) impl_->thread.join();
    // Remove the socket only while it is still the one we made.
    struct stat st{};
    if (::lstat(impl_->socket_path.c_str(), &st) == 0 && st.st_dev == impl_->dev && st.st_ino == impl_->ino)
        ::unlink(impl_->socket_path.c_str());
}

const fs::path& PrimaryInstance::socket_path() const { return impl_->socket_path; }

fs::path single_instance_dir(const std::string& app_id) {
    return paths::runtime_dir().value_or(paths::cache_home()) / app_id;
}

std::expected<InstanceRole, std::string> acquire_single_instance(const std::string& app_id,
                                                                 const StartRequest& self,
                                                                 SecondStartHandler on_second_start) {
    if (auto r = check_path_component(app_id); !r) return std::unexpected(r.error());
    const fs::path dir = single_instance_dir(app_id);
    if (auto r = ensure_private_dir(dir); !r) return std::unexpected(r.error());
    const fs::path sock = dir / "instance.sock";
    auto addr = unix_address(sock);
    if (!addr) return std::unexpected(addr.error());

    // Starts that race each other take turns here, so that two of them can
    // never both find the socket stale and both begin to listen.
    const fs::path lock_path = dir / "instance.lock";
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return std::unexpected(sys(lock_path.string(), errno));
    // The kernel drops the lock when its descriptor is closed, also after a crash, so the lock
    // file can stay in place. The winner holds it until this function returns, by which time its
    // socket is listening.
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return std::unexpected(sys(lock_path.string(), errno));

    UniqueFd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!conn) return std::unexpected(sys("cannot create a socket", errno));
    if (::connect(conn.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
        // Released before forwarding, because the acknowledgement may take up to 30 seconds and
        // other starts need not wait for it.
        lock.reset();
        if (auto r = forward(conn.get(), sock, self); !r) return std::unexpected(r.error());
        return ForwardedToRunning{};
    }
    // Nobody accepts: no socket at all, or one left behind by a crash.
    if (errno != ECONNREFUSED && errno != ENOENT) return std::unexpected(sys(sock.string(), errno));
    if (::unlink(sock.c_str()) != 0 && errno != ENOENT) return std::unexpected(sys(sock.string(), errno));

    auto impl = std::make_unique<PrimaryInstance::Impl>();
    impl->socket_path = sock;
    impl->handler = std::move(on_second_start);
    // The socket whose connect failed is still unconnected and is used again for listening.
    impl->listen_fd = std::move(conn);
    if (::bind(impl->listen_fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
        return std::unexpected(sys(sock.string(), errno));
    struct stat st{};
    // Done before listen: until then connects are refused, so nobody gets in before the mode is
    // set.
    if (::chmod(sock.c_str(), 0600) != 0 || ::lstat(sock.c_str(), &st) != 0) {
        // Saved first, as unlink may overwrite errno. From bind on, each failure removes the
        // socket file itself, because no PrimaryInstance exists yet whose destructor would.
        int e = errno;
        ::unlink(sock.c_str());
        return std::unexpected(sys(sock.string(), e));
    }
    impl->dev = st.st_dev;
    impl->ino = st.st_ino;
    if (::listen(impl->listen_fd.get(), 16) != 0) {
        int e = errno;
        ::unlink(sock.c_str());
        return std::unexpected(sys(sock.string(), e));
    }
    impl->wake_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!impl->wake_fd) {
        int e = errno;
        ::unlink(sock.c_str());
        return std::unexpected(sys("cannot create an event descriptor", e));
    }
    try {
        // The raw pointer stays valid when `impl` moves into the PrimaryInstance, as only the
        // ownership changes hands and not the object's address. Connections made before the thread
        // runs wait in the listen queue.
        impl->thread = std::thread([p = impl.get()] { p->listen_loop(); });
    } catch (const std::system_error& e) {
        ::unlink(sock.c_str());
        return std::unexpected(std::string("cannot start the instance listener: ") + e.what());
    }
    return std::make_unique<PrimaryInstance>(std::move(impl));
}

}  // namespace qv
