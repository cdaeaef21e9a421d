/*
 * Runs a real HTTP server inside the test process: one acceptor thread polls the listening socket,
 * and each accepted connection gets a thread that reads requests and writes replies until one side
 * closes. A request is parsed completely, recorded, matched to a copied route and behaviour,
 * possibly held or delayed, and then answered with whatever fault was set. The public methods only
 * edit or read tables shared with those threads under one mutex, so tests may change routes while
 * requests are in flight. One condition variable announces new requests, released holds and
 * shutdown. Shutdown joins the acceptor first and the connection threads after it, before any
 * shared resource is freed.
 */
#include "kit/fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "net/http_client.h"
#include "platform/unicode.h"

namespace qv::test {

namespace {


std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (qv::ascii_iequals(k, name)) return v;
    return std::nullopt;
}

// The result is a view into the caller's text, so it must be copied before that text goes away, as
// handle_one does when it stores header names and values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}


// For set-up failures only: it ends the whole test binary. The text of a queued OpenSSL error is
// appended when there is one; socket errors leave that queue empty, so their callers put strerror
// into `what`.
[[noreturn]] void die(const std::string& what) {
    unsigned long e = ERR_get_error();
    char buf[256] = "";
    if (e != 0) ERR_error_string_n(e, buf, sizeof buf);
    std::fprintf(stderr, "fake server: %s %s\n", what.c_str(), buf);
    std::abort();
}

using RouteKey = std::pair<std::string, std::string>;  // method, path

// Either `handler` or `static_body` is set, and handle_one tests `static_body` first. A Route is
// copied for every request, so the body sits behind a shared pointer to keep large files cheap.
struct Route {
    Handler handler;
    // Set for bodies registered with serve(): GET/HEAD with ranges.
    std::shared_ptr<const std::string> static_body;
    std::string content_type;
};

// The byte stream of one connection, plain or TLS.
class Stream {
public:
    // Takes ownership of `ssl`, which may be null for plain HTTP, but not of `fd`, which
    // serve_connection closes under its own lock.
    Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Stream() {
        if (ssl_ != nullptr) SSL_free(ssl_);
    }

    bool handshake() { return ssl_ == nullptr || SSL_accept(ssl_) == 1; }

    // Appends what arrives to `buf`; false at end of stream or on error.
    bool read_some(std::string& buf) {
        char tmp[16384];
        long n;
        if (ssl_ != nullptr) {
            n = SSL_read(ssl_, tmp, sizeof tmp);
        } else {
            do n = ::recv(fd_, tmp, sizeof tmp, 0);
            while (n < 0 && errno == EINTR);
        }
        // An orderly end and an error are treated alike, since the caller drops the connection
        // either way.
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    }

    bool write_all(std::string_view data) {
        while (!data.empty()) {
            long n;
            if (ssl_ != nullptr) {
                // SSL_write takes an int length, so one call is capped at 1 GiB and the loop sends
                // the rest.
                n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(
                                                       data.size(), 1u << 30)));
            } else {
                do n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
                while (n < 0 && errno == EINTR);
            }
            if (n <= 0) return false;
            // A send may accept only part of the data; dropping what was taken makes the next
            // round continue from there.
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // An orderly end: TLS close_notify, then FIN.
    void close_gracefully() {
        // Sends close_notify without waiting for the client's own. Only the write side is shut
        // afterwards, so what was already sent can still be delivered.
        if (ssl_ != nullptr) SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
    }

private:
    int fd_;
    SSL* ssl_;
};

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
    return find_header(headers, name);
}

FakeResponse FakeResponse::text(std::string body, int status) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body), false};
}

FakeResponse FakeResponse::json(std::string body, int status) {
    return {status, {{"Content-Type", "application/json"}}, std::move(body), false};
}

FakeResponse FakeResponse::redirect(std::string location, int status) {
    return {status, {{"Location", std::move(location)}}, {}, false};
}

// ------------------------------------------------------------------ Impl

struct FakeServer::Impl {
    int listen_fd = -1;
    // The acceptor polls wake[0]; stop() writes a byte to wake[1] to get it out of a poll that has
    // no time-out.
    int wake[2] = {-1, -1};
    std::uint16_t port = 0;
    SSL_CTX* ssl_ctx = nullptr;
    std::thread acceptor;
    // Atomic because the accept and connection loops read it without taking `mutex`.
    std::atomic<bool> stopping{false};

    // Routes, behaviours and records.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // new request, or stopping
    std::map<RouteKey, Route> routes;
    std::map<RouteKey, RouteBehaviour> behaviours;
    std::set<RouteKey> held;  // see hold()
    std::vector<FakeRequest> records;
    std::uint64_t connections = 0;
    std::vector<std::string> cors_origins;  // see allow_origins

    // Connection threads; a finished one is joined by the acceptor.
    struct Conn {
        std::thread thread;
        int fd = -1;
    };
    // Guards `conns` and `finished`, apart from `mutex`. The two are never held together, so no
    // lock order between them has to be kept.
    std::mutex conn_mutex;
    std::map<std::uint64_t, Conn> conns;
    std::vector<std::uint64_t> finished;

    void start(const TlsIdentity* identity);
    void stop();
    void accept_loop();
    void reap_finished();
    void serve_connection(std::uint64_t id, int fd);
    bool handle_one(Stream& stream, std::string& buf, std::uint64_t id);
    // True when the full time has passed, false when the server is stopping, which ends the wait
    // early. Notifications for new requests also wake it, but the predicate sends it back to sleep
    // for the remaining time.
    bool sleep_for(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        return !changed.wait_for(lock, d, [&] { return stopping.load(); });
    }
};

// Everything the threads read without a lock, such as `port`, `ssl_ctx` and the descriptors, is
// set before the acceptor starts and stays fixed until the threads are joined. New set-up steps
// belong before the thread is created.
void FakeServer::Impl::start(const TlsIdentity* identity) {
    // A client that hangs up mid-reply must not kill the test binary.
    std::signal(SIGPIPE, SIG_IGN);

    if (identity != nullptr) {
        ssl_ctx = SSL_CTX_new(TLS_server_method());
        if (ssl_ctx == nullptr) die("SSL_CTX_new failed");
        BIO* cb = BIO_new_mem_buf(identity->cert_pem.data(),
                                  static_cast<int>(identity->cert_pem.size()));
        X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        BIO_free(cb);
        BIO* kb = BIO_new_mem_buf(identity->key_pem.data(),
                                  static_cast<int>(identity->key_pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        BIO_free(kb);
        if (cert == nullptr || key == nullptr || SSL_CTX_use_certificate(ssl_ctx, cert) != 1 ||
            SSL_CTX_use_PrivateKey(ssl_ctx, key) != 1)
            die("cannot load the TLS identity");
        // The context holds its own references to the certificate and key, so the local ones are
        // given up here.
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) die(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so parallel test runs do not collide; getsockname
    // below reads back the number chosen.
    addr.sin_port = 0;
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd, 128) != 0)
        die(std::string("bind/listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    if (::pipe2(wake, O_CLOEXEC) != 0) die("pipe2 failed");
    acceptor = std::thread([this] { accept_loop(); });
}

void FakeServer::Impl::accept_loop() {
    for (;;) {
        // Waiting on both descriptors lets one blocking poll serve new clients and shutdown alike.
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (stopping || r < 0 || (fds[1].revents & POLLIN) != 0) return;
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Small writes leave at once instead of being gathered, which the trickle fault depends on
        // to deliver separate pieces.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Finished threads are joined only here and in stop(), so an idle server may keep a few
        // ended ones until the next client connects.
        reap_finished();
        std::uint64_t id;
        {
            std::lock_guard lock(mutex);
            id = ++connections;
        }
        // Held until the thread object is stored. serve_connection needs the same lock to report
        // its end, so even a connection that ends at once cannot appear in `finished` before its
        // entry is complete.
        std::lock_guard lock(conn_mutex);
        auto& c = conns[id];
        c.fd = fd;
        c.thread = std::thread([this, id, fd] { serve_connection(id, fd); });
    }
}

void FakeServer::Impl::reap_finished() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(conn_mutex);
        for (auto id : finished) {
            auto it = conns.find(id);
            if (it == conns.end()) continue;
            done.push_back(std::move(it->second.thread));
            conns.erase(it);
        }
        finished.clear();
    }
    // Joined outside the lock so that other connections can report their end meanwhile. The
    // threads listed here have already done their last work, so the joins are short.
    for (auto& t : done) t.join();
}

void FakeServer::Impl::stop() {
    stopping = true;
    {
        // Taking and dropping the lock closes a gap: a waiter that saw `stopping` as false but is
        // not yet asleep still holds the mutex. Without this step the notification could fall in
        // between, and a held request would then wait forever.
        std::lock_guard lock(mutex);
    }
    changed.notify_all();
    if (wake[1] >= 0) {
        char c = 0;
        [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
    }
    // Once the acceptor is gone no connection can be added, so the pass below reaches every one
    // that is still open.
    if (acceptor.joinable()) acceptor.join();
    {
        // Wake connection threads blocked in a read or write.
        std::lock_guard lock(conn_mutex);
        for (auto& [id, c] : conns)
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    // The entries are moved out because each thread takes `conn_mutex` at its end; joining while
    // holding that lock would deadlock.
    std::map<std::uint64_t, Conn> left;
    {
        std::lock_guard lock(conn_mutex);
        left.swap(conns);
        finished.clear();
    }
    for (auto& [id, c] : left)
        if (c.thread.joinable()) c.thread.join();
    // The descriptors and the TLS context go last: the acceptor polled the former and connection
    // threads created their sessions from the latter, and all of them have been joined by now.
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
    if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
}

void FakeServer::Impl::serve_connection(std::uint64_t id, int fd) {
    SSL* ssl = nullptr;
    if (ssl_ctx != nullptr) {
        ssl = SSL_new(ssl_ctx);
        SSL_set_fd(ssl, fd);
    }
    {
        // The inner scope destroys the stream, and with it the TLS session, before the descriptor
        // is closed below.
        Stream stream(fd, ssl);
        if (stream.handshake()) {
            std::string buf;
            while (!stopping && handle_one(stream, buf, id)) {
            }
        }
        ERR_clear_error();
    }
    // Closing and marking the entry -1 happen under one lock. Otherwise stop() could shut down a
    // descriptor number that the system had already given to something else.
    std::lock_guard lock(conn_mutex);
    ::close(fd);
    auto it = conns.find(id);
    // The entry is missing when stop() has already taken the map; it then joins this thread
    // through its own copy.
    if (it != conns.end()) it->second.fd = -1;
    finished.push_back(id);
}

// Reads, answers and records one request. False when the connection is to
// be closed.
bool FakeServer::Impl::handle_one(Stream& stream, std::string& buf, std::uint64_t id) {
    // --- head
    std::size_t head_end;
    // `buf` outlives the call: bytes read beyond one request stay in it and begin the next, which
    // makes keep-alive and pipelined requests work. A head that has passed 1 MiB without its empty
    // line ends the connection.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (buf.size() > (1u << 20) || !stream.read_some(buf)) return false;
    }
    std::string head = buf.substr(0, head_end);
    buf.erase(0, head_end + 4);

    FakeRequest req;
    req.connection = id;
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = std::string_view(head).substr(0, line_end);
    // The target lies between the first and last space. For "GET /a?x=1 HTTP/1.1" these are at 3
    // and 10, giving the target "/a?x=1", path "/a" and query "x=1". With fewer than two spaces
    // the connection is closed without a reply or a record.
    std::size_t sp1 = request_line.find(' ');
    std::size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    req.method = request_line.substr(0, sp1);
    std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = request_line.substr(sp2 + 1);
    std::size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string_view::npos) req.query = target.substr(q + 1);

    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        // The last header has no line break of its own, because it was cut off together with the
        // empty line, so it runs to the end of `head`.
        if (e == std::string::npos) e = head.size();
        std::string_view line = std::string_view(head).substr(pos, e - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            req.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
        pos = e + 2;
    }

    // --- body
    if (auto expect = req.header("Expect"); expect && qv::ascii_iequals(*expect, "100-continue"))
        if (!stream.write_all("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    // Reads until `buf` holds at least `n` bytes. It may then hold more, so callers erase exactly
    // what they consumed.
    auto need = [&](std::size_t n) {
        while (buf.size() < n)
            if (!stream.read_some(buf)) return false;
        return true;
    };
    if (auto te = req.header("Transfer-Encoding"); te && qv::ascii_iequals(*te, "chunked")) {
        for (;;) {
            std::size_t e;
            while ((e = buf.find("\r\n")) == std::string::npos)
                if (!stream.read_some(buf)) return false;
            // The size is hexadecimal and parsing stops at the first other character, so "1a;x"
            // gives 26 and the extension is ignored.
            std::size_t size = std::strtoull(buf.substr(0, e).c_str(), nullptr, 16);
            buf.erase(0, e + 2);
            if (size == 0) {
                // Trailers end with an empty line.
                for (;;) {
                    while ((e = buf.find("\r\n")) == std::string::npos)
                        if (!stream.read_some(buf)) return false;
                    buf.erase(0, e + 2);
                    if (e == 0) break;
                }
                break;
            }
            // The two extra bytes are the line break that follows the chunk data; it is awaited
            // and erased but not added to the body.
            if (!need(size + 2)) return false;
            req.body.append(buf, 0, size);
            buf.erase(0, size + 2);
        }
    } else if (auto cl = req.header("Content-Length")) {
        std::size_t n = std::strtoull(cl->c_str(), nullptr, 10);
        if (!need(n)) return false;
        req.body = buf.substr(0, n);
        buf.erase(0, n);
    }

    // HTTP/1.0 closes by default and later versions stay open; a Connection header overrides
    // either.
    bool close_after = qv::ascii_iequals(version, "HTTP/1.0");
    if (auto c = req.header("Connection")) {
        if (qv::ascii_iequals(*c, "close")) close_after = true;
        if (qv::ascii_iequals(*c, "keep-alive")) close_after = false;
    }

    // --- route and behaviour (looked up under the lock, used outside it)
    const bool is_head = req.method == "HEAD";
    std::optional<Route> route;
    bool path_known = false;
    RouteBehaviour behaviour;
    std::vector<std::string> cors;
    {
        std::lock_guard lock(mutex);
        // Recorded once the body is complete but before any hold, delay or fault, so a test can
        // wait for a request to arrive while its reply is still outstanding.
        records.push_back(req);
        cors = cors_origins;
        auto find = [&](const std::string& method) -> std::optional<Route> {
            auto it = routes.find({method, req.path});
            if (it == routes.end()) return std::nullopt;
            // A copy, so removing or replacing the route does not disturb a request already under
            // way. It also means that state a handler captured by value starts afresh on each
            // request; lasting state must be captured by reference or pointer.
            return it->second;
        };
        route = find(req.method);
        if (!route && is_head) route = find("GET");
        // Only a miss needs to know whether another method serves the path;
        // a walk over every route on each request made the fake, not the
        // client, the cost of a launch of thousands of files.
        if (!route)
            for (const auto& [key, r] : routes)
                if (key.second == req.path) path_known = true;
        // Looked up by the method as sent: a HEAD answered by a GET route does not take on the GET
        // behaviour. The copy is made before counting down, so with `fault_times` 2 the first two
        // requests fail and the third is normal. A negative count is never reduced.
        if (auto it = behaviours.find({req.method, req.path}); it != behaviours.end()) {
            behaviour = it->second;
            if (it->second.fault != Fault::none && it->second.fault_times > 0 &&
                --it->second.fault_times == 0)
                it->second.fault = Fault::none;
        }
    }
    changed.notify_all();

    {
        std::unique_lock lock(mutex);
        // The hold is keyed by the method as sent, too. Shutdown also ends the wait, and the
        // connection then closes unanswered.
        changed.wait(lock, [&] { return stopping.load() || !held.contains({req.method, req.path}); });
        if (stopping) return false;
    }
    if (behaviour.delay.count() > 0 && !sleep_for(behaviour.delay)) return false;
    if (behaviour.fault == Fault::close_before_reply) return false;

    // --- reply
    // The CORS answer a public API gives a page of an allowed origin.
    const std::optional<std::string> origin = req.header("Origin");
    std::optional<std::string> allowed_origin;
    // The last matching entry wins: with "*" followed by the request's own origin, the reply names
    // that origin rather than "*". A "*" entry matches even when no Origin was sent.
    for (const auto& o : cors)
        if (o == "*" || (origin && *origin == o)) allowed_origin = o;
    const bool preflight = req.method == "OPTIONS" && !cors.empty() &&
                           req.header("Access-Control-Request-Method").has_value();
    FakeResponse res;
    // A registered OPTIONS route takes precedence over the built-in answer. An origin that is not
    // allowed still gets 204, but without the headers a browser needs to go ahead.
    if (preflight && !route) {
        res.status = 204;
        if (allowed_origin) {
            res.headers.emplace_back("Access-Control-Allow-Methods",
                                     "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
            if (auto h = req.header("Access-Control-Request-Headers"))
                res.headers.emplace_back("Access-Control-Allow-Headers", *h);
            res.headers.emplace_back("Access-Control-Max-Age", "600");
        }
    } else if (!route) {
        res = path_known ? FakeResponse::text("method not allowed\n", 405)
                         : FakeResponse::text("not found\n", 404);
    } else if (route->static_body) {
        const std::string& body = *route->static_body;
        res.headers = {{"Content-Type", route->content_type}, {"Accept-Ranges", "bytes"}};
        std::optional<std::string> range = req.header("Range");
        // For a 10-byte body, "bytes=2-5" gives from 2 and to 6, so four bytes and "bytes 2-5/10";
        // "bytes=8-99" is cut to end at 10. Suffix ranges such as "bytes=-5" and lists of ranges
        // are ignored and get the whole body with 200.
        std::size_t from = 0, to = body.size();  // [from, to)
        bool partial = false, unsatisfiable = false;
        if (range && range->rfind("bytes=", 0) == 0 && range->find(',') == std::string::npos) {
            std::string spec = range->substr(6);
            std::size_t dash = spec.find('-');
            if (dash != std::string::npos && dash > 0) {
                from = std::strtoull(spec.substr(0, dash).c_str(), nullptr, 10);
                if (dash + 1 < spec.size())
                    to = std::min<std::size_t>(
                        body.size(), std::strtoull(spec.c_str() + dash + 1, nullptr, 10) + 1);
                // An empty body makes any range that is parsed unsatisfiable, since even 0 is at
                // its end.
                if (from >= body.size() || from >= to)
                    unsatisfiable = true;
                else
                    partial = true;
            }
        }
        if (unsatisfiable) {
            res.status = 416;
            res.headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
        } else if (partial) {
            res.status = 206;
            res.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                          std::to_string(to - 1) + "/" +
                                                          std::to_string(body.size()));
            res.body = body.substr(from, to - from);
        } else {
            res.body = body;
        }
    } else {
        // Runs without the mutex, so a handler may call the server's own methods. Requests on
        // different connections can run the same handler at once. An exception leaving this thread
        // would end the process, hence the 500.
        try {
            res = route->handler(req);
        } catch (const std::exception& e) {
            res = FakeResponse::text(std::string("handler threw: ") + e.what() + "\n", 500);
        } catch (...) {
            res = FakeResponse::text("handler threw\n", 500);
        }
    }
    if (allowed_origin) {
        res.headers.emplace_back("Access-Control-Allow-Origin", *allowed_origin);
        if (*allowed_origin != "*") res.headers.emplace_back("Vary", "Origin");
    }
    if (res.close) close_after = true;

    const Fault fault = behaviour.fault;
    // Both faults break the framing: the client would wait for missing bytes, or take surplus ones
    // for the next reply, if the connection stayed open.
    if (fault == Fault::truncate_body || fault == Fault::wrong_content_length) close_after = true;

    // `declared` goes into Content-Length and `sent` is what is written. HEAD declares the full
    // size but sends nothing. For 10 bytes, truncate_body declares 10 and sends 5, while
    // wrong_content_length declares 5 and sends 10.
    std::size_t declared = res.body.size();
    std::size_t sent = is_head ? 0 : res.body.size();
    if (fault == Fault::truncate_body && !is_head)
        sent = res.body.empty() ? 0 : std::min(res.body.size() / 2, res.body.size() - 1);
    if (fault == Fault::wrong_content_length) declared = res.body.size() / 2;

    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + std::string(qv::http::reason_phrase(res.status)) +
                      "\r\n";
    for (const auto& [k, v] : res.headers) {
        // These headers are dropped from the handler's reply because the server writes its own
        // framing below, and a second, differing value would confuse the client.
        if (qv::ascii_iequals(k, "Content-Length") || qv::ascii_iequals(k, "Connection") ||
            qv::ascii_iequals(k, "Transfer-Encoding"))
            continue;
        out += k + ": " + v + "\r\n";
    }
    out += "Content-Length: " + std::to_string(declared) + "\r\n";
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";

    std::string_view body = std::string_view(res.body).substr(0, sent);
    if (fault == Fault::trickle) {
        if (!stream.write_all(out)) return false;
        // At least one byte per piece, since a step of 0 would never finish the loop.
        std::size_t step = std::max<std::size_t>(1, behaviour.trickle_bytes);
        while (!body.empty()) {
            std::size_t n = std::min(step, body.size());
            if (!stream.write_all(body.substr(0, n))) return false;
            body.remove_prefix(n);
            if (!body.empty() && !sleep_for(behaviour.trickle_pause)) return false;
        }
    } else {
        out.append(body);
        if (!stream.write_all(out)) return false;
    }

    if (close_after) {
        // A fault cuts the connection short; a normal close is orderly.
        if (fault == Fault::none || fault == Fault::trickle) stream.close_gracefully();
        return false;
    }
    return true;
}

// ------------------------------------------------------------ FakeServer

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) { impl_->start(nullptr); }

FakeServer::FakeServer(const TlsIdentity& identity) : impl_(std::make_unique<Impl>()) {
    impl_->start(&identity);
}

// Must finish before `impl_` is released, because all the threads work on that object through a
// plain pointer.
FakeServer::~FakeServer() { impl_->stop(); }

std::uint16_t FakeServer::port() const { return impl_->port; }
bool FakeServer::is_tls() const { return impl_->ssl_ctx != nullptr; }

std::string FakeServer::origin() const { return origin_for("127.0.0.1"); }

std::string FakeServer::url(std::string_view path_and_query) const {
    return origin() + std::string(path_and_query);
}

std::string FakeServer::origin_for(std::string_view host) const {
    return std::string(is_tls() ? "https://" : "http://") + std::string(host) + ":" +
           std::to_string(port());
}

std::string FakeServer::resolve_entry(std::string_view host) const {
    return std::string(host) + ":" + std::to_string(port()) + ":127.0.0.1";
}

// Replaces an earlier registration for the same method and path.
void FakeServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] = Route{std::move(handler), nullptr, {}};
}

void FakeServer::respond(std::string method, std::string path, FakeResponse response) {
    route(std::move(method), std::move(path),
          [response = std::move(response)](const FakeRequest&) { return response; });
}

// GET and HEAD share one copy of the body. Registering HEAD as well replaces any HEAD handler set
// earlier for this path.
void FakeServer::serve(std::string path, std::string body, std::string content_type) {
    auto shared = std::make_shared<const std::string>(std::move(body));
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{"GET", path}] = Route{nullptr, shared, content_type};
    impl_->routes[{"HEAD", path}] = Route{nullptr, shared, content_type};
}

// Only routes go; behaviours and holds set for the path stay and apply again if it is registered
// anew.
void FakeServer::remove(std::string_view path) {
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->routes, [&](const auto& kv) { return kv.first.second == path; });
}

void FakeServer::allow_origins(std::vector<std::string> origins) {
    std::lock_guard lock(impl_->mutex);
    impl_->cors_origins = std::move(origins);
}

// Replaces the whole behaviour, including a delay or fault set before, whereas set_delay and
// set_fault change only their own fields and keep the rest.
void FakeServer::set_behaviour(std::string method, std::string path, RouteBehaviour behaviour) {
    std::lock_guard lock(impl_->mutex);
    impl_->behaviours[{std::move(method), std::move(path)}] = behaviour;
}

void FakeServer::set_delay(std::string method, std::string path, std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->behaviours[{std::move(method), std::move(path)}].delay = delay;
}

// Holds do not add up: holding the same route twice still needs just one release.
void FakeServer::hold(std::string method, std::string path) {
    std::lock_guard lock(impl_->mutex);
    impl_->held.emplace(std::move(method), std::move(path));
}

void FakeServer::release(std::string method, std::string path) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->held.erase({std::move(method), std::move(path)});
    }
    impl_->changed.notify_all();
}

void FakeServer::set_fault(std::string method, std::string path, Fault fault, int times) {
    std::lock_guard lock(impl_->mutex);
    auto& b = impl_->behaviours[{std::move(method), std::move(path)}];
    // A count of 0 has to clear the fault, because handle_one counts down positive values only and
    // would otherwise apply it to every request.
    b.fault = times == 0 ? Fault::none : fault;
    b.fault_times = times;
}

std::vector<FakeRequest> FakeServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::vector<FakeRequest> FakeServer::requests_to(std::string_view method,
                                                 std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<FakeRequest> out;
    for (const auto& r : impl_->records)
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

std::optional<FakeRequest> FakeServer::last_request() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->records.empty()) return std::nullopt;
    return impl_->records.back();
}

std::size_t FakeServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records.size();
}

std::size_t FakeServer::request_count(std::string_view method, std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(
        std::count_if(impl_->records.begin(), impl_->records.end(),
                      [&](const FakeRequest& r) { return r.method == method && r.path == path; }));
}

std::size_t FakeServer::connection_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

// Connection numbers and the connection count keep running; only the request records start over.
void FakeServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->records.clear();
}

// Counts the records present, so after clear_requests() it counts from zero again. It returns at
// once when enough are already there.
bool FakeServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->records.size() >= n; });
}

}  // namespace qv::test
