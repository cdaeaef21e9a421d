#pragma once
// The program's one HTTP client (libcurl), built on first use and shared by
// every thread. What every request gets, whatever the caller asks for:
//
// - connection reuse (idle handles keep their connections; DNS answers and TLS
//   sessions are shared between all handles);
// - redirects followed (at most 10), and only http and https, for the first
//   address and for every redirect target (see Redirects for requests that
//   carry credentials);
// - proxies from the environment (http_proxy, https_proxy, no_proxy, ...);
// - server certificates and host names verified against the system's CA
//   bundle plus the endpoints' `ca_file`, when one is set;
// - the endpoints' `resolve` and `connect_to` entries;
// - a connect time-out of 15 s, and an abort when less than 1 byte/s arrives
//   for 30 s;
// - no default headers (no User-Agent, no Accept-Encoding): each caller sets
//   its own.
//
// Errors are English sentences, never with header values or query strings
// (which may hold secrets). A status outside 200-299 is not an error here: the
// caller decides (see status_error_text).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr long kLowSpeedBytesPerSecond = 1;
inline constexpr std::chrono::seconds kLowSpeedTime{30};
inline constexpr long kMaxRedirects = 10;

// What a request does with a redirect (a 3xx reply other than 304 with a
// Location).
enum class Redirects {
    // Follows it to any http or https address.
    Follow,
    // Hands the 3xx reply to the caller.
    Return,
    // Follows it only to an https address of the same origin (scheme, host
    // and port); any other target fails with refused_redirect_text() and is
    // never contacted. For requests that carry tokens or passwords in their
    // headers or body, which a redirect would otherwise re-send to another
    // host or in clear.
    SameOrigin,
};

struct Request {
    std::string method = "GET";  // "HEAD" sends no body and reads none
    std::string url{};
    Headers headers{};
    // Sent for every method but GET and HEAD (an empty POST body is sent as
    // Content-Length: 0).
    std::string body{};
    // Limit for the whole request, connection to last body byte; none: only
    // the connect time-out and the low-speed abort apply.
    std::optional<std::chrono::milliseconds> timeout{};
    // Replies with a longer body (declared or received) fail.
    std::optional<std::uint64_t> max_body_bytes{};
    Redirects redirects = Redirects::Follow;
    // Set from any thread to stop the request (checked on every piece of the
    // body and at least about once a second while waiting).
    const std::atomic<bool>* cancel = nullptr;
};

struct Response {
    long status = 0;
    // Of the final response (after redirects), names as the server sent them.
    Headers headers{};
    // Empty for send_streaming().
    std::string body{};
    // The address of the final response.
    std::string url{};

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // Content-Length when the reply declared a valid one.
    std::optional<std::uint64_t> content_length() const;
    bool ok() const { return status >= 200 && status <= 299; }
};

// Sends the request and reads the whole body.
std::expected<Response, std::string> send(const Request& request);

struct StreamHandlers {
    // Called once with the final status and headers, before the first body
    // byte (also for an empty body). Returning false stops the transfer.
    std::function<bool(const Response& head)> on_head{};
    // Each piece of the body, in order. Returning false stops the transfer.
    std::function<bool(std::string_view chunk)> on_data{};
};

// Sends the request and hands the body to `handlers` as it arrives (for
// downloads into a part file with hashing and progress). The returned
// Response has an empty body. A handler's `false` ends the call with the
// error kStoppedByReceiver.
std::expected<Response, std::string> send_streaming(const Request& request,
                                                    const StreamHandlers& handlers);

// What send_keeping_body gathered: the status once a head arrived (none when
// the request failed before one), the body read, and the call's own result.
struct KeptReply {
    std::optional<long> status;
    std::string body;
    std::expected<Response, std::string> sent;
};

// Sends the request and keeps the body in memory. With `refused_body` false a
// reply outside 200-299 stops at its head (the call then fails with
// kStoppedByReceiver) and its body is never read.
KeptReply send_keeping_body(const Request& request, bool refused_body);

inline constexpr std::string_view kStoppedByReceiver = "The transfer was stopped by its receiver.";
inline constexpr std::string_view kCancelled = "The request was cancelled.";

// "Refused to follow a redirect from {from} to {to} for a request that
// carries credentials." (both addresses redacted).
std::string refused_redirect_text(std::string_view from, std::string_view to);

// The standard reason phrase of a status ("Not Found"); empty when unknown.
std::string_view reason_phrase(long status);
// The status and its reason phrase: "404 Not Found" (just "599" when unknown).
std::string status_text(long status);
// The client's text for a refused status, naming the status and the address:
// "HTTP status 404 Not Found for https://host/path".
std::string status_error_text(long status, std::string_view url);
// The address without user information and query, for messages and logs.
std::string redact_url(std::string_view url);
// The text for a reply body that is not the record the caller expected:
// "The reply could not be decoded: {reader error}".
std::string undecodable_body_text(std::string_view reader_error);

}  // namespace qv::http
