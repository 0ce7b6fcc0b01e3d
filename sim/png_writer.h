// Writing a picture as a PNG file, for display frames and other views of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// An 8-bit grey picture, rows from the top, `width` pixels per row (0 black, 255 white).
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The bytes of `image` as a PNG file. On failure returns false with the reason in `error`.
// Encoding in memory keeps the file itself in the caller's hands: libpng's own file writer
// removes the path when a write fails, and a path such as /dev/full is no file to remove.
bool encode_png(const GreyImage &image, std::vector<std::uint8_t> &bytes,
                std::string *error = nullptr);

// Writes `image` to `path` as a PNG. On failure returns false with the reason in `error`.
bool write_png(const std::string &path, const GreyImage &image, std::string *error = nullptr);

} // namespace sim
