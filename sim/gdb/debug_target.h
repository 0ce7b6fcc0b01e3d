// What the stub debugs: a 32-bit MIPS machine seen through its registers (in GDB's numbering,
// registers.h), its memory at virtual addresses, the memory access of the instruction about to
// run (for watchpoints) and the monitor commands it offers. The stub itself knows nothing of
// the chip: sim/gdb/core_target.h is this interface over the core model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::gdb {

// A load or store of `length` bytes at `ram_offset` bytes into RAM.
struct RamAccess {
    std::uint32_t ram_offset;
    std::uint32_t length;
    bool write;
};

// A watchpoint as the machine may mark it: `length` bytes at `ram_offset`, whose loads (reads),
// stores (writes) or both stop the target.
struct RamWatch {
    std::uint32_t ram_offset;
    std::uint32_t length;
    bool reads, writes;
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    // Register `n`; false when the machine has no such register (GDB then shows it as
    // unavailable, or gets an error for a write).
    virtual bool read_register(int n, std::uint32_t &value) = 0;
    virtual bool write_register(int n, std::uint32_t value) = 0;

    // All `length` bytes or none: false when some byte lies where the machine has nothing.
    virtual bool read_memory(std::uint32_t address, std::uint8_t *out, std::size_t length) = 0;
    virtual bool write_memory(std::uint32_t address, const std::uint8_t *data,
                              std::size_t length) = 0;

    // Where `length` bytes at `address` lie in RAM, the only memory that takes watchpoints;
    // false when they are not all in RAM.
    virtual bool ram_offset(std::uint32_t address, std::uint32_t length,
                            std::uint32_t &offset) = 0;
    // The RAM access the instruction at the current pc will make; false when it makes none.
    virtual bool next_ram_access(RamAccess &access) = 0;

    // The breakpoints (instruction addresses) and watchpoints the stub holds, each time they
    // change. A machine that marks them where it runs need ask stop_before() only at those
    // marks while the stub does not need every instruction (Stub::needs_every_instruction).
    virtual void stop_points_changed(const std::vector<std::uint32_t> &breakpoints,
                                     const std::vector<RamWatch> &watchpoints) = 0;

    // Runs a monitor command (`monitor WORDS` in GDB) and appends what it prints to `output`;
    // false when the command is unknown (the output then says so).
    virtual bool monitor(const std::string &command, std::string &output) = 0;
};

} // namespace sim::gdb
