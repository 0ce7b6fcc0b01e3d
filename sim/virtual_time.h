// Virtual time: a count of 40 MHz system clock cycles (SYSCLK = PBCLK on this board).
#pragma once

#include <cstdint>
#include <limits>

namespace sim {

using Cycles = std::uint64_t;

constexpr Cycles kSysclkHz = 40'000'000;
constexpr Cycles kNever = std::numeric_limits<Cycles>::max();

constexpr Cycles us(std::uint64_t n) { return n * (kSysclkHz / 1'000'000); }
constexpr Cycles ms(std::uint64_t n) { return n * (kSysclkHz / 1'000); }
constexpr Cycles seconds(std::uint64_t n) { return n * kSysclkHz; }
constexpr double to_seconds(Cycles t) { return static_cast<double>(t) / kSysclkHz; }
constexpr double to_ms(Cycles t) { return static_cast<double>(t) * 1e3 / kSysclkHz; }

// What the PC build charges the firmware, in cycles. The chip image on the core model is the
// reference: these are its figures as tests/differential/calibration_test.cpp measures them.
//
// An access: the load or store and the instructions around it (the median over the places in
// the code of the cycles since the access before).
constexpr Cycles kRegisterAccessCycles = 3;
constexpr Cycles kSharedAccessCycles = 2;
// Exception entry with the handler's prologue, and its epilogue with eret.
constexpr Cycles kInterruptEntryCycles = 26;
constexpr Cycles kInterruptExitCycles = 20;
// The startup code before main: copying the initialised data, clearing the rest, CP0 set-up.
constexpr Cycles kStartupCycles = 5489;

} // namespace sim
