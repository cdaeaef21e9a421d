#pragma once
// A small, real HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for
// tests of everything that talks to the network. Plain or TLS (certificates
// from TestCa), one thread per connection, keep-alive, recorded requests,
// per-route delays and injected faults.
//
//     qv::test::FakeServer server;                       // http://127.0.0.1:PORT
//     server.serve("/files/a.bin", bytes);               // GET/HEAD, Range
//     server.route("POST", "/token", [](const FakeRequest& r) {
//         return FakeResponse::json(R"({"ok":true})");
//     });
//     server.set_fault("GET", "/files/a.bin", Fault::truncate_body);
//     ... server.url("/files/a.bin") ... server.request_count("GET", "/token") ...
//
//     FakeServer https(TestCa::shared().issue({"resources.example.net"}));
//     // https.origin_for("resources.example.net") with https.resolve_entry(...)
//
// Paths are matched exactly as sent (no percent-decoding, no trailing-slash
// folding); the query string is split off and recorded separately. Unknown
// paths answer 404, a known path with another method 405. A GET handler also
// answers HEAD (without the body) unless HEAD has a handler of its own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/test_ca.h"

namespace qv::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
    std::string method{};
    std::string path{};    // the request target up to '?'
    std::string query{};   // after '?', without it; empty when there is none
    HeaderList headers{};  // in arrival order, names as sent
    std::string body{};    // de-chunked when sent chunked
    std::uint64_t connection = 0;  // 1-based number of the connection that carried it

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
    int status = 200;
    HeaderList headers{};  // Content-Length is always set by the server
    std::string body{};
    bool close = false;  // close the connection after this reply

    static FakeResponse text(std::string body, int status = 200);
    static FakeResponse json(std::string body, int status = 200);
    static FakeResponse redirect(std::string location, int status = 302);
};

using Handler = std::function<FakeResponse(const FakeRequest&)>;

enum class Fault {
    none,
    // Reads the request, then closes the connection without a byte of reply.
    close_before_reply,
    // Sends the headers with the full Content-Length and only the first half
    // of a non-empty body (at least one byte short), then closes.
    truncate_body,
    // Declares a Content-Length of half the body, sends the whole body and
    // closes: the client sees a "complete" but shortened body.
    wrong_content_length,
    // Sends the headers at once and the body in pieces of `trickle_bytes`
    // with `trickle_pause` between them.
    trickle,
};

struct RouteBehaviour {
    std::chrono::milliseconds delay{0};  // before anything is sent
    Fault fault = Fault::none;
    // How many requests the fault applies to, from now on; afterwards the
    // route answers normally. Negative: every request.
    int fault_times = -1;
    std::size_t trickle_bytes = 1;
    std::chrono::milliseconds trickle_pause{5};
};

class FakeServer {
public:
    // Plain HTTP.
    FakeServer();
    // HTTPS with this certificate (see TestCa::issue).
    explicit FakeServer(const TlsIdentity& identity);
    // Stops accepting, cuts open connections, wakes delays and joins every
    // thread.
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const;
    bool is_tls() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string origin() const;
    // origin() followed by `path_and_query` (which starts with '/').
    std::string url(std::string_view path_and_query) const;
    // The scheme, `host`, ":" and the port: a real-looking address for this
    // server, reachable through resolve_entry(host).
    std::string origin_for(std::string_view host) const;
    // "host:PORT:127.0.0.1", the form of libcurl's resolve list.
    std::string resolve_entry(std::string_view host) const;

    // Answers requests with this method and path.
    void route(std::string method, std::string path, Handler handler);
    // Answers requests with this method and path with a fixed reply.
    void respond(std::string method, std::string path, FakeResponse response);
    // Serves a fixed body for GET and HEAD, with "Accept-Ranges: bytes" and
    // single ranges "bytes=N-" and "bytes=N-M" (206 with Content-Range; 416
    // when N lies at or beyond the end).
    void serve(std::string path, std::string body,
               std::string content_type = "application/octet-stream");
    // Forgets the route (all methods) at this path.
    void remove(std::string_view path);

    // Answers like a public API to a web page of one of these origins (e.g.
    // "app://localhost"; "*" allows any and is sent as "*"): replies to a
    // request whose Origin is allowed carry Access-Control-Allow-Origin, and
    // preflights (OPTIONS with Access-Control-Request-Method) to any path get
    // 204 with the allowed methods and the requested headers. None by default.
    void allow_origins(std::vector<std::string> origins);

    void set_behaviour(std::string method, std::string path, RouteBehaviour behaviour);
    void set_delay(std::string method, std::string path, std::chrono::milliseconds delay);
    void set_fault(std::string method, std::string path, Fault fault, int times = -1);
    // Requests with this method and path are recorded and then wait,
    // unanswered, until release() (or the server's end): a test holds a reply
    // for exactly as long as it needs, where a delay would guess.
    void hold(std::string method, std::string path);
    void release(std::string method, std::string path);

    // Every request received so far (known routes or not), in arrival order.
    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests_to(std::string_view method, std::string_view path) const;
    std::optional<FakeRequest> last_request() const;
    std::size_t request_count() const;
    std::size_t request_count(std::string_view method, std::string_view path) const;
    // Connections accepted so far (a TLS connection counts once its
    // handshake began).
    std::size_t connection_count() const;
    void clear_requests();
    // Waits until at least `n` requests have arrived in total; false on
    // time-out.
    bool wait_for_requests(std::size_t n,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::test
