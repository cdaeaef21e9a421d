// Requests to the LAN IPC server as the bytes of one connection: read by the
// same HTTP parser with the server's header and body caps, one request after
// another while the connection stays open (as the server reads its buffer's
// leftovers), and each routed (no socket; the window is a shell that drops
// every event). The bytes are read twice, all at once and arriving a few at a
// time as from a client that trickles: both must give the same requests.
//
// The trickle hands over at least two bytes at a time: Boost 1.74's Beast
// asserts (wrongly, fixed upstream since) when a final chunk's line is
// followed by exactly one more byte in the next read. Release builds compile
// that assert out and read on correctly; a debug build stops there.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <vector>

#include "social/lan_ipc_routes.h"
#include "support.h"

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kMaxRequests = 8;

struct Read {
    std::vector<qv::LanIpcRequest> requests;
    bool failed = false;  // the connection ends on malformed HTTP
    bool operator==(const Read& o) const {
        if (failed != o.failed || requests.size() != o.requests.size()) return false;
        for (size_t i = 0; i < requests.size(); ++i) {
            const auto &a = requests[i], &b = o.requests[i];
            if (a.method != b.method || a.target != b.target || a.content_type != b.content_type ||
                a.body != b.body || a.body_unreadable != b.body_unreadable)
                return false;
        }
        return true;
    }
};

// What the server's reads make of `bytes` when the socket hands them over
// `steps` bytes at a time, in turn: the parser sees everything received and
// not yet used.
Read read_connection(std::string_view bytes, std::initializer_list<size_t> steps) {
    Read out;
    size_t start = 0;     // first byte not used by an earlier request
    size_t received = 0;  // bytes the socket has handed over so far
    size_t reads = 0;
    const auto receive = [&] {
        const size_t step = steps.begin()[reads++ % steps.size()];
        received = bytes.size() - received <= step ? bytes.size() : received + step;
    };
    while (out.requests.size() < kMaxRequests) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(qv::kLanIpcBodyLimit);
        parser.eager(true);
        beast::error_code ec;
        bool got_any = false;
        for (;;) {
            if (start == received) {
                if (received == bytes.size()) break;
                receive();
            }
            got_any = true;
            const size_t n = parser.put(boost::asio::buffer(bytes.data() + start, received - start), ec);
            start += n;
            // As Beast's read: what is left goes to the parser again, and
            // only "need more" waits for the socket.
            if (ec == http::error::need_more) {
                ec = {};
                if (received == bytes.size()) break;
                receive();
                continue;
            }
            if (ec || parser.is_done()) break;
        }
        // The end of the stream, as the server's read sees it; a connection
        // that closes before sending anything more never reaches the parser.
        if (!ec && !parser.is_done()) {
            if (!got_any && start == bytes.size()) return out;
            parser.put_eof(ec);
        }
        const bool too_large = ec == http::error::body_limit;
        if ((ec && !too_large) || !parser.is_header_done()) {
            out.failed = true;
            return out;
        }
        auto& req = parser.get();
        qv::LanIpcRequest r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        if (auto ct = req.find(http::field::content_type); ct != req.end()) r.content_type = std::string(ct->value());
        r.body_unreadable = too_large;
        if (!too_large) r.body = std::move(req.body());
        out.requests.push_back(std::move(r));
        // A refused body or a request that asks to close ends the connection.
        if (too_large || !req.keep_alive()) return out;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qv::fuzz::NullShell shell;
    const std::string_view bytes = qv::fuzz::text(data, size);
    const Read whole = read_connection(bytes, {bytes.size()});
    if (!(read_connection(bytes, {2, 3, 5}) == whole)) std::abort();
    for (const auto& r : whole.requests) (void)qv::handle_lan_ipc_request(shell, r);
    return 0;
}
