#include "platform/socket_owner.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

namespace {

constexpr std::string_view kTimeWait = "06";

bool parse_hex(std::string_view s, uint32_t& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
    return ec == std::errc() && end == s.data() + s.size();
}

// "0100007F:1F90" (tcp) or a 32-digit v4-mapped address (tcp6). The kernel
// prints each 32-bit word of the address as the number it reads from memory,
// so copying the parsed word back to memory restores the address's bytes.
std::optional<Ipv4Endpoint> parse_endpoint(std::string_view s) {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view addr = s.substr(0, colon);
    uint32_t port = 0;
    if (!parse_hex(s.substr(colon + 1), port) || port > 0xFFFF) return std::nullopt;
    if (addr.size() != 8 && addr.size() != 32) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    const size_t words = addr.size() / 8;
    for (size_t w = 0; w < words; ++w) {
        uint32_t v = 0;
        if (!parse_hex(addr.substr(w * 8, 8), v)) return std::nullopt;
        std::memcpy(bytes.data() + w * 4, &v, 4);
    }
    Ipv4Endpoint ep;
    ep.port = static_cast<uint16_t>(port);
    if (words == 1) {
        std::memcpy(ep.address.data(), bytes.data(), 4);
        return ep;
    }
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes.data(), kMapped, 12) != 0) return std::nullopt;
    std::memcpy(ep.address.data(), bytes.data() + 12, 4);
    return ep;
}

bool same(const Ipv4Endpoint& a, const Ipv4Endpoint& b) { return a.address == b.address && a.port == b.port; }

std::optional<uint32_t> find_in(const std::filesystem::path& table, const Ipv4Endpoint& peer,
                                const Ipv4Endpoint& local) {
    std::ifstream in(table);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;  // the header
    while (std::getline(in, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::vector<std::string_view> f;
        std::string_view rest = line;
        while (f.size() < 8) {
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const auto end = rest.find(' ');
            f.push_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end);
        }
        if (f.size() < 8 || f[3] == kTimeWait) continue;
        auto l = parse_endpoint(f[1]);
        auto r = parse_endpoint(f[2]);
        if (!l || !r || !same(*l, peer) || !same(*r, local)) continue;
        uint32_t uid = 0;
        auto [end, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
        if (ec != std::errc() || end != f[7].data() + f[7].size()) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint32_t> tcp_peer_uid(const Ipv4Endpoint& peer, const Ipv4Endpoint& local,
                                     const std::filesystem::path& proc_net) {
    if (auto uid = find_in(proc_net / "tcp", peer, local)) return uid;
    return find_in(proc_net / "tcp6", peer, local);
}

}  // namespace qv
