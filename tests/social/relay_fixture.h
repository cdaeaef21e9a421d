#pragma once
// What the relay tests and the relay benchmark share: a Shell that plays the
// two front ends and the data channel between them (bytes the guest relay
// emits come back to the host relay as page events and the other way round),
// and a fake LAN world that echoes every byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/shell.h"
#include "social/loopback.h"

namespace qv::test {

class TunnelShell : public Shell {
public:
    void emit(std::string_view event, std::string payload_json) override {
        if (event == "guest-bytes-to-tunnel") return deliver_page_event("tunnel-bytes-to-minecraft", payload_json);
        if (event == "minecraft-bytes-to-tunnel") return deliver_page_event("tunnel-bytes-to-guest", payload_json);
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(event) + " " + payload_json);
        cv_.notify_all();
    }
    std::expected<void, std::string> allow_asset_file(const std::filesystem::path&) override { return {}; }
    std::expected<void, std::string> allow_asset_dir(const std::filesystem::path&, bool) override { return {}; }

    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until `line` ("event payload") has been seen `n` times.
    bool wait_for(const std::string& line, size_t n = 1) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            size_t k = 0;
            for (const auto& e : events_) k += e == line;
            return k >= n;
        });
    }
    size_t count(const std::string& line) {
        std::lock_guard lock(mutex_);
        size_t k = 0;
        for (const auto& e : events_) k += e == line;
        return k;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// A game's LAN server stand-in on 127.0.0.1:<port>: echoes every byte, any
// number of connections one after another.
class EchoServer {
public:
    EchoServer() {
        fd_ = listen_loopback(port_);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                ++connections_;
                std::thread([c] {
                    std::vector<char> buf(65536);
                    for (;;) {
                        ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
                        if (n <= 0) break;
                        for (ssize_t off = 0; off < n;) {
                            ssize_t w = ::send(c, buf.data() + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                            if (w <= 0) break;
                            off += w;
                        }
                    }
                    ::close(c);
                }).detach();
            }
        });
    }
    ~EchoServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace qv::test
