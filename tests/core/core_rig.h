// The core on its own with the parts of the chip it talks to: the clock, the bus, the interrupt
// controller, the system registers (for the software reset) and Timer1 (a real interrupt
// source). Code goes into program flash with `program`, and runs from there.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/core.h"
#include "mips_asm.h"
#include "system.h"
#include "timer1.h"

namespace test {

constexpr std::uint32_t kCode = 0x9D001000;      // where `program` puts code (KSEG0 flash)
constexpr std::uint32_t kData = 0x80000400;      // a RAM area for loads and stores
constexpr std::uint32_t kEbase = 0x9D000000;

struct CoreRig {
    sim::Scheduler clock;
    sim::Diagnostics diagnostics;
    sim::Bus bus{clock, diagnostics};
    sim::IntController intc;
    sim::SystemControl system{[this] { core.reset("software reset (RSWRST)"); }};
    sim::Timer1 timer1{clock, intc, diagnostics};
    sim::Core core{clock, diagnostics, bus, intc};

    CoreRig()
    {
        for (const char *name : {"INTCON", "INTSTAT", "IPTMR", "IFS0", "IFS1", "IEC0", "IEC1", "IPC0",
                                 "IPC1", "IPC2", "IPC3", "IPC4", "IPC5", "IPC6", "IPC7", "IPC8",
                                 "IPC9", "IPC10"}) {
            bus.attach(sim::find_register(name)->address, intc);
        }
        for (const char *name : {"BMXCON", "SYSKEY", "RCON", "RSWRST"}) {
            bus.attach(sim::find_register(name)->address, system);
        }
        for (const char *name : {"T1CON", "TMR1", "PR1"}) {
            bus.attach(sim::find_register(name)->address, timer1);
        }
    }

    // Writes instruction words at `address` (any view of flash or RAM).
    void program(std::uint32_t address, std::initializer_list<std::uint32_t> words)
    {
        program(address, std::vector<std::uint32_t>(words));
    }
    void program(std::uint32_t address, const std::vector<std::uint32_t> &words)
    {
        core.poke(address, words.data(), static_cast<std::uint32_t>(words.size() * 4));
    }

    // Puts `words` at kCode followed by a branch to itself, starts there, and runs until the
    // core sits in that final loop (or `limit` cycles have passed).
    void run_code(std::initializer_list<std::uint32_t> words, sim::Cycles limit = 10'000)
    {
        std::vector<std::uint32_t> code(words);
        code.push_back(mips::b(-1));
        code.push_back(mips::nop());
        program(kCode, code);
        core.set_pc(kCode);
        run_to(kCode + 4 * static_cast<std::uint32_t>(words.size()), limit);
    }

    // Steps until the core is about to run the instruction at `pc`.
    void run_to(std::uint32_t pc, sim::Cycles limit = 100'000)
    {
        const sim::Cycles end = clock.now() + limit;
        while (core.pc() != pc && core.now() < end && !core.fault()) {
            core.step();
        }
    }

    std::uint32_t word(std::uint32_t address)
    {
        std::uint32_t w = 0;
        core.peek(address, &w, 4);
        return w;
    }
    void set_word(std::uint32_t address, std::uint32_t w) { core.poke(address, &w, 4); }

    // Out of reset into what the image's startup leaves: EBase at program flash, 32-byte
    // vector spacing, Cause.IV, BEV and ERL clear, IPL 0, interrupts off; multi-vector mode.
    void startup_state()
    {
        core.set_cp0(sim::cp0::kPrid, 1, kEbase);
        core.set_cp0(sim::cp0::kStatus, 1, 1u << 5);
        core.set_cp0(sim::cp0::kCause, 0, sim::cp0::kIV);
        core.set_cp0(sim::cp0::kStatus, 0, 0);
        bus.write(0xBF881008, 1u << 12);  // INTCONSET: MVEC
    }
};

} // namespace test
