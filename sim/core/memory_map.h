// The memories of the PIC32MX220F032B as the core sees them: 8 KB of RAM, 32 KB of program
// flash, 3 KB of boot flash (the configuration words in its last 16 bytes), and the window of
// the peripheral registers, which the core hands to the bus.
//
// Virtual to physical: KSEG0 (0x80000000..0x9FFFFFFF) and KSEG1 (0xA0000000..0xBFFFFFFF) drop
// their top three bits; the chip has no cache, so the two are the same memory. The M4K's fixed
// mapping sends KUSEG (below 0x80000000) to physical + 0x40000000 and KSEG2/3 to themselves,
// where this chip has nothing, so an access there is a bus error (the data RAM's user
// partitions of the bus matrix are not modelled: BMXDUDBA and friends stay at their reset
// values, which give user mode no RAM).
//
// Each memory keeps its contents as bytes and, beside them, the decoded form of each word for
// the interpreter, filled the first time the word runs and dropped when the word is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoder.h"

namespace sim {

// Contents for the chip's memories at a physical address (a HEX file's records, a test's code).
struct MemoryBlock {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
};

constexpr std::uint32_t kRamPhysical = 0x00000000, kRamSize = 0x2000;
constexpr std::uint32_t kProgramFlashPhysical = 0x1D000000, kProgramFlashSize = 0x8000;
constexpr std::uint32_t kBootFlashPhysical = 0x1FC00000, kBootFlashSize = 0xC00;
constexpr std::uint32_t kSfrPhysical = 0x1F800000, kSfrSize = 0x100000;

struct Memory {
    const char *name;
    std::uint32_t physical;
    std::uint32_t size;
    bool writable;  // by the core's stores (flash is written only by programming, not modelled)
    std::vector<std::uint8_t> bytes;
    std::vector<Decoded> code;  // one per word

    bool contains(std::uint32_t phys) const { return phys - physical < size; }
    void forget_code(std::uint32_t offset) { code[offset >> 2].op = Op::Undecoded; }
};

// Where a virtual address lands: the physical address, or none (outside every segment).
inline bool kernel_segment(std::uint32_t vaddr) { return vaddr - 0x80000000u < 0x40000000u; }
std::uint32_t to_physical(std::uint32_t vaddr);

class MemoryMap {
public:
    MemoryMap();

    Memory ram{"RAM", kRamPhysical, kRamSize, true, {}, {}};
    Memory program_flash{"program flash", kProgramFlashPhysical, kProgramFlashSize, false, {}, {}};
    Memory boot_flash{"boot flash", kBootFlashPhysical, kBootFlashSize, false, {}, {}};

    // The memory holding a physical address, or nullptr (the SFR window is not a memory).
    Memory *find(std::uint32_t phys);
    const Memory *find(std::uint32_t phys) const;
    static bool is_sfr(std::uint32_t phys) { return phys - kSfrPhysical < kSfrSize; }

    // Writes blocks into the memories; every byte must land in one. False with a message
    // naming the first block that does not fit.
    bool load(const std::vector<MemoryBlock> &blocks, std::string &error);
    // Flash erased (all ones) and RAM cleared, as a power-on with no image finds them.
    void erase();
    void clear_ram();

    // Reads or writes memory bytes by physical address, without any side effect; false where a
    // byte is in no memory. A write drops the decoded code it covers.
    bool peek(std::uint32_t phys, void *out, std::uint32_t length) const;
    bool poke(std::uint32_t phys, const void *data, std::uint32_t length);

private:
    std::vector<Memory *> memories_;
};

} // namespace sim
