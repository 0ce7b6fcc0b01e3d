// The chip image a sweep runs on the core model instead of the PC build (--image FILE). It is
// read and checked by the loader fgsim --image uses, before anything runs, and known in
// sweep.json by its path and the SHA-256 of the HEX file's bytes: a resumed sweep reads the
// file again and refuses one whose digest has changed since, and shards of different images
// are different sweeps, which merge refuses.
//
// With --direct the sweep writes the firmware's encoder count, a word of the image's RAM; its
// address comes from the ELF beside the HEX file, so --direct on an image without that ELF (or
// with one that is not the HEX file's) is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "image/chip_image.h"

namespace fgsim::sweep {

struct ImageChoice {
    std::string path;    // as given
    std::string sha256;  // of the HEX file's bytes, 64 hexadecimal digits
    // What the core runs; null in a definition read back from sweep.json until it is loaded.
    std::shared_ptr<const sim::ChipImage> loaded;
    // The encoder count's virtual address in RAM, when the sweep sets orders directly.
    std::optional<std::uint32_t> encoder_count;

    // How a row names the image: the path and the digest's first 12 digits.
    std::string label() const;
};

// Reads and checks the HEX file (and, with `direct`, finds the encoder count in the ELF beside
// it). Throws InputError with the loader's message.
ImageChoice choose_image(const std::string &path, bool direct);

// Reads the image of a sweep defined earlier again, for more runs of it: the same checks, and
// the same bytes as when the sweep started. Throws InputError.
void load_image_again(ImageChoice &image, bool direct);

} // namespace fgsim::sweep
