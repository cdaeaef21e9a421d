#include "social/lan_ipc_server.h"

#include <array>
#include <atomic>
#include <iostream>
#include <mutex>
#include <set>

#include <unistd.h>

#include "runtime/runtime_io.h"  // net/asio.h: <utility> before Asio
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/unicode.h"
#include "records/json.h"
#include "social/lan_ipc_routes.h"
#include "social/port_env.h"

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

Ipv4Endpoint endpoint_of(const tcp::endpoint& ep) {
    Ipv4Endpoint out;
    if (ep.address().is_v4()) out.address = ep.address().to_v4().to_bytes();
    out.port = ep.port();
    return out;
}

class Server;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<Server> server);
    void start() { read(); }
    void close() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
            self->stream_.close();
        });
    }
    // Closes the connection if it has not sent a whole request yet (and was
    // not closed this way before); whether it did.
    bool evict_if_waiting() {
        if (served_.load() || evicted_.exchange(true)) return false;
        close();
        return true;
    }
    ~Connection();

private:
    void read();
    void await_next_request();
    void on_read(beast::error_code ec);
    void write(http::response<http::string_body> res, bool close);
    void linger();

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Server> server_;
    std::array<char, 16384> discard_{};
    std::atomic<bool> served_{false};  // a whole request has arrived
    std::atomic<bool> evicted_{false};
};

class Server : public LanIpcServer, public std::enable_shared_from_this<Server> {
public:
    Server(Shell& shell, LanIpcLimits limits) : shell_(shell), limits_(limits), acceptor_(asio::make_strand(runtime_io())) {}

    std::expected<void, std::string> bind(uint16_t port) {
        beast::error_code ec;
        tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
        acceptor_.open(ep.protocol(), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(ep, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return std::unexpected(ec.message());
        port_ = acceptor_.local_endpoint(ec).port();
        return {};
    }
    void accept() {
        acceptor_.async_accept(asio::make_strand(runtime_io()), [self = shared_from_this()](beast::error_code ec,
                                                                                              tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
            if (!ec) {
                if (!self->own_user(socket)) {
                    beast::error_code ignored;
                    socket.close(ignored);
                } else if (self->open_.load() >= self->limits_.max_connections && !self->evict_one_waiting()) {
                    beast::error_code ignored;
                    socket.close(ignored);  // every place in use: refused at once
                } else {
                    auto c = std::make_shared<Connection>(std::move(socket), self);
                    self->track(c);
                    c->start();
                }
            }
            // Transient accept errors (aborted handshakes, descriptor
            // shortage) never end the server.
            self->accept();
        });
    }

    uint16_t port() const override { return port_; }
    void stop() override {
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

    Shell& shell() { return shell_; }
    const LanIpcLimits& limits() const { return limits_; }
    void track(const std::shared_ptr<Connection>& c) {
        ++open_;
        std::lock_guard lock(mutex_);
        std::erase_if(connections_, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
        connections_.push_back(c);
    }
    void untrack() { --open_; }

    // Makes room for a new connection: closes the oldest one that has not
    // sent a whole request (it is counted out once it is gone).
    bool evict_one_waiting() {
        std::vector<std::shared_ptr<Connection>> live;
        {
            std::lock_guard lock(mutex_);
            for (auto& w : connections_)
                if (auto c = w.lock()) live.push_back(std::move(c));
        }
        for (auto& c : live)
            if (c->evict_if_waiting()) return true;
        return false;
    }

    // Whether the connecting socket belongs to the user the launcher runs as.
    bool own_user(const tcp::socket& socket) {
        beast::error_code e1, e2;
        const auto peer = socket.remote_endpoint(e1);
        const auto local = socket.local_endpoint(e2);
        if (e1 || e2) return false;
        const Ipv4Endpoint p = endpoint_of(peer), l = endpoint_of(local);
        const auto uid = limits_.peer_uid ? limits_.peer_uid(p, l) : tcp_peer_uid(to_sockaddr(p), to_sockaddr(l));
        if (uid && *uid == ::geteuid()) return true;
        std::cerr << "[LAN IPC] Refused a connection from " << peer << ": "
                  << (uid ? "it belongs to user " + std::to_string(*uid) : std::string("its owner is unknown"))
                  << std::endl;
        return false;
    }

private:
    Shell& shell_;
    LanIpcLimits limits_;
    tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::atomic<size_t> open_{0};
    std::mutex mutex_;
    std::vector<std::weak_ptr<Connection>> connections_;
};

Connection::Connection(tcp::socket socket, std::shared_ptr<Server> server)
    : stream_(std::move(socket)), server_(std::move(server)) {}

Connection::~Connection() { server_->untrack(); }

// Reads one request, which must arrive whole within the request time-out:
// a connection that dribbles or sends nothing gives up its place soon.
void Connection::read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kLanIpcBodyLimit);
    stream_.expires_after(server_->limits().request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
}

// Between requests a kept-alive connection may idle longer; the next request
// is timed from its first byte.
void Connection::await_next_request() {
    if (buffer_.size() > 0) return read();
    stream_.expires_after(server_->limits().idle_timeout);
    stream_.async_read_some(buffer_.prepare(kHeaderLimit), [self = shared_from_this()](beast::error_code ec, size_t n) {
        if (ec) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        self->buffer_.commit(n);
        self->read();
    });
}

void Connection::on_read(beast::error_code ec) {
    const bool too_large = ec == http::error::body_limit;
    if (ec && !too_large) {
        // end of stream, idle time-out, malformed HTTP: the connection ends
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
    }
    served_ = true;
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
    LanIpcReply reply = handle_lan_ipc_request(server_->shell(), r);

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
        self->await_next_request();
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

std::expected<std::shared_ptr<LanIpcServer>, std::string> bind_lan_ipc_server(Shell& shell, uint16_t port,
                                                                               LanIpcLimits limits) {
    auto server = std::make_shared<Server>(shell, limits);
    if (auto b = server->bind(port); !b) return std::unexpected(b.error());
    server->accept();
    return server;
}

void start_lan_ipc_server(Shell& shell) {
    const uint16_t port = lan_ipc_port_from_env();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    emit_lan_ipc_log(shell, "[LAN IPC] Starte lokalen Empfangs-Server auf " + address + "…");
    asio::post(runtime_io(), [&shell, port, address] {
        auto server = bind_lan_ipc_server(shell, port);
        if (!server) {
            emit_lan_ipc_log(shell, "[LAN IPC] FEHLER: " + address + " konnte nicht gebunden werden: " + server.error());
            emit_lan_ipc_log(shell, "[LAN IPC] Launcher ist NICHT empfangsbereit für KevoUI.");
            return;
        }
        static std::shared_ptr<LanIpcServer> keep;  // serves until the process ends
        keep = *server;
        const std::string bound = "127.0.0.1:" + std::to_string(keep->port());
        const std::string ready =
            "[LAN IPC] Empfangsbereit auf http://" + bound +
            " (GET /friends, /presence-online, /notifications, /diagnose-status; POST /lan, /invite-to-world, "
            "/accept-world-invite, /reject-world-invite, /send-request, /accept-request, /block-user, "
            "/unblock-user, /remove-friend)";
        auto timer = std::make_shared<asio::steady_timer>(runtime_io(), std::chrono::milliseconds(800));
        timer->async_wait([&shell, timer, ready, bound](const boost::system::error_code&) {
            emit_lan_ipc_log(shell, ready);
            emit_lan_ipc_log(shell, "[LAN IPC] Bound socket local_addr=" + bound);
            emit_lan_ipc_log(shell, "[LAN IPC] Warte auf POST von KevoUI/Fabric…");
        });
    });
}

}  // namespace qv
