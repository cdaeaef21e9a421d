#include "social/lan_ipc_server.h"

#include <array>
#include <atomic>
#include <deque>
#include <iostream>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "runtime/runtime_io.h"  // net/asio.h: <utility> before Asio
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/unicode.h"
#include "platform/unique_fd.h"
#include "records/json.h"
#include "runtime/runtime.h"
#include "social/lan_ipc_routes.h"
#include "social/port_env.h"
#include "social/refusal_log.h"

namespace qv {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr uint16_t kDefaultIpcPort = 17474;
constexpr size_t kHeaderLimit = 16 * 1024;

// Whether the Host header names this server on the loopback.
bool host_allowed(std::string_view host, uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    if (!host.ends_with(suffix)) return false;
    std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || ascii_iequals(name, "localhost") || name == "[::1]";
}

// Whether a browser says the request comes from a page of another site. The
// launcher's own page is app://localhost; the mod sends neither header.
bool cross_site(const http::request<http::string_body>& req) {
    for (auto [it, end] = req.equal_range(http::field::origin); it != end; ++it)
        if (it->value() != "app://localhost") return true;
    for (auto [it, end] = req.equal_range("Sec-Fetch-Site"); it != end; ++it)
        if (it->value() != "same-origin" && it->value() != "none") return true;
    return false;
}

Ipv4Endpoint endpoint_of(const sockaddr_storage& ss) {
    Ipv4Endpoint out;
    if (ss.ss_family != AF_INET) return out;
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    std::memcpy(out.address.data(), &a.sin_addr, 4);
    out.port = ntohs(a.sin_port);
    return out;
}


class Server;

using Clock = std::chrono::steady_clock;

int64_t ticks_now() { return Clock::now().time_since_epoch().count(); }

// A connection is idle from its start or its last reply until the first
// byte of its next request, reading from that byte until the request is
// whole, then answering until the reply is out.
//
// At the cap a newcomer takes the place of, in this order: one overdue, that
// has waited for its first request or been receiving a request for longer
// than the slow-request mark (a local program sends its request at once: one
// that never starts or still trickles in goes first), the one waiting
// longest; a kept-alive one between requests, the one idle longest; one
// under way since less than the mark, the one begun earliest. One being
// answered is never closed, so a newcomer is refused only while every place
// is being answered, and a request that arrives whole is answered however
// many trickle in beside it.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // `arrived`: when the kernel handed the connection over, before its
    // owner was looked up.
    Connection(tcp::socket socket, std::shared_ptr<Server> server, int64_t arrived);
    void start();
    void close() {
        state_ = kClosed;
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->stream_.close();
        });
    }

    // Where the connection stands in the order of eviction (lower goes
    // first); none while it is answered or closed.
    struct Rank {
        int tier;       // 0: overdue, 1: kept alive between requests, 2: under way
        int64_t since;  // when it began to wait for or receive its request, or became idle
        int state;      // the state it was ranked in
        auto operator<=>(const Rank& o) const { return std::pair(tier, since) <=> std::pair(o.tier, o.since); }
    };
    std::optional<Rank> rank(int64_t now, int64_t slow_after) const {
        const int state = state_.load();
        const auto waiting = [&](int64_t since) { return Rank{now - since >= slow_after ? 0 : 2, since, state}; };
        if (state == kReading) return waiting(request_since_.load());
        if (state != kIdle) return std::nullopt;
        // Bytes already waiting in the socket count as a request begun now:
        // on a busy machine the server may not have read them yet.
        if (has_unread_bytes()) return Rank{2, now, state};
        if (!requested_.load()) return waiting(idle_since_.load());  // since it arrived
        return Rank{1, idle_since_.load(), state};
    }
    // Closes the connection if it is still in the state it was ranked in;
    // whether it did.
    bool evict(const Rank& r) {
        int expected = r.state;
        if (!state_.compare_exchange_strong(expected, kClosed)) return false;
        close();
        return true;
    }
    ~Connection();

private:
    enum State { kIdle, kReading, kAnswering, kClosed };

    // The first byte of a request is here: reading from now on.
    bool begin_request() {
        int idle = kIdle;
        if (!state_.compare_exchange_strong(idle, kReading)) return false;
        request_since_ = ticks_now();
        requested_ = true;
        return true;
    }

    bool has_unread_bytes() const {
        int pending = 0;
        return ::ioctl(fd_, FIONREAD, &pending) == 0 && pending > 0;
    }

    void await_request(bool first);
    void read(bool first);
    void on_read(beast::error_code ec);
    void write(http::response<http::string_body> res, bool close);
    void linger();

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Server> server_;
    std::array<char, 16384> discard_{};
    std::atomic<int> state_{kIdle};
    std::atomic<int64_t> idle_since_;
    std::atomic<int64_t> request_since_{0};
    std::atomic<bool> requested_{false};  // a request has begun on it
    // Fixed for the connection's life; read only while it is not closed.
    const int fd_;
};

class Server : public LanIpcServer, public std::enable_shared_from_this<Server> {
public:
    Server(Shell& shell, LanIpcLimits limits) : shell_(shell), limits_(limits), acceptor_(asio::make_strand(runtime_io())) {}

    std::expected<void, beast::error_code> bind(uint16_t port) {
        beast::error_code ec;
        tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
        acceptor_.open(ep.protocol(), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(ep, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) acceptor_.non_blocking(true, ec);  // a worker's accept never waits
        if (ec) return std::unexpected(ec);
        // The lookup workers take waiting connections straight from the
        // kernel's queue through a descriptor of their own, which stays
        // valid however the acceptor is closed.
        listen_fd_.reset(::fcntl(acceptor_.native_handle(), F_DUPFD_CLOEXEC, 0));
        if (!listen_fd_) return std::unexpected(beast::error_code(errno, boost::system::system_category()));
        port_ = acceptor_.local_endpoint(ec).port();
        auto& local = reinterpret_cast<sockaddr_in&>(local_);
        local.sin_family = AF_INET;
        local.sin_port = htons(port_);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return {};
    }
    void accept() {
        acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
            // Transient accept errors (aborted handshakes, descriptor
            // shortage) never end the server.
            UniqueFd fd(ec ? -1 : socket.release(ec));
            if (self->check_owner(std::move(fd), ticks_now())) self->accept();
        });
    }

    // The owner is looked up on the blocking pool, never on the acceptor:
    // up to `max_owner_lookups` workers, each taking connection after
    // connection straight from the kernel's queue without a hand-over per
    // connection. While every worker is busy the acceptor rests and further
    // connections wait in the kernel's queue, whose length bounds the wait
    // (a full queue turns handshakes away). Whether the acceptor goes on.
    bool check_owner(UniqueFd fd, int64_t arrived) {
        std::lock_guard lock(pending_mutex_);
        if (fd) pending_.push_back({std::move(fd), arrived});
        add_worker_locked();
        acceptor_resting_ = lookup_workers_ >= limits_.max_owner_lookups;
        return !acceptor_resting_;
    }

    // Starts another worker if the bound allows (pending_mutex_ held).
    void add_worker_locked() {
        if (lookup_workers_ >= limits_.max_owner_lookups) return;
        ++lookup_workers_;
        post_blocking([self = shared_from_this()] { self->look_up_pending(); });
    }

    // A worker's round: the connection the acceptor handed over, then those
    // in the kernel's queue, until it is empty; the last worker to end wakes
    // a resting acceptor.
    void look_up_pending() {
        for (;;) {
            UniqueFd fd;
            int64_t arrived = 0;
            sockaddr_storage peer{};
            {
                std::lock_guard lock(pending_mutex_);
                if (!pending_.empty()) {
                    fd = std::move(pending_.front().fd);
                    arrived = pending_.front().arrived;
                    pending_.pop_front();
                }
            }
            if (fd) {
                socklen_t len = sizeof peer;
                if (::getpeername(fd.get(), reinterpret_cast<sockaddr*>(&peer), &len) != 0) peer = {};
            } else if (!stopped_.load()) {
                socklen_t len = sizeof peer;
                fd.reset(::accept4(listen_fd_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
                arrived = ticks_now();
                if (fd) {  // a queue with connections in it: another worker helps, up to the bound
                    std::lock_guard lock(pending_mutex_);
                    add_worker_locked();
                }
            }
            if (!fd) {
                std::lock_guard lock(pending_mutex_);
                if (!pending_.empty()) continue;  // handed over while this worker looked
                --lookup_workers_;
                if (acceptor_resting_ && !stopped_.load()) {
                    acceptor_resting_ = false;
                    asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
                }
                return;
            }
            const auto uid = owner_of(peer);
            if (stopped_.load()) {
                refuse(std::move(fd), {});
            } else if (!uid || *uid != ::geteuid()) {
                refuse(std::move(fd), uid ? "it belongs to user " + std::to_string(*uid) : std::string("its owner is unknown"));
            } else {
                auto own = std::make_shared<tcp::socket>(asio::make_strand(runtime_io()));
                beast::error_code ec;
                own->assign(tcp::v4(), fd.get(), ec);
                if (ec) continue;  // closed with `fd`
                fd.release();
                asio::post(own->get_executor(),
                           [self = shared_from_this(), own, arrived] { self->admit(std::move(*own), arrived); });
            }
        }
    }

    // A connection counts as idle from its arrival: lookups end in any order,
    // and one admitted early must not be taken for idle longer than those
    // that came before it.
    void admit(tcp::socket socket, int64_t arrived) {
        beast::error_code ec;
        if (stopped_.load()) return refuse(UniqueFd(socket.release(ec)), {});
        if (open_.load() >= limits_.max_connections && !make_room())
            return refuse(UniqueFd(socket.release(ec)), {});  // every place being answered: refused at once
        auto c = std::make_shared<Connection>(std::move(socket), shared_from_this(), arrived);
        track(c);
        c->start();
        if (limits_.on_admit) limits_.on_admit();
    }

    // Resets a refused connection (so it leaves no TIME_WAIT entry behind on
    // either side) and says why, at most once a second under a flood.
    void refuse(UniqueFd fd, const std::string& why) {
        reset_on_close(fd.get());
        if (why.empty()) return;
        refusals_.refused([&] {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            if (::getpeername(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) ss = {};
            const Ipv4Endpoint peer = endpoint_of(ss);
            std::ostringstream line;
            line << "[LAN IPC] Refused a connection from "
                 << tcp::endpoint(asio::ip::address_v4(peer.address), peer.port) << ": " << why;
            return line.str();
        });
    }

    uint16_t port() const override { return port_; }
    void stop() override {
        {
            std::unique_lock lock(answering_);
            stopped_ = true;
        }
        ::shutdown(listen_fd_.get(), SHUT_RDWR);  // stops listening while the workers' descriptor is open
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->acceptor_.close(ec);
        });
        std::vector<std::shared_ptr<Connection>> live;
        {
            std::lock_guard lock(mutex_);
            for (auto& w : connections_)
                if (auto c = w.lock()) live.push_back(c);
        }
        for (auto& c : live) c->close();
    }

    // The route's reply, or none once the server is stopped: stop() waits
    // for the answers under way, so once it returns no route reaches the
    // shell (which may be gone by then).
    std::optional<LanIpcReply> answer(const LanIpcRequest& request) {
        std::shared_lock lock(answering_);
        if (stopped_.load()) return std::nullopt;
        return handle_lan_ipc_request(shell_, request);
    }
    const LanIpcLimits& limits() const { return limits_; }
    void track(const std::shared_ptr<Connection>& c) {
        ++open_;
        std::lock_guard lock(mutex_);
        std::erase_if(connections_, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
        connections_.push_back(c);
    }
    void untrack() { --open_; }

    // Makes room for a new connection (the order is Connection's); whether
    // a place was freed (it is counted out once the connection is gone).
    bool make_room() {
        const auto slow_after = std::chrono::duration_cast<Clock::duration>(limits_.slow_request).count();
        for (;;) {
            std::shared_ptr<Connection> first;
            Connection::Rank best{};
            {
                const int64_t now = ticks_now();
                std::lock_guard lock(mutex_);
                for (auto& w : connections_) {
                    auto c = w.lock();
                    if (!c) continue;
                    if (auto r = c->rank(now, slow_after); r && (!first || *r < best)) {
                        first = std::move(c);
                        best = *r;
                    }
                }
            }
            if (!first) return false;
            if (first->evict(best)) return true;
            // It moved on meanwhile: look again.
        }
    }

    // The user owning the connecting socket at `peer`; none when unknown.
    std::optional<uint32_t> owner_of(const sockaddr_storage& peer) {
        if (peer.ss_family != AF_INET) return std::nullopt;
        if (!limits_.peer_uid) return tcp_peer_uid(peer, local_);
        return limits_.peer_uid(endpoint_of(peer), endpoint_of(local_));
    }

private:
    Shell& shell_;
    LanIpcLimits limits_;
    tcp::acceptor acceptor_;
    UniqueFd listen_fd_;
    uint16_t port_ = 0;
    sockaddr_storage local_{};  // 127.0.0.1:port_, every connection's local end
    std::atomic<size_t> open_{0};
    std::mutex pending_mutex_;
    struct Arrival {
        UniqueFd fd;
        int64_t arrived;
    };
    std::deque<Arrival> pending_;  // taken by the acceptor, waiting for a worker
    size_t lookup_workers_ = 0;
    bool acceptor_resting_ = false;
    std::atomic<bool> stopped_{false};
    std::shared_mutex answering_;  // held shared while a route runs, alone by stop()
    std::mutex mutex_;
    std::vector<std::weak_ptr<Connection>> connections_;
    RefusalLog refusals_{std::cerr};
};

Connection::Connection(tcp::socket socket, std::shared_ptr<Server> server, int64_t arrived)
    : stream_(std::move(socket)), server_(std::move(server)), idle_since_(arrived), fd_(stream_.socket().native_handle()) {}

Connection::~Connection() { server_->untrack(); }

// The first request must arrive whole within the request time-out of the
// connection's start: a connection that dribbles or sends nothing gives up
// its place soon.
void Connection::start() {
    stream_.expires_after(server_->limits().request_timeout);
    await_request(true);
}

// Waits idle for the first byte of a request. Between requests a kept-alive
// connection may idle for the idle time-out; the next request is then timed
// from its first byte.
void Connection::await_request(bool first) {
    if (buffer_.size() > 0) {  // pipelined: the next request is already here
        if (begin_request()) read(first);
        return;
    }
    stream_.async_read_some(buffer_.prepare(kHeaderLimit), [self = shared_from_this(), first](beast::error_code ec,
                                                                                               size_t n) {
        if (ec || !self->begin_request()) {
            beast::error_code ignored;  // closed, timed out, or given up to make room
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        self->buffer_.commit(n);
        self->read(first);
    });
}

void Connection::read(bool first) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kLanIpcBodyLimit);
    if (!first) stream_.expires_after(server_->limits().request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
}

void Connection::on_read(beast::error_code ec) {
    const bool too_large = ec == http::error::body_limit;
    int reading = kReading;
    if (ec && !too_large) {
        // end of stream, idle time-out, malformed HTTP: the connection ends
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
    }
    if (!state_.compare_exchange_strong(reading, kAnswering)) return;  // made room for another meanwhile
    auto& req = parser_->get();
    http::response<http::string_body> res;
    res.version(11);
    res.set(http::field::server, "quorvane");

    const auto host = req[http::field::host];
    const char* refusal = !host_allowed(std::string_view(host.data(), host.size()), server_->port()) ? "forbidden host"
                          : cross_site(req)                                                          ? "forbidden origin"
                                                                                                     : nullptr;
    if (refusal) {
        // Before any route: a refused request stamps, logs and drains nothing.
        res.result(http::status::forbidden);
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = refusal;
        res.prepare_payload();
        return write(std::move(res), true);
    }

    LanIpcRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    if (auto ct = req.find(http::field::content_type); ct != req.end()) r.content_type = std::string(ct->value());
    r.body_unreadable = too_large;
    if (!too_large) r.body = std::move(req.body());
    auto answered = server_->answer(r);
    if (!answered) {  // stopped meanwhile
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
    }
    LanIpcReply& reply = *answered;

    res.result(reply.status);
    if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
    if (!reply.allow.empty()) res.set(http::field::allow, reply.allow);
    res.body() = std::move(reply.body);
    res.prepare_payload();
    if (r.method == "HEAD") res.body().clear();  // the headers (length included) of the GET reply
    // A body that was not read leaves the stream unusable: close after the reply.
    write(std::move(res), too_large || !req.keep_alive());
}

void Connection::write(http::response<http::string_body> res, bool close) {
    res.keep_alive(!close);
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
    stream_.expires_after(server_->limits().idle_timeout);
    http::async_write(stream_, *sp, [self = shared_from_this(), sp, close](beast::error_code ec, size_t) {
        if (ec) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        if (close) return self->linger();
        self->idle_since_ = ticks_now();
        int answering = kAnswering;
        if (!self->state_.compare_exchange_strong(answering, kIdle)) return;  // stopped meanwhile
        if (const auto& on_idle = self->server_->limits().on_idle) on_idle();
        self->stream_.expires_after(self->server_->limits().idle_timeout);
        self->await_request(false);
    });
}

// Closing at once while the client still sends (a body over the cap) would
// reset the connection and lose the reply: stop sending, read and drop what
// still comes for a short while, then close.
void Connection::linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(2));
    struct Drain {
        std::shared_ptr<Connection> self;
        void operator()(beast::error_code ec, size_t) {
            if (ec) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                return;
            }
            auto& stream = self->stream_;
            auto buffer = asio::buffer(self->discard_);
            stream.async_read_some(buffer, Drain{std::move(self)});
        }
    };
    Drain{shared_from_this()}(beast::error_code{}, 0);
}

}  // namespace

uint16_t lan_ipc_port_from_env() {
    return port_from_env("QUORVANE_IPC_PORT", kDefaultIpcPort, [](const std::string& raw) {
        std::cerr << "[LAN IPC] Ungültiger QUORVANE_IPC_PORT=\"" << raw << "\" — Fallback auf 17474" << std::endl;
    });
}

namespace {

std::expected<std::shared_ptr<Server>, beast::error_code> bind_server(Shell& shell, uint16_t port, LanIpcLimits limits) {
    auto server = std::make_shared<Server>(shell, limits);
    if (auto b = server->bind(port); !b) return std::unexpected(b.error());
    server->accept();
    return server;
}

// The account's name, or "uid N" when it has none.
std::string account_name(uint32_t uid) {
    passwd pw{}, *found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

// Binds the port, or (while another program holds it) says who holds it and
// tries again every `retry_every`, so the mod is served once the port frees.
// The mod's protocol has no secret: while another account's program holds the
// port it gets the mod's requests and may answer them, so the player is told.
class Service : public LanIpcService, public std::enable_shared_from_this<Service> {
public:
    Service(Shell& shell, uint16_t port, LanIpcServiceOptions options)
        : shell_(shell),
          port_(port),
          options_(std::move(options)),
          strand_(asio::make_strand(runtime_io())),
          timer_(strand_),
          ready_timer_(strand_) {
        status_.port = port;
    }

    void attempt(bool first) {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        const std::string address = "127.0.0.1:" + std::to_string(port_);
        auto server = bind_server(shell_, port_, options_.limits);
        if (server) {
            server_ = *server;
            set_status(LanIpcStatus{.port = server_->port(), .serving = true});
            if (!first) log("[LAN IPC] " + address + " ist wieder frei: In-Game-Freunde und Chat sind an.");
            announce_ready(server_->port());
            return;
        }
        const beast::error_code ec = server.error();
        if (first) {
            emit_lan_ipc_log(shell_, "[LAN IPC] FEHLER: " + address + " konnte nicht gebunden werden: " + ec.message());
            emit_lan_ipc_log(shell_, "[LAN IPC] Launcher ist NICHT empfangsbereit für KevoUI.");
        }
        LanIpcStatus now{.port = port_, .error = ec.message()};
        if (ec == boost::system::errc::address_in_use) {
            now.held = true;
            now.holder_uid = tcp_listener_uid(port_);
            if (now.holder_uid) {
                now.holder_account = account_name(*now.holder_uid);
                now.holder_is_own_user = *now.holder_uid == ::geteuid();
            }
        }
        if (set_status(now)) log(held_line(now));
        timer_.expires_after(options_.retry_every);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
            if (!e) self->attempt(false);
        });
    }

    void start() {
        asio::post(strand_, [self = shared_from_this()] { self->attempt(true); });
    }

    LanIpcStatus status() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    void stop() override {
        std::shared_ptr<LanIpcServer> server;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            server = server_;
        }
        asio::post(strand_, [self = shared_from_this()] {
            self->timer_.cancel();
            self->ready_timer_.cancel();
        });
        if (server) server->stop();
    }

private:
    // Takes `now` as the status (mutex_ held); whether it changed, in which
    // case the page is told.
    bool set_status(const LanIpcStatus& now) {
        if (now == status_) return false;
        status_ = now;
        shell_.emit("lan-ipc:status", json::to_compact(now));
        return true;
    }

    std::string held_line(const LanIpcStatus& s) const {
        const std::string address = "127.0.0.1:" + std::to_string(s.port);
        const std::string retry = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.retry_every).count());
        std::string who = !s.held             ? "kann nicht gebunden werden (" + s.error + ")"
                          : !s.holder_uid       ? "ist von einem anderen Programm belegt (Besitzer unbekannt)"
                          : s.holder_is_own_user ? "ist von einem anderen Programm desselben Kontos (" + s.holder_account + ") belegt"
                                                 : "ist von einem Programm des Kontos " + s.holder_account + " (uid " +
                                                       std::to_string(*s.holder_uid) + ") belegt";
        return "[LAN IPC] " + address + " " + who + ": In-Game-Freunde und Chat sind aus; neuer Versuch alle " + retry + " s.";
    }

    void log(const std::string& line) {
        std::cerr << line << std::endl;
        emit_lan_ipc_log(shell_, line);
    }

    void announce_ready(uint16_t port) {
        const std::string bound = "127.0.0.1:" + std::to_string(port);
        const std::string ready =
            "[LAN IPC] Empfangsbereit auf http://" + bound +
            " (GET /friends, /presence-online, /notifications, /diagnose-status; POST /lan, /invite-to-world, "
            "/accept-world-invite, /reject-world-invite, /send-request, /accept-request, /block-user, "
            "/unblock-user, /remove-friend)";
        ready_timer_.expires_after(std::chrono::milliseconds(800));
        ready_timer_.async_wait([self = shared_from_this(), ready, bound](const boost::system::error_code& e) {
            if (e) return;
            std::lock_guard lock(self->mutex_);
            if (self->stopped_) return;
            emit_lan_ipc_log(self->shell_, ready);
            emit_lan_ipc_log(self->shell_, "[LAN IPC] Bound socket local_addr=" + bound);
            emit_lan_ipc_log(self->shell_, "[LAN IPC] Warte auf POST von KevoUI/Fabric…");
        });
    }

    Shell& shell_;
    const uint16_t port_;
    const LanIpcServiceOptions options_;
    // Tries, timers and their cancel run one at a time here.
    asio::strand<asio::io_context::executor_type> strand_;
    asio::steady_timer timer_;        // the next try to bind
    asio::steady_timer ready_timer_;  // the ready lines, a moment after the bind
    // Every call to the shell is made holding it, after a look at stopped_:
    // once stop() has taken it, nothing here reaches the shell any more (the
    // shell may be gone as soon as stop() returns).
    mutable std::mutex mutex_;
    LanIpcStatus status_;
    std::shared_ptr<LanIpcServer> server_;
    bool stopped_ = false;
};

std::mutex g_service_mutex;
std::shared_ptr<LanIpcService> g_service;  // the launcher's: serves until the process ends

}  // namespace

std::expected<std::shared_ptr<LanIpcServer>, std::string> bind_lan_ipc_server(Shell& shell, uint16_t port,
                                                                               LanIpcLimits limits) {
    auto server = bind_server(shell, port, std::move(limits));
    if (!server) return std::unexpected(server.error().message());
    return *server;
}

std::shared_ptr<LanIpcService> start_lan_ipc_service(Shell& shell, uint16_t port, LanIpcServiceOptions options) {
    auto service = std::make_shared<Service>(shell, port, std::move(options));
    service->start();
    return service;
}

void start_lan_ipc_server(Shell& shell) {
    const uint16_t port = lan_ipc_port_from_env();
    emit_lan_ipc_log(shell, "[LAN IPC] Starte lokalen Empfangs-Server auf 127.0.0.1:" + std::to_string(port) + "…");
    auto service = start_lan_ipc_service(shell, port);
    std::lock_guard lock(g_service_mutex);
    g_service = std::move(service);
}

LanIpcStatus lan_ipc_status() {
    std::lock_guard lock(g_service_mutex);
    if (g_service) return g_service->status();
    return LanIpcStatus{.port = lan_ipc_port_from_env()};
}

}  // namespace qv
