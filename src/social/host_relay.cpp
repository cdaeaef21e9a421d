/*
 * Carries a friend's game bytes from page events to a TCP connection on the loopback address, and
 * the game's answers back as page events. start_host_tcp_proxy needs a port from store_lan_port
 * first; it then builds a session, registers the listener that fills the session's queue and
 * starts a supervisor on run_host_tcp_proxy. The supervisor connects once bytes have arrived, runs
 * a reader and a writer thread and ends in cleanup. A session can end by itself or through
 * stop_host_tcp_proxy, and a shared generation number decides which of the two reports it.
 */
#include "social/host_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "records/social.h"
#include "social/relay_link.h"

namespace qv {

namespace {

constexpr std::string_view kP = "[Host TCP Proxy]";

struct Session {
    uint64_t generation = 0;
    uint16_t port = 0;
    std::string address;
    PageListenerId listener = 0;
    relay::Link link{relay::relay_queue_limits()};
};

// The two mutexes are separate so that a port can be stored while a stop holds start_stop and
// waits for its supervisor.
struct HostRelay {
    std::mutex start_stop;  // one start or stop at a time
    std::mutex port_mutex;
    std::optional<uint16_t> announced;
    // Raised by start and by stop: a first start gives 1, a stop makes it 2, the next start gives
    // 3. A session whose number no longer matches has been stopped or replaced and must not report
    // its end.
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> running{false};
    relay::SupervisorSlot<Session> current;  // the cancel and task slot in one
    relay::ReadPause pause;
};

HostRelay& relay_state() {
    static HostRelay r;
    return r;
}

void emit_host_proxy_stopped(Shell& shell, const std::string& reason) {
    shell.emit("host-proxy-stopped", json::to_compact(ProxyStoppedEvent{reason}));
}

// A start may put a new session into the slot once running is false, so the generation is tested
// again inside clear_when and the newer session stays in place.
void finish_host_proxy_if_current(uint64_t g) {
    auto& r = relay_state();
    if (r.generation.load() != g) return;
    r.current.clear_when([g](const Session& s) { return s.generation == g; });
}

// The session's end: listener gone, connection shut, reader and writer joined,
// then (if still current) the stop event.
void cleanup(Shell& shell, Session& s, const std::string& reason, std::thread* reader, std::thread* writer) {
    // The listener goes first so that page bytes are no longer queued for a session that is
    // ending. The socket is shut before the joins, because a thread blocked on it would keep them
    // waiting.
    shell.unlisten_page_event(s.listener);
    s.link.close();
    s.link.shutdown_socket();
    if (reader && reader->joinable()) reader->join();
    if (writer && writer->joinable()) writer->join();
    auto& r = relay_state();
    // After a stop the generation is already higher, say 2 against this session's 1, so the other
    // branch runs and the event is left to stop_host_tcp_proxy. Otherwise the end would be
    // reported twice.
    if (r.generation.load() == s.generation) {
        r.running.store(false);
        finish_host_proxy_if_current(s.generation);
        emit_host_proxy_stopped(shell, reason);
        std::cout << kP << " Stopped (" << reason << ") gen=" << s.generation << std::endl;
    } else {
        std::cout << kP << " Stale supervisor exit (" << reason << ") gen=" << s.generation
                  << " — skipped cleanup" << std::endl;
    }
}

int connect_loopback(uint16_t port, int& err) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno == EINTR) continue;
        // Saved before close, which may overwrite errno.
        err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

void run_host_tcp_proxy(Shell& shell, std::shared_ptr<Session> sp) {
    // sp keeps the session alive for the whole run. The threads below may hold plain references to
    // it because cleanup joins them before this function returns.
    Session& s = *sp;
    std::vector<std::string> burst(1);
    // Waits for the first chunk, so no connection is opened for a friend who sends nothing. The
    // early ways out still run cleanup and then mark_finished, which a stop waits for.
    switch (s.link.pop(burst[0])) {
        case relay::Link::Pop::Cancelled:
            cleanup(shell, s, "cancelled", nullptr, nullptr);
            std::cout << kP << " Cancelled before Minecraft connect" << std::endl;
            return s.link.mark_finished();
        case relay::Link::Pop::Closed:
            cleanup(shell, s, "channel_closed", nullptr, nullptr);
            std::cout << kP << " Byte channel closed before first packet" << std::endl;
            return s.link.mark_finished();
        case relay::Link::Pop::Chunk:
            break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    for (std::string more; s.link.try_pop(more);) burst.push_back(std::move(more));
    size_t total = 0;
    for (const auto& c : burst) total += c.size();
    std::cout << kP << " First guest burst: " << burst.size() << " chunks / " << total << " bytes — connecting to "
              << s.address << "…" << std::endl;
    // A stop may have come during the pause above; the check saves opening a connection for a
    // session that is over.
    if (s.link.cancelled()) {
        cleanup(shell, s, "cancelled", nullptr, nullptr);
        return s.link.mark_finished();
    }

    int err = 0;
    int fd = connect_loopback(s.port, err);
    if (fd < 0) {
        std::cerr << kP << " Failed to connect to Minecraft LAN (" << s.address << "): " << relay::socket_error_text(err)
                  << std::endl;
        cleanup(shell, s, "connect_failed", nullptr, nullptr);
        return s.link.mark_finished();
    }
    s.link.set_socket(fd);
    relay::set_no_delay(fd, kP);
    std::cout << kP << " Connected to Minecraft LAN on port " << s.port << std::endl;

    // The burst is written before the writer thread exists. Chunks that arrive meanwhile wait in
    // the queue, so the game gets the bytes in order.
    for (size_t i = 0; i < burst.size(); ++i) {
        if (auto e = relay::write_all(fd, burst[i])) {
            std::cerr << kP << " Failed to write burst chunk #" << (i + 1) << " (" << burst[i].size()
                      << " bytes): " << *e << std::endl;
            cleanup(shell, s, "write_failed", nullptr, nullptr);
            ::close(fd);
            return s.link.mark_finished();
        }
    }

    std::thread reader([&shell, &s, fd] {
        relay::read_loop(
            fd, kP, "Minecraft TCP closed (EOF)",
            [&] { return relay_state().pause.wait(s.link) && relay::wait_for_page(shell, s.link, kP); },
            [&](std::string_view chunk, uint64_t) {
                shell.emit("minecraft-bytes-to-tunnel", write_tunnel_bytes_payload_json(chunk));
            });
        s.link.mark_reader_done();
    });
    std::thread writer([&s, fd] {
        relay::write_loop(s.link, fd, kP);
        s.link.mark_writer_done();
    });
    std::string reason = "cancelled";
    switch (s.link.wait_end()) {
        case relay::Link::End::Cancelled: reason = "cancelled"; break;
        case relay::Link::End::Reader: reason = "minecraft_eof"; break;
        case relay::Link::End::Writer: reason = "write_closed"; break;
        case relay::Link::End::Overflow: reason = relay::kBacklogFullReason; break;
        case relay::Link::End::PageBacklog: reason = relay::kPageBacklogReason; break;
    }
    // The descriptor is closed after cleanup has joined both threads. Closed earlier, its number
    // could go to another connection while they still use it.
    cleanup(shell, s, reason, &reader, &writer);
    ::close(fd);
    s.link.mark_finished();
}

}  // namespace

void store_lan_port(uint16_t port) {
    auto& r = relay_state();
    std::lock_guard lock(r.port_mutex);
    r.announced = port;
    std::cout << kP << " Stored Minecraft LAN port: " << port << std::endl;
}

std::optional<uint16_t> get_stored_lan_port() {
    auto& r = relay_state();
    std::lock_guard lock(r.port_mutex);
    return r.announced;
}

std::expected<void, std::string> start_host_tcp_proxy(Shell& shell) {
    auto& r = relay_state();
    std::lock_guard serial(r.start_stop);
    bool expected = false;
    if (!r.running.compare_exchange_strong(expected, true))
        return std::unexpected(std::string("Host TCP proxy is already running"));
    r.pause.set(false);
    auto port = get_stored_lan_port();
    if (!port) {
        r.running.store(false);
        return std::unexpected(std::string("No Minecraft LAN port stored yet — open a world to LAN first"));
    }
    auto s = std::make_shared<Session>();
    s->generation = ++r.generation;
    s->port = *port;
    s->address = "127.0.0.1:" + std::to_string(*port);
    // A supervisor sets running to false before it empties the slot, so a quick start can still
    // find the old session here.
    std::shared_ptr<Session> previous = r.current.replace(s);
    if (previous) previous->link.cancel();
    relay::Link* link = &s->link;
    // Registered before the supervisor starts, so that cleanup finds the listener id already set.
    // The callback holds a plain pointer into the session and has to be removed while the session
    // lives.
    s->listener = shell.listen_page_event("tunnel-bytes-to-minecraft", [link](const std::string& payload) {
        relay::forward_tunnel_bytes(*link, payload, kP, "tunnel-bytes-to-minecraft");
    });
    std::cout << kP << " Armed — waiting for first guest bytes before connecting to " << s->address
              << " (gen=" << s->generation << ")" << std::endl;
    if (auto error = relay::start_supervisor([&shell, s] { run_host_tcp_proxy(shell, s); })) {
        // Nothing runs: leave nothing for a stop to wait on.
        shell.unlisten_page_event(s->listener);
        r.current.clear_if(s.get());
        s->link.mark_finished();
        r.running.store(false);
        std::cerr << kP << " Supervisor did not start: " << *error << std::endl;
        return std::unexpected("Failed to start host TCP proxy: " + *error);
    }
    return {};
}

std::expected<void, std::string> stop_host_tcp_proxy(Shell& shell) {
    auto& r = relay_state();
    std::lock_guard serial(r.start_stop);
    // Raised before the cancel, so that the supervisor sees itself as stale in cleanup. The event
    // below is then the one that goes out, and it does so even when no session was running.
    ++r.generation;
    std::shared_ptr<Session> s = r.current.take();
    if (s) {
        s->link.cancel();
        std::cout << kP << " Cancel requested" << std::endl;
        // The supervisor ends at its next step; its reader is joined before
        // "stopped" goes out.
        s->link.wait_finished();
    }
    r.running.store(false);
    r.pause.set(false);
    emit_host_proxy_stopped(shell, "stopped");
    return {};
}

void set_host_relay_reads_paused(bool paused) {
    relay_state().pause.set(paused);
    std::cout << kP << (paused ? " Reads paused: the tunnel is full" : " Reads resumed") << std::endl;
}

void reset_host_relay_for_test() {
    auto& r = relay_state();
    std::lock_guard lock(r.port_mutex);
    r.announced.reset();
}

}  // namespace qv
