// The ELF the image was written from, read with libelf: what it loads where (its segments at
// their physical load addresses, to hold against the HEX file), and its symbols, so that a fault
// report or a trace can name the code at an address and the stack figures can use the linker's
// own numbers (_stack_top, _stack_reserve, _bss_end).
//
// Only a 32-bit little-endian MIPS executable is taken. Names are shown demangled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hex_file.h"

namespace sim {

struct ElfSymbol {
    enum class Kind { Function, Object, Label, Absolute };
    std::string name;     // as the linker has it (mangled)
    std::string shown;    // demangled
    std::uint32_t value;  // a virtual address (KSEG0/KSEG1), or a number for Absolute
    std::uint32_t size;
    Kind kind;
};

class ElfImage {
public:
    // Reads the file; throws ImageError ("PATH: what is wrong").
    static ElfImage read(const std::string &path);

    const std::string &path() const { return path_; }
    // What the ELF loads, at physical addresses: what a programmer would write to flash.
    const std::vector<MemoryBlock> &loaded() const { return loaded_; }
    // A symbol's value by its linker name.
    std::optional<std::uint32_t> value(const std::string &name) const;
    // The code or data at a virtual address, as "name+0x1c" ("name" at its start), or "" when
    // no symbol covers it. KSEG0 and KSEG1 views of the same memory give the same name.
    std::string describe(std::uint32_t address) const;
    const std::vector<ElfSymbol> &symbols() const { return symbols_; }

private:
    std::string path_;
    std::vector<MemoryBlock> loaded_;
    std::vector<ElfSymbol> symbols_;  // sorted by physical address, absolute ones last
};

// The first difference between what the ELF loads and what the HEX file holds, or "" when they
// hold the same bytes at the same addresses.
std::string first_difference(const HexImage &hex, const ElfImage &elf);

} // namespace sim
