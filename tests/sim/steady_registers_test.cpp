// Registers that say up to when they keep their value unless an event fires
// (Peripheral::steady_until): read at every cycle of a transfer, each keeps its value from one
// event to the next, or to the moment it named. The polls' fast-forwards rely on it to jump over
// a status poll.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chip.h"

using namespace sim;

namespace {

std::uint32_t reg(const char *name) { return find_register(name)->address; }

// Walks `cycles` cycles one at a time. `act` may write registers between cycles (it returns true
// when it did). A watched register that said it was steady must change only with an event fired
// since that look.
void expect_changes_only_at_events(Chip &chip, const std::vector<const char *> &watched, Cycles cycles,
                                   const std::function<bool()> &act)
{
    int steady_looks = 0;
    std::vector<std::uint32_t> seen;
    auto look = [&] {
        seen.clear();
        for (const char *name : watched) {
            seen.push_back(chip.bus.read(reg(name)));
        }
    };
    look();
    int changes = 0;
    for (Cycles t = 1; t <= cycles; ++t) {
        std::vector<Cycles> steady_until;
        for (const char *name : watched) {
            steady_until.push_back(chip.bus.steady_until(reg(name)));
            steady_looks += steady_until.back() > t - 1;
        }
        const std::uint64_t fired = chip.clock.fired();
        chip.clock.advance_to(t);
        const bool event = chip.clock.fired() != fired;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const std::uint32_t now = chip.bus.read(reg(watched[i]));
            if (now != seen[i]) {
                ++changes;
                ASSERT_TRUE(event || steady_until[i] <= t)
                    << watched[i] << " changed at cycle " << t << " with no event, said steady up to "
                    << steady_until[i];
            }
        }
        if (act()) {
            ++changes;
        }
        look();
    }
    EXPECT_GT(changes, 4) << "the walk saw the registers at work";
    EXPECT_GT(steady_looks, static_cast<int>(cycles) / 2) << "and they said steady most of the time";
}

} // namespace

TEST(SteadyRegisters, U1staChangesOnlyAtTheEndsOfCharacters)
{
    Chip chip;
    chip.bus.write(reg("RPA0R"), 1);
    chip.bus.write(reg("U1BRG"), 86);
    chip.bus.write(reg("U1MODE"), (1u << 15) | (1u << 3));
    chip.bus.write(reg("U1STA"), 1u << 10);  // UTXEN
    int sent = 0;
    expect_changes_only_at_events(chip, {"U1STA"}, 20000, [&] {
        if (sent < 6 && !(chip.bus.read(reg("U1STA")) & (1u << 9))) {  // room in the FIFO
            chip.bus.write(reg("U1TXREG"), 'A' + sent);
            return ++sent, true;
        }
        return false;
    });
    EXPECT_EQ(sent, 6);
}

TEST(SteadyRegisters, I2c1StatChangesOnlyAtStepsOrWhenTbfClears)
{
    Chip chip;
    chip.bus.write(reg("I2C1BRG"), 49);
    chip.bus.write(reg("I2C1CON"), 1u << 15);  // ON
    int step = 0;
    expect_changes_only_at_events(chip, {"I2C1STAT", "I2C1CON"}, 6000, [&] {
        const std::uint32_t con = chip.bus.read(reg("I2C1CON"));
        const std::uint32_t stat = chip.bus.read(reg("I2C1STAT"));
        if ((con & 0x1F) != 0 || (stat & (1u << 14)) != 0 || step == 4) {
            return false;  // an event runs, or all is sent
        }
        switch (step++) {
        case 0: chip.bus.write(reg("I2C1CON"), (1u << 15) | 1u); return true;  // SEN
        case 1: chip.bus.write(reg("I2C1TRN"), 0x78); return true;
        case 2: chip.bus.write(reg("I2C1TRN"), 0xA5); return true;
        case 3: chip.bus.write(reg("I2C1CON"), (1u << 15) | 4u); return true;  // PEN
        default: return false;
        }
    });
    EXPECT_EQ(step, 4) << "START, two bytes and STOP went out";
}
