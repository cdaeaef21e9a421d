#pragma once
// Head icons: the face of a skin texture with its hat layer laid over it,
// scaled without smoothing and handed out as a PNG data URL.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/image.h"

namespace qv {

// Texture downloads are capped: a skin is a few kilobytes, and the decoder
// refuses anything larger than this per side before decoding.
inline constexpr std::uint64_t kMaxTextureBytes = 2 * 1024 * 1024;
inline constexpr std::uint32_t kMaxTextureSide = 4096;
inline constexpr std::uint32_t kHeadIconSize = 32;

// The face (8,8 8x8), with the hat (40,8 8x8) of a texture at least 64 high
// composed over it, scaled to `edge` x `edge` by nearest neighbour. A texture
// narrower than 64 or lower than 32 gives an opaque grey (120,120,120) square.
RgbaImage render_skin_head(const RgbaImage& skin, std::uint32_t edge);

// "data:image/png;base64," and the Base64 of the image as PNG.
std::expected<std::string, std::string> encode_png_data_url(const RgbaImage& image);

// Downloads the texture at `url` (whatever the status: an error page fails in
// the decoder) and makes its 32 x 32 head icon. Blocks on the network and
// decodes in the calling thread: call it on the blocking pool.
std::expected<std::string, std::string> skin_head_data_url(std::string_view url);

}  // namespace qv
