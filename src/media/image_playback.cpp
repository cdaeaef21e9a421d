/*
 * Answers a request for a library image with the path of a file the window can load.
 * cache_playback_image first turns away paths outside the backgrounds folder, missing files and
 * other file types, then returns an existing copy if there is one. Otherwise it decodes the source
 * and either hands back the source itself or writes a JPEG copy, asking the shell to allow the
 * file before its path is returned.
 */
#include "media/image_playback.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "port/shell.h"
#include "media/accent.h"
#include "media/backgrounds.h"
#include "media/media_files.h"
#include "media/video_playback.h"
#include "platform/store_file.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// `tag` and `side` are part of a copy's file name, `quality` is not: changing the quality alone
// leaves copies already made in use.
struct KindSpec {
    const char* tag;
    uint32_t side;
    int quality;
};

KindSpec spec_of(ImageKind kind) {
    return kind == ImageKind::Thumb ? KindSpec{"ithumb", 256, 72} : KindSpec{"idisp", 1280, 84};
}

// The lower-cased extension without its dot: "Sky.JPG" gives "jpg". The length test refuses a
// missing extension and a lone ".".
std::optional<std::string> accepted_extension(const fs::path& p) {
    std::string ext = p.extension().string();
    if (ext.size() < 2 || !is_valid_utf8(ext)) return std::nullopt;
    std::string e = lower_for_compare(ext.substr(1));
    for (const char* ok : {"jpg", "jpeg", "png", "gif", "webp", "bmp"})
        if (e == ok) return e;
    return std::nullopt;
}

}  // namespace

ImageKind image_kind_from_text(const std::optional<std::string>& kind) {
    return kind && ascii_iequals(*kind, "thumb") ? ImageKind::Thumb : ImageKind::Display;
}

// The key holds the source's stem, length and modification time, so an edited image gets a new
// name: "sky.png" of 500 bytes, changed at second 1000, gives "sky_500_1000_ithumb256.jpg".
std::optional<fs::path> playback_image_cache_path(const fs::path& source, ImageKind kind) {
    auto key = playback_cache_key(source);
    if (!key) return std::nullopt;
    KindSpec spec = spec_of(kind);
    return playback_cache_dir() / (*key + "_" + spec.tag + std::to_string(spec.side) + ".jpg");
}

std::expected<PlaybackImageSource, std::string> cache_playback_image(Shell& shell, std::string_view path_text,
                                                                     ImageKind kind) {
    fs::path path{std::string(path_text)};
    if (!is_in_backgrounds_dir(path)) return std::unexpected(std::string("Invalid image path"));
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::unexpected(std::string("Image file not found"));
    auto ext = accepted_extension(path);
    if (!ext) return std::unexpected(std::string("Unsupported image type"));
    KindSpec spec = spec_of(kind);

    if (auto cached = playback_image_cache_path(path, kind); cached && non_empty_file_length(*cached)) {
        if (auto r = allow_playback_cache_scope(shell, *cached); !r) return std::unexpected(r.error());
        return PlaybackImageSource{utf8_lossy(cached->string())};
    }

    auto bytes = read_image_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto dims = image_dimensions(*bytes);
    if (!dims) return std::unexpected(dims.error());
    const auto [w, h] = *dims;
    const bool shrink = std::max(w, h) > spec.side;
    // The longer side decides: 4000 x 3000 for a side of 1280 gives 0.32, so 1280 x 960. A thumb
    // of 5000 x 4 would round its height to 0, which the floor of 1 prevents.
    const double factor = std::min(static_cast<double>(spec.side) / w, static_cast<double>(spec.side) / h);
    auto scaled_side = [&](uint32_t v) {
        return shrink ? std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(v * factor))) : v;
    };
    const uint32_t tw = scaled_side(w), th = scaled_side(h);
    // Decoded no larger than the copy needs (a JPEG decodes at a fraction of
    // its size): the full picture is never in memory for a thumbnail.
    auto image = decode_image(*bytes, kMediaImageLimits, {tw, th});
    if (!image) return std::unexpected(image.error());
    // A JPEG shown as it is has still been decoded by this point, so one that cannot be decoded
    // gives an error instead of its path.
    if (kind == ImageKind::Display && (*ext == "jpg" || *ext == "jpeg") && !shrink) {
        (void)shell.allow_asset_file(path);
        return PlaybackImageSource{utf8_lossy(path.string())};
    }

    auto target = playback_image_cache_path(path, kind);
    if (!target) return std::unexpected(std::string("Could not cache image"));
    // The decoder may return a size other than the one asked for; the copy must have exactly the
    // computed one.
    if (image->width != tw || image->height != th) {
        auto scaled = resize_image(*image, tw, th);
        if (!scaled) return std::unexpected(scaled.error());
        *image = std::move(*scaled);
    }
    auto jpeg = encode_jpeg(*image, spec.quality);
    if (!jpeg) return std::unexpected(jpeg.error());
    if (auto r = create_dirs(target->parent_path()); !r) return std::unexpected(r.error());
    if (auto r = write_file_atomic(*target, *jpeg); !r) return std::unexpected(r.error());
    if (auto r = allow_playback_cache_scope(shell, *target); !r) return std::unexpected(r.error());
    return PlaybackImageSource{utf8_lossy(target->string())};
}

}  // namespace qv
