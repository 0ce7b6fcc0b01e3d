// What the core records as it runs, cheap enough to leave on: the deepest stack, where the
// cycles went (each interrupt vector, exceptions, the main line), the longest interrupt latency
// per vector, handlers run on the shadow register set, reserved instructions, and the fault
// that ended a run when the model could not carry on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../intc.h"
#include "../virtual_time.h"

namespace sim {

struct VectorStats {
    std::uint64_t entries = 0;
    std::uint64_t shadow_set_entries = 0;  // entered on the shadow register set
    Cycles cycles = 0;                      // in the handler, nested handlers not counted
    Cycles longest_latency = 0;             // request takeable -> first instruction of the vector
};

// An instruction of note: a reserved or unmodelled one, a branch in a delay slot.
struct InstructionNote {
    Cycles cycle;
    std::uint32_t pc;
    std::uint32_t word;
    std::string what;
};

struct CoreStats {
    std::uint64_t instructions = 0;
    std::uint32_t lowest_sp = 0xFFFFFFFF;  // lowest $sp after it moved by itself (addiu sp, sp, -n)
    std::uint32_t lowest_sp_pc = 0;        // the instruction that wrote it
    bool stack_left_ram = false;           // $sp moved below (or above) RAM
    Cycles main_line_cycles = 0;
    Cycles exception_cycles = 0;           // in general exception handlers
    std::array<VectorStats, kVectorCount> vectors{};
    Cycles waiting_cycles = 0;             // asleep in WAIT
    Cycles forwarded_cycles = 0;           // skipped by the poll fast-forward
    std::uint64_t forwards = 0;
    std::uint64_t reserved_instructions = 0;
    std::uint64_t flash_stores = 0;        // stores to flash, all lost (the first ones are findings)
    std::vector<InstructionNote> notes;    // the first kMaxNotes of them
    static constexpr std::size_t kMaxNotes = 64;
};

// Why the core stopped for good: something the model cannot carry on from.
struct CoreFault {
    Cycles cycle;
    std::uint32_t pc;
    std::uint32_t word;  // the instruction at pc, 0 when nothing is there
    bool word_known;
    std::string cause;
};

} // namespace sim
