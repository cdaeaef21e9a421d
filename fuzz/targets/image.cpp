// Picture decoding of any bytes through the public face the skin and icon
// code use. A decoded image has the size its header gave and never exceeds
// the caller's limits, and it survives the encoders and the resizer.
#include <algorithm>
#include <cstdlib>

#include "platform/image.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = qv::fuzz::text(data, size);
    const auto dims = qv::image_dimensions(bytes);
    const qv::ImageLimits limits{.max_side = 512, .max_pixels = 512 * 256};
    const auto image = qv::decode_image(bytes, limits);
    if (!image) return 0;
    if (!dims || dims->first != image->width || dims->second != image->height) std::abort();
    if (image->width == 0 || image->height == 0 || image->width > limits.max_side ||
        image->height > limits.max_side || uint64_t{image->width} * image->height > limits.max_pixels)
        std::abort();
    if (image->pixels.size() != size_t{image->width} * image->height * 4) std::abort();

    // Decoded for a caller that shows it at 7 x 5: at least that on each side
    // the picture reaches, never more than the picture.
    if (const auto shown = qv::decode_image(bytes, limits, {7, 5})) {
        if (shown->width < std::min(7u, image->width) || shown->height < std::min(5u, image->height) ||
            shown->width > image->width || shown->height > image->height ||
            shown->pixels.size() != size_t{shown->width} * shown->height * 4)
            std::abort();
    }

    const auto png = qv::encode_png(*image);
    if (!png) std::abort();
    const auto back = qv::decode_image(*png, limits);
    if (!back || back->pixels != image->pixels) std::abort();
    if (!qv::resize_image(*image, 7, 5)) std::abort();
    (void)qv::crop_image(*image, 0, 0, image->width, image->height);
    return 0;
}
