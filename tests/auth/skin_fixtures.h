#pragma once
// Fixtures of the skin tests: skin textures made at test time (PNG through
// the image module, WebP through libwebp, a PNG whose header lies about its
// size), textures properties, and one fake HTTPS server that stands in for
// the game services, the name lookup, the session server and the texture
// host under their real names.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <webp/encode.h>

#include "kit/fake_server.h"
#include "kit/scoped_endpoints.h"
#include "kit/test_ca.h"
#include "platform/base64.h"
#include "platform/image.h"

namespace qv::test_skins {

struct Rgba {
    uint8_t r, g, b, a;
};

// A texture of `w` x `h` filled with `fill`; the face (8,8)-(15,15) in `face`
// and, when the texture has room, the hat (40,8)-(47,15) in `hat`.
inline RgbaImage make_skin(uint32_t w, uint32_t h, Rgba face, Rgba hat, Rgba fill = {0, 0, 0, 0}) {
    RgbaImage img(w, h);
    auto put = [&](uint32_t x, uint32_t y, Rgba c) {
        uint8_t* p = img.at(x, y);
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) put(x, y, fill);
    for (uint32_t y = 8; y < 16 && y < h; ++y) {
        for (uint32_t x = 8; x < 16 && x < w; ++x) put(x, y, face);
        for (uint32_t x = 40; x < 48 && x < w; ++x) put(x, y, hat);
    }
    return img;
}

inline std::string png_of(const RgbaImage& img) { return encode_png(img).value_or(""); }

inline std::string webp_of(const RgbaImage& img) {
    uint8_t* out = nullptr;
    size_t n = WebPEncodeLosslessRGBA(img.pixels.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                                      static_cast<int>(img.width * 4), &out);
    std::string bytes(reinterpret_cast<char*>(out), n);
    WebPFree(out);
    return bytes;
}

// A real 1 x 1 PNG whose header then claims `w` x `h` (with a valid CRC), as
// a hostile texture host would send it.
inline std::string png_claiming(uint32_t w, uint32_t h) {
    std::string png = png_of(RgbaImage(1, 1));
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(16, w);  // IHDR data starts after the signature (8), length (4), type (4)
    put32(20, h);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 12 + 4 + 13; ++i) {  // type and data
        crc ^= static_cast<uint8_t>(png[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    put32(29, ~crc);
    return png;
}

// The Base64 value of a "textures" property holding `payload_json`.
inline std::string textures_value(std::string_view payload_json) { return base64::encode(payload_json); }

inline std::string session_profile(std::string_view id, std::string_view payload_json) {
    return R"({"id":")" + std::string(id) + R"(","name":"x","properties":[{"name":"textures","value":")" +
           textures_value(payload_json) + R"(","signature":"sig"}]})";
}

// One TLS server answering for every service host, and the endpoints pointed
// at it by name. Texture URLs handed out by fixtures use plain "http://" so
// that a fetch which skipped the upgrade to https fails against TLS.
class FakeServices {
public:
    static constexpr const char* kGameServices = "api.minecraftservices.com";
    static constexpr const char* kNameLookup = "api.mojang.com";
    static constexpr const char* kSessionServer = "sessionserver.mojang.com";
    static constexpr const char* kTextures = "textures.minecraft.net";

    FakeServices()
        : server(test::TestCa::shared().issue({kGameServices, kNameLookup, kSessionServer, kTextures})),
          endpoints([this](Endpoints& e) {
              e.ca_file = test::TestCa::shared().cert_file().string();
              e.resolve = {server.resolve_entry(kGameServices), server.resolve_entry(kNameLookup),
                           server.resolve_entry(kSessionServer), server.resolve_entry(kTextures)};
              e.game_services_base = server.origin_for(kGameServices);
              e.name_lookup_base = server.origin_for(kNameLookup);
              e.session_server_base = server.origin_for(kSessionServer);
              e.textures_base = server.origin_for(kTextures);
          }) {}

    // "http://textures.minecraft.net:PORT/texture/<name>" (as profiles give
    // it) and its https form (as it is fetched).
    std::string texture_http_url(std::string_view name) const {
        return "http://" + std::string(kTextures) + ":" + std::to_string(server.port()) + "/texture/" +
               std::string(name);
    }
    std::string texture_url(std::string_view name) const {
        return server.origin_for(kTextures) + "/texture/" + std::string(name);
    }
    void serve_texture(std::string_view name, std::string bytes) {
        server.serve("/texture/" + std::string(name), std::move(bytes), "image/png");
    }

    test::FakeServer server;
    test::ScopedEndpoints endpoints;
};

}  // namespace qv::test_skins
