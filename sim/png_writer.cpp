#include "png_writer.h"

#include <png.h>

namespace sim {

bool write_png(const std::string &path, const GreyImage &image, std::string *error)
{
    const std::size_t expected = static_cast<std::size_t>(image.width) * image.height;
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) {
        if (error != nullptr) {
            *error = "picture size does not match its pixels";
        }
        return false;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_GRAY;
    const bool ok = png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(),
                                            image.width, nullptr) != 0;
    if (!ok && error != nullptr) {
        *error = png.message;
    }
    png_image_free(&png);
    return ok;
}

} // namespace sim
