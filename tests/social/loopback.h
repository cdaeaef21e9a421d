#pragma once
// Plain loopback sockets for the social bridge's tests: a raw HTTP/1.1
// client (so a test controls every header, Host included) and byte helpers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/unicode.h"

namespace qv::test {

// A listening socket on 127.0.0.1 with a port the system picks; `port` gets it.
inline int listen_loopback(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

inline int connect_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

inline bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads exactly n bytes (fewer when the peer closes or the wait times out).
inline std::string recv_exactly(int fd, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t k = ::recv(fd, out.data() + got, n - got, 0);
        if (k <= 0) break;
        got += static_cast<size_t>(k);
    }
    out.resize(got);
    return out;
}

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool closed = false;  // the server closed instead of answering
};

// One request on an open connection; `head` true for HEAD (no body read).
inline HttpReply http_exchange(int fd, const std::string& request, bool head = false) {
    HttpReply r;
    if (!send_all(fd, request)) {
        r.closed = true;
        return r;
    }
    std::string buf;
    char c;
    while (buf.find("\r\n\r\n") == std::string::npos) {
        ssize_t k = ::recv(fd, &c, 1, 0);
        if (k <= 0) {
            r.closed = true;
            return r;
        }
        buf += c;
    }
    size_t line_end = buf.find("\r\n");
    r.status = std::stoi(buf.substr(9, 3));
    size_t pos = line_end + 2;
    while (pos < buf.size() - 2) {
        size_t e = buf.find("\r\n", pos);
        std::string line = buf.substr(pos, e - pos);
        auto colon = line.find(':');
        r.headers[to_lower(line.substr(0, colon))] = std::string(trim(line.substr(colon + 1)));
        pos = e + 2;
    }
    size_t len = r.headers.contains("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    if (!head) r.body = recv_exactly(fd, len);
    return r;
}

inline std::string http_request(const std::string& method, const std::string& target, uint16_t port,
                                 const std::string& body = "",
                                 const std::optional<std::string>& content_type = std::nullopt,
                                 const std::optional<std::string>& host = std::nullopt) {
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    req += "Host: " + (host ? *host : "127.0.0.1:" + std::to_string(port)) + "\r\n";
    if (content_type) req += "Content-Type: " + *content_type + "\r\n";
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    return req;
}

}  // namespace qv::test
