// The core's time: what each instruction costs in SYSCLK cycles (40 MHz), in one table.
//
// The M4K issues one instruction a cycle; the rows below are what comes on top. Rows marked
// "estimate" rest on the core's general documentation and not on a measurement of this chip at
// 40 MHz: they are the numbers to calibrate first. Stalls the table leaves out (a load's result
// used by the next instruction, MFHI/MFLO waiting for a multiply) are part of that estimate.
#pragma once

#include "../virtual_time.h"

namespace sim {

struct CycleTable {
    Cycles instruction;       // every instruction, fetched from any memory
    Cycles flash_wait;        // each fetch or load from program or boot flash (estimate: none at 40 MHz)
    Cycles ram_wait;          // each load or store to RAM while BMXCON.BMXWSDRM is set (the chip facts)
    Cycles sfr_access;        // each load or store on the peripheral bus (estimate)
    Cycles mul;               // MUL: a 32 x 32 product written to a GPR (estimate)
    Cycles mult_16;           // MULT/MULTU/MADD/MSUB...: rt fits in 16 bits (the core's MDU:
    Cycles mult_32;           //   one cycle 32 x 16, two cycles 32 x 32)
    Cycles div_base;          // DIV/DIVU: one bit a cycle after an early-in check of rs (estimate):
    Cycles div_per_byte;      //   div_base + div_per_byte x significant bytes of rs, 1..4
    Cycles annulled_slot;     // the delay slot a likely branch drops still takes its fetch
    Cycles exception_entry;   // any exception or interrupt taken: pipeline flush, vector fetch (estimate)
    Cycles eret;              // ERET's jump back (estimate)
};

inline constexpr CycleTable kCycleTable = {
    .instruction = 1,
    .flash_wait = 0,
    .ram_wait = 1,
    .sfr_access = 1,
    .mul = 2,
    .mult_16 = 1,
    .mult_32 = 2,
    .div_base = 3,
    .div_per_byte = 8,
    .annulled_slot = 1,
    .exception_entry = 5,
    .eret = 2,
};

} // namespace sim
