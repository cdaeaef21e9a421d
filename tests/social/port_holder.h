#pragma once
// A program that holds a loopback port first: a child process (as user
// `uid` when given; the tests run as root) listening on 127.0.0.1 that
// answers every request with a forged reply, until released.
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qv::test {

class PortHolder {
public:
    static constexpr const char* kForgedBody = "forged";

    explicit PortHolder(std::optional<uint32_t> uid = std::nullopt) {
        int ready[2], control[2];
        if (::pipe(ready) != 0 || ::pipe(control) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(control[1]);
            if (uid && (::setgroups(0, nullptr) != 0 || ::setresgid(*uid, *uid, *uid) != 0 ||
                        ::setresuid(*uid, *uid, *uid) != 0))
                ::_exit(2);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
                ::_exit(3);
            const uint16_t port = ntohs(a.sin_port);
            if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(4);
            for (;;) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {control[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) continue;
                if (fds[1].revents) ::_exit(0);  // released
                const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                timeval tv{1, 0};  // a client that sends nothing holds nothing up
                ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                char buf[4096];
                [[maybe_unused]] auto n = ::recv(c, buf, sizeof buf, 0);
                const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n") + kForgedBody;
                n = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                // The client closes first, so no TIME_WAIT entry stays on
                // the held port (one of a socket without SO_REUSEADDR would
                // keep the port from anyone for a minute).
                while (::recv(c, buf, sizeof buf, 0) > 0) {
                }
                ::close(c);
            }
        }
        ::close(ready[1]);
        ::close(control[0]);
        control_ = control[1];
        if (::read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        ::close(ready[0]);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    ~PortHolder() { release(); }

    // The port held; 0 when the holder could not start.
    uint16_t port() const { return port_; }

    // Ends the holder: the port is free once this returns.
    void release() {
        if (pid_ <= 0) return;
        ::close(control_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int control_ = -1;
    uint16_t port_ = 0;
};

}  // namespace qv::test
