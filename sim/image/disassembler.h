// One MIPS32r2 instruction as text, for fault reports: Capstone's disassembly of the word at
// its address (branch and jump targets are absolute), little endian as on the chip.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// "addiu $sp, $sp, -0x18"; a word that is no MIPS32r2 instruction is shown as
// ".word 0xffffffff (not an instruction)".
std::string disassemble(std::uint32_t word, std::uint32_t address);

} // namespace sim
