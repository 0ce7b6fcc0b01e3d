#include "chip_image.h"

#include <filesystem>

namespace sim {

std::string elf_beside(const std::string &hex_path)
{
    return std::filesystem::path(hex_path).replace_extension(".elf").string();
}

ChipImage load_chip_image(const std::string &hex_path)
{
    ChipImage image{read_hex_image(hex_path), std::nullopt, ""};
    const std::string elf_path = elf_beside(hex_path);
    std::error_code error;
    if (!std::filesystem::exists(elf_path, error)) {
        image.elf_note = "no " + elf_path;
        return image;
    }
    try {
        ElfImage elf = ElfImage::read(elf_path);
        const std::string difference = first_difference(image.hex, elf);
        if (!difference.empty()) {
            image.elf_note = elf_path + " is not the ELF of " + hex_path + ": " + difference;
            return image;
        }
        image.elf = std::move(elf);
    } catch (const ImageError &e) {
        image.elf_note = e.what();
    }
    return image;
}

} // namespace sim
