// The CPU's own write of IFSx and IECx (IntController::write_flag_or_enable_unheard, with
// write_flag_or_enable where somebody hears of it) against the bus's write of the same register:
// the same flags and enables after it, the same listeners told and level conditions asked, and
// "a source became requested" exactly when one did.
#include <gtest/gtest.h>

#include <cstdint>

#include "intc.h"

using namespace sim;

namespace {

constexpr std::uint32_t kIfs0 = 0xBF881030, kIfs1 = 0xBF881040, kIec0 = 0xBF881060,
                        kIec1 = 0xBF881070;
constexpr std::uint32_t kClr = 0x4, kSet = 0x8, kInv = 0xC;
constexpr std::uint32_t kT1 = 1u << irq::T1, kT3 = 1u << irq::T3;
constexpr std::uint32_t kU1TX = 1u << (irq::U1TX - 32), kI2C1M = 1u << (irq::I2C1M - 32);

// A controller with what the chip's models attach: a level condition on U1TX (the FIFO has
// room while `fifo_room`) and an enable listener on Timer3 (counting what it hears).
struct Controller {
    IntController intc;
    bool fifo_room = false;
    int heard = 0;

    Controller(std::uint32_t ifs0, std::uint32_t ifs1, std::uint32_t iec0, std::uint32_t iec1)
    {
        intc.set_level_condition(irq::U1TX, [this] { return fifo_room; });
        intc.on_enable_change(irq::T3, [this](bool) { ++heard; });
        intc.write(kIfs0, ifs0);
        intc.write(kIfs1, ifs1);
        intc.write(kIec0, iec0);
        intc.write(kIec1, iec1);
        heard = 0;
    }
    std::uint32_t requested(int word) const { return intc.flags()[word] & intc.enables(word); }
};

struct Case {
    const char *what;
    std::uint32_t address, value;
    bool fifo_room;
};

TEST(FlagWrite, TheCpusWriteLeavesWhatTheBusesWriteLeaves)
{
    const Case cases[] = {
        {"the tick's flag cleared", kIfs0 + kClr, kT1, false},
        {"the tick masked", kIec0 + kClr, kT1, false},
        {"the tick unmasked, its flag set", kIec0 + kSet, kT1, false},
        {"a flag raised by software", kIfs0 + kSet, kT3, false},
        {"a flag toggled", kIfs0 + kInv, kT1 | kT3, false},
        {"IFS0 written whole", kIfs0, kT3, false},
        {"IEC0 written whole", kIec0, 0, false},
        {"an enable a listener hears of, set", kIec0 + kSet, kT3, false},
        {"an enable a listener hears of, cleared", kIec0 + kClr, kT3 | kT1, false},
        {"the same enable set again: nothing to hear", kIec0 + kSet, kT1, false},
        {"a level flag cleared while its condition holds", kIfs1 + kClr, kU1TX, true},
        {"a level flag cleared once it no longer holds", kIfs1 + kClr, kU1TX, false},
        {"a level flag raised", kIfs1 + kSet, kU1TX, true},
        {"the second word's enable", kIec1 + kSet, kI2C1M | kU1TX, false},
        {"the second word written whole", kIfs1, kI2C1M, false},
    };
    // Start states: the tick's flag and enable in each combination, T3 enabled and raised,
    // U1TX raised and enabled, I2C1M raised and not enabled.
    const std::uint32_t starts[][4] = {
        {kT1, kU1TX | kI2C1M, kT1 | kT3, kU1TX},
        {0, kI2C1M, kT1, 0},
        {kT1 | kT3, kU1TX, 0, kI2C1M},
        {0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        for (const auto &s : starts) {
            SCOPED_TRACE(c.what);
            Controller cpu(s[0], s[1], s[2], s[3]), bus(s[0], s[1], s[2], s[3]);
            cpu.fifo_room = bus.fifo_room = c.fifo_room;
            const std::uint32_t before0 = bus.requested(0), before1 = bus.requested(1);
            const std::uint64_t notices = bus.intc.enable_notices();

            // The bus resolves a companion from what the register holds, then writes its base.
            const std::uint32_t base = c.address & ~0xFu;
            const std::uint32_t was = bus.intc.read(base);
            const std::uint32_t op = c.address & 0xFu;
            bus.intc.write(base, op == kClr   ? was & ~c.value
                                 : op == kSet ? was | c.value
                                 : op == kInv ? was ^ c.value
                                              : c.value);
            const bool newly_requested = (bus.requested(0) & ~before0) != 0 ||
                                         (bus.requested(1) & ~before1) != 0;
            const bool told = bus.intc.enable_notices() != notices;

            using W = IntController::FlagWrite;
            W w = cpu.intc.write_flag_or_enable_unheard(c.address, c.value);
            if (w == W::Heard) {
                const Controller untouched(s[0], s[1], s[2], s[3]);
                EXPECT_EQ(cpu.intc.flags(), untouched.intc.flags()) << "nothing written";
                EXPECT_EQ(cpu.intc.enables(0), untouched.intc.enables(0)) << "nothing written";
                EXPECT_EQ(cpu.intc.enables(1), untouched.intc.enables(1)) << "nothing written";
                w = cpu.intc.write_flag_or_enable(c.address, c.value) ? W::Requested
                                                                       : W::NothingNew;
            }
            EXPECT_EQ(cpu.intc.flags(), bus.intc.flags());
            EXPECT_EQ(cpu.intc.enables(0), bus.intc.enables(0));
            EXPECT_EQ(cpu.intc.enables(1), bus.intc.enables(1));
            EXPECT_EQ(cpu.heard, bus.heard);
            EXPECT_EQ(cpu.intc.enable_notices(), bus.intc.enable_notices());
            EXPECT_EQ(w == W::Requested, newly_requested || told);
        }
    }
}

} // namespace
