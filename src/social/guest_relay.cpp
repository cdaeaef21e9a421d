#include "social/guest_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/socket_owner.h"
#include "social/port_env.h"
#include "social/refusal_log.h"
#include "social/relay_link.h"

namespace qv {

namespace {

constexpr std::string_view kP = "[Guest TCP Proxy]";
constexpr uint16_t kDefaultGuestPort = 25565;
// A game client speaks first (its handshake); one that connects and says
// nothing for this long (a port scan, a stuck program) gives up its place,
// so it cannot keep the player's own game out.
constexpr auto kFirstBytesWithin = std::chrono::seconds(3);
// Clients waiting for their first bytes at once; beyond, the oldest goes.
constexpr size_t kMostWaiting = 8;

// The relay's supervisor: its cancel (an eventfd the accept wait polls, plus
// the current visit's link) and its end.
struct Supervisor {
    uint64_t generation = 0;
    uint16_t port = 0;
    int listen_fd = -1;
    int cancel_fd = -1;
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    bool finished = false;
    std::shared_ptr<relay::Link> visit;
    RefusalLog refusals{std::cerr};  // another user's flood writes a line a second

    void cancel() {
        std::shared_ptr<relay::Link> v;
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            v = visit;
        }
        uint64_t one = 1;
        (void)!::write(cancel_fd, &one, sizeof one);
        if (v) v->cancel();
    }
    bool is_cancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    void finish() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        cv.notify_all();
    }
    void wait_finished() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return finished; });
    }
};

struct GuestRelay {
    std::mutex start_stop;
    std::atomic<uint16_t> port{kDefaultGuestPort};
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> running{false};
    relay::SupervisorSlot<Supervisor> current;
    relay::ReadPause pause;
};

GuestRelay& relay_state() {
    static GuestRelay r;
    return r;
}

void emit_guest_proxy_stopped(Shell& shell, const std::string& reason) {
    shell.emit("guest-proxy-stopped", json::to_compact(ProxyStoppedEvent{reason}));
}

bool transient_accept_error(int err) {
    return err == ECONNABORTED || err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == EPROTO ||
           err == EPERM || err == ENETDOWN || err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET ||
           err == EHOSTUNREACH || err == EOPNOTSUPP || err == ENETUNREACH;
}
bool resource_accept_error(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// Closes a connection that is not served with a reset, so it leaves nothing
// behind in TIME_WAIT.
void refuse(int fd) {
    reset_on_close(fd);
    ::close(fd);
}

std::string peer_text(int fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
}

// Sleeps `ms` unless cancelled first (false then).
bool pause_unless_cancelled(Supervisor& s, int ms) {
    pollfd fd{s.cancel_fd, POLLIN, 0};
    while (::poll(&fd, 1, ms) < 0 && errno == EINTR) {
    }
    return !(fd.revents & POLLIN) && !s.is_cancelled();
}

// One client's visit: reader and writer threads; ends on cancel or the end of
// either; the reader is joined before the visit's end is reported.
void visit(Shell& shell, Supervisor& s, int client) {
    relay::set_no_delay(client, kP);
    std::cout << kP << " Minecraft client connected from " << peer_text(client) << std::endl;

    auto link = std::make_shared<relay::Link>(relay::relay_queue_limits());
    link->set_socket(client);
    {
        std::lock_guard lock(s.mutex);
        s.visit = link;
        if (s.cancelled) link->cancel();
    }
    PageListenerId listener = shell.listen_page_event("tunnel-bytes-to-guest", [link](const std::string& payload) {
        relay::forward_tunnel_bytes(*link, payload, kP, "tunnel-bytes-to-guest");
    });
    std::thread reader([&shell, link, client] {
        relay::read_loop(
            client, kP, "Minecraft client TCP closed (EOF)",
            [&] { return relay_state().pause.wait(*link) && relay::wait_for_page(shell, *link, kP); },
            [&](std::string_view chunk, uint64_t n) {
                if (n < 4 || n % 50 == 0)
                    std::cout << kP << " → tunnel #" << n << " bytes=" << chunk.size() << std::endl;
                shell.emit("guest-bytes-to-tunnel", write_tunnel_bytes_payload_json(chunk));
            });
        link->mark_reader_done();
    });
    std::thread writer([link, client] {
        relay::write_loop(*link, client, kP);
        link->mark_writer_done();
    });
    // A visit ends for the client's own reasons, except when one side left
    // the other's bytes untaken for too long.
    std::string reason = "client_eof";
    switch (link->wait_end()) {
        case relay::Link::End::Overflow: reason = relay::kBacklogFullReason; break;
        case relay::Link::End::PageBacklog: reason = relay::kPageBacklogReason; break;
        default: break;
    }
    shell.unlisten_page_event(listener);
    link->close();
    link->shutdown_socket();
    reader.join();
    writer.join();
    ::close(client);
    {
        std::lock_guard lock(s.mutex);
        s.visit.reset();
    }
    shell.emit("guest-proxy-client-closed", json::to_compact(ProxyStoppedEvent{reason}));
}

// A connected client of the launcher's own user that has not sent anything
// yet.
struct Waiting {
    int fd;
    std::chrono::steady_clock::time_point deadline;
};

// Accepts one pending connection: one of another user is refused at once, one
// of the player's own waits for its first bytes. False when the relay must
// end (`reason` says why).
bool accept_one(Supervisor& s, std::vector<Waiting>& waiting, std::string& reason) {
    int client = ::accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        const int err = errno;
        if (transient_accept_error(err)) return true;
        if (resource_accept_error(err)) {
            // Out of descriptors or buffers: the pending client stays
            // queued; try again after a short pause.
            std::cerr << kP << " Accept failed: " << relay::socket_error_text(err) << " — retrying" << std::endl;
            return pause_unless_cancelled(s, 200);
        }
        std::cerr << kP << " Accept failed: " << relay::socket_error_text(err) << std::endl;
        reason = "accept_failed";
        return false;
    }
    // Whatever a client sends goes on to the friend's world: only the
    // player's own programs may use the relay.
    if (!peer_is_own_user(client)) {
        s.refusals.refused([&] {
            return std::string(kP) + " Refused a connection from " + peer_text(client) + ": it is not the launcher's user's";
        });
        refuse(client);
        return true;
    }
    if (waiting.size() >= kMostWaiting) {
        refuse(waiting.front().fd);
        waiting.erase(waiting.begin());
    }
    waiting.push_back({client, std::chrono::steady_clock::now() + kFirstBytesWithin});
    return true;
}

// Looks at the waiting clients after a poll (`revents` in their order): the
// first that has sent bytes, or -1. Clients that left or stayed silent too
// long are closed and taken out.
int first_speaker(std::vector<Waiting>& waiting, const std::vector<short>& revents) {
    const auto now = std::chrono::steady_clock::now();
    int chosen = -1;
    std::vector<Waiting> kept;
    for (size_t i = 0; i < waiting.size(); ++i) {
        const Waiting& w = waiting[i];
        if (chosen < 0 && revents[i] != 0) {
            char c;
            const ssize_t k = ::recv(w.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (k > 0) {
                chosen = w.fd;
                continue;
            }
            if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                ::close(w.fd);  // gone without a word
                continue;
            }
        }
        if (now >= w.deadline) {
            std::cerr << kP << " A client from " << peer_text(w.fd) << " sent nothing in "
                      << std::chrono::duration_cast<std::chrono::seconds>(kFirstBytesWithin).count()
                      << " s — closed" << std::endl;
            refuse(w.fd);
            continue;
        }
        kept.push_back(w);
    }
    waiting = std::move(kept);
    return chosen;
}

void run_guest_accept_loop(Shell& shell, std::shared_ptr<Supervisor> sp) {
    Supervisor& s = *sp;
    std::string reason = "cancelled";
    std::vector<Waiting> waiting;
    for (;;) {
        std::vector<pollfd> fds = {{s.listen_fd, POLLIN, 0}, {s.cancel_fd, POLLIN, 0}};
        int timeout_ms = -1;
        for (const Waiting& w : waiting) {
            fds.push_back({w.fd, POLLIN, 0});
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(w.deadline - std::chrono::steady_clock::now());
            const int ms = static_cast<int>(std::max<int64_t>(0, left.count()));
            timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
        }
        while (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno == EINTR) {
        }
        if ((fds[1].revents & POLLIN) || s.is_cancelled()) break;
        std::vector<short> revents;
        for (size_t i = 2; i < fds.size(); ++i) revents.push_back(fds[i].revents);
        const int client = first_speaker(waiting, revents);
        if (client < 0) {
            if ((fds[0].revents & POLLIN) && !accept_one(s, waiting, reason)) break;
            continue;
        }
        // One client at a time: the others waiting are let go.
        for (const Waiting& w : waiting) refuse(w.fd);
        waiting.clear();
        visit(shell, s, client);
        if (s.is_cancelled()) break;
        std::cout << kP << " Ready for next Minecraft join on port " << s.port << std::endl;
    }
    for (const Waiting& w : waiting) refuse(w.fd);

    auto& r = relay_state();
    if (r.generation.load() == s.generation) {
        r.running.store(false);
        r.current.clear_if(&s);
        emit_guest_proxy_stopped(shell, reason);
        std::cout << kP << " Stopped (" << reason << ") gen=" << s.generation << std::endl;
    } else {
        std::cout << kP << " Stale supervisor exit (" << reason << ") gen=" << s.generation << " — skipped cleanup"
                  << std::endl;
    }
    ::close(s.listen_fd);
    ::close(s.cancel_fd);
    s.finish();
}

// Binds 127.0.0.1:port; the bound port, or the error number.
std::expected<std::pair<int, uint16_t>, int> bind_listener(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(err);
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return std::pair{fd, ntohs(a.sin_port)};
}

}  // namespace

uint16_t guest_port_from_env() {
    return port_from_env("QUORVANE_GUEST_PORT", kDefaultGuestPort, [](const std::string& raw) {
        std::cerr << kP << " Ungültiger QUORVANE_GUEST_PORT=\"" << raw << "\" — Fallback auf 25565" << std::endl;
    });
}

std::expected<void, std::string> start_guest_tcp_proxy(Shell& shell) {
    auto& r = relay_state();
    std::lock_guard serial(r.start_stop);
    bool expected = false;
    if (!r.running.compare_exchange_strong(expected, true))
        return std::unexpected(std::string("Guest TCP proxy is already running"));
    r.pause.set(false);
    // The supervisor's cancel; without it no stop could reach the supervisor.
    const int cancel_fd = ::eventfd(0, EFD_CLOEXEC);
    if (cancel_fd < 0) {
        const int err = errno;
        r.running.store(false);
        return std::unexpected("Failed to start guest TCP proxy — no cancel event: " +
                               relay::socket_error_text(err));
    }
    const uint32_t base = guest_port_from_env();
    std::string last_error;
    int listen_fd = -1;
    uint16_t bound = 0;
    for (uint32_t p = base; p <= base + 10 && p <= 65535; ++p) {
        const std::string address = "127.0.0.1:" + std::to_string(p);
        auto b = bind_listener(static_cast<uint16_t>(p));
        if (b) {
            listen_fd = b->first;
            bound = b->second;  // port 0 asks the system for one; record the real one
            r.port.exchange(bound);
            std::cout << kP << " Bound listener on 127.0.0.1:" << bound << std::endl;
            break;
        }
        last_error = address + ": " + relay::socket_error_text(b.error());
        std::cerr << kP << " Bind failed on " << address << ": " << relay::socket_error_text(b.error()) << std::endl;
    }
    if (listen_fd < 0) {
        ::close(cancel_fd);
        r.running.store(false);
        return std::unexpected("Failed to bind guest TCP proxy — last error: " + last_error);
    }
    auto s = std::make_shared<Supervisor>();
    s->listen_fd = listen_fd;
    s->cancel_fd = cancel_fd;
    s->port = bound;
    s->generation = ++r.generation;
    std::cout << kP << " Listening on 127.0.0.1:" << bound << " — join via Multiplayer → Direct Connection (gen="
              << s->generation << ")" << std::endl;
    std::shared_ptr<Supervisor> previous = r.current.replace(s);
    if (previous) previous->cancel();
    if (auto error = relay::start_supervisor([&shell, s] { run_guest_accept_loop(shell, s); })) {
        // Nothing runs: leave nothing for a stop to wait on.
        r.current.clear_if(s.get());
        ::close(s->listen_fd);
        ::close(s->cancel_fd);
        s->finish();
        r.running.store(false);
        std::cerr << kP << " Supervisor did not start: " << *error << std::endl;
        return std::unexpected("Failed to start guest TCP proxy: " + *error);
    }
    return {};
}

std::expected<void, std::string> stop_guest_tcp_proxy(Shell& shell) {
    auto& r = relay_state();
    std::lock_guard serial(r.start_stop);
    ++r.generation;
    std::shared_ptr<Supervisor> s = r.current.take();
    if (s) {
        s->cancel();
        std::cout << kP << " Cancel requested" << std::endl;
        s->wait_finished();
    }
    r.running.store(false);
    r.pause.set(false);
    emit_guest_proxy_stopped(shell, "stopped");
    return {};
}

void set_guest_relay_reads_paused(bool paused) {
    relay_state().pause.set(paused);
    std::cout << kP << (paused ? " Reads paused: the tunnel is full" : " Reads resumed") << std::endl;
}

GuestJoinEndpoint get_guest_join_endpoint() { return GuestJoinEndpoint{"127.0.0.1", relay_state().port.load()}; }

}  // namespace qv
