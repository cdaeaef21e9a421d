// Requests to the LAN IPC server as the bytes of one connection: read by the
// same HTTP parser with the server's header and body caps, one request after
// another while the connection stays open (as the server reads its buffer's
// leftovers), and each routed (no socket; the window is a shell that drops
// every event). The bytes are read twice, all at once and arriving one at a
// time as from a client that trickles: both must give the same requests.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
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

// What the server's reads make of `bytes` when the socket hands them over at
// most `step` at a time: the parser sees everything received and not yet used.
Read read_connection(std::string_view bytes, size_t step) {
    Read out;
    size_t start = 0;     // first byte not used by an earlier request
    size_t received = 0;  // bytes the socket has handed over so far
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
                received = std::min(bytes.size(), received + step);
            }
            got_any = true;
            const size_t n = parser.put(boost::asio::buffer(bytes.data() + start, received - start), ec);
            start += n;
            if (ec == http::error::need_more) ec = {};
            if (ec || parser.is_done()) break;
            if (n == 0) {  // wants more than it has
                if (received == bytes.size()) break;
                received = std::min(bytes.size(), received + step);
            }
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::private_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qv::fuzz::NullShell shell;
    const std::string_view bytes = qv::fuzz::text(data, size);
    const Read whole = read_connection(bytes, bytes.size() + 1);
    if (!(read_connection(bytes, 1) == whole)) std::abort();
    for (const auto& r : whole.requests) (void)qv::handle_lan_ipc_request(shell, r);
    return 0;
}
