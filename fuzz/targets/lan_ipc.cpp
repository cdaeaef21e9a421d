// A request to the LAN IPC server as the bytes of one HTTP message: read by
// the same HTTP parser with the server's header and body caps, then routed
// (no socket; the window is a shell that drops every event).
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "social/lan_ipc_routes.h"
#include "support.h"

namespace beast = boost::beast;
namespace http = beast::http;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::private_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qv::fuzz::NullShell shell;
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(qv::kLanIpcBodyLimit);
    parser.eager(true);

    beast::error_code ec;
    size_t used = 0;
    while (used < size && !parser.is_done()) {
        const size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
        used += n;
        if (ec || n == 0) break;
    }
    if (ec == http::error::need_more) ec = {};
    // The end of the stream, as the server's read sees it; a connection that
    // closes before sending anything never reaches the parser.
    if (!ec && !parser.is_done() && parser.got_some()) parser.put_eof(ec);
    const bool too_large = ec == http::error::body_limit;
    if (ec && !too_large) return 0;
    if (!parser.is_header_done()) return 0;

    auto& req = parser.get();
    qv::LanIpcRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    if (auto ct = req.find(http::field::content_type); ct != req.end()) r.content_type = std::string(ct->value());
    r.body_unreadable = too_large;
    if (!too_large) r.body = std::move(req.body());
    (void)qv::handle_lan_ipc_request(shell, r);
    return 0;
}
