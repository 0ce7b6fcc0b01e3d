// The chip image as the virtual instrument runs it: the Intel HEX file that is flashed (the file
// that is flashed is the file that is tested), and the ELF beside it (same name, .elf) when it is
// there, for its symbols. The ELF is only believed when it loads exactly what the HEX file holds;
// otherwise the run goes on without symbols and says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "elf_file.h"
#include "hex_file.h"

namespace sim {

struct ChipImage {
    HexImage hex;
    std::optional<ElfImage> elf;
    std::string elf_note;  // why there are no symbols: no ELF, unreadable, not the HEX's

    // The code or data at a virtual address ("main+0x1c"), "" without symbols or a name.
    std::string describe(std::uint32_t address) const { return elf ? elf->describe(address) : ""; }
    std::optional<std::uint32_t> symbol(const std::string &name) const
    {
        return elf ? elf->value(name) : std::nullopt;
    }
};

// The ELF that belongs to a HEX file: the same path with .elf for its extension.
std::string elf_beside(const std::string &hex_path);

// Reads the HEX file (refusals throw ImageError) and the ELF beside it.
ChipImage load_chip_image(const std::string &hex_path);

} // namespace sim
