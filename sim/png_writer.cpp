/*
 * Encodes a grey picture to PNG bytes in memory with libpng's simplified API, then writes them to
 * a file in one go. A picture that fails to encode returns before the path is opened, so a file
 * already there keeps its contents.
 */
#include "png_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <png.h>

namespace sim {

namespace {

void set_error(std::string *error, const std::string &text)
{
    if (error != nullptr) {
        *error = text;
    }
}

} // namespace

bool encode_png(const GreyImage &image, std::vector<std::uint8_t> &bytes, std::string *error)
{
    // A negative width or height wraps in this product, so the sign tests have to stand beside the
    // size comparison.
    const std::size_t expected = static_cast<std::size_t>(image.width) * image.height;
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) {
        set_error(error, "picture size does not match its pixels");
        return false;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_GRAY;
    // The first call asks for the size, the second writes.
    png_alloc_size_t size = 0;
    bool ok = png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(),
                                        image.width, nullptr) != 0;
    if (ok) {
        bytes.resize(size);
        ok = png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(),
                                       image.width, nullptr) != 0;
        // The second call leaves the number of bytes really written in `size`.
        bytes.resize(size);
    }
    if (!ok) {
        set_error(error, png.message);
    }
    png_image_free(&png);
    return ok;
}

bool write_png(const std::string &path, const GreyImage &image, std::string *error)
{
    std::vector<std::uint8_t> bytes;
    if (!encode_png(image, bytes, error)) {
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails late, as on a full disk, shows in the
    // stream state tested next.
    out.close();
    if (!out) {
        set_error(error, std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace sim
