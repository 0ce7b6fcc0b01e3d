// The chip image as a device programmer takes it: an Intel HEX file of the PIC32MX220F032B's
// flash at physical addresses, read with srecord's reader (checksums, record types, extended
// addresses). A file that cannot be flashed as it stands is refused with its name, the line and
// what is wrong:
//   - a line srecord cannot read (a bad checksum, a malformed record), or one it warns about
//     (lines that are no records, a missing end-of-file record: the file may be cut short);
//   - a data record that does not lie wholly in program flash or boot flash, the only memories a
//     programmer writes (a record at a KSEG0/KSEG1 address is said to be one);
//   - a record that writes bytes an earlier record wrote already;
//   - no code at the reset address, 0x1FC00000 (0xBFC00000 to the core): nothing there, or erased.
// A start-address record is ignored, as a programmer ignores it: the chip starts at its reset
// address.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../core/memory_map.h"

namespace sim {

// A flash memory of the chip a programmer can write, by physical address.
struct FlashMemory {
    const char *name;
    std::uint32_t physical;
    std::uint32_t size;

    bool holds(std::uint32_t from, std::uint32_t to) const  // [from, to)
    {
        return from >= physical && to >= from && to - physical <= size;
    }
};

inline constexpr FlashMemory kFlashMemories[] = {
    {"program flash", kProgramFlashPhysical, kProgramFlashSize},
    {"boot flash", kBootFlashPhysical, kBootFlashSize},  // the configuration words at its end
};
inline constexpr std::uint32_t kResetAddress = kBootFlashPhysical;  // 0xBFC00000 in KSEG1

struct HexImage {
    std::string path;
    std::vector<MemoryBlock> blocks;  // one per data record, in the file's order
    std::vector<int> lines;           // the line of each

    // The little-endian word at a physical address, if the file holds all four bytes.
    std::optional<std::uint32_t> word(std::uint32_t address) const;
    std::size_t byte_count() const;
};

// Why an image is refused: "PATH:LINE: what is wrong" (or "PATH: ..." for the file as a whole).
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads and checks the file; throws ImageError.
HexImage read_hex_image(const std::string &path);

} // namespace sim
