// Registers that say they change only at events (Peripheral::steady_between_events): read at
// every cycle of a transfer, each keeps its value from one event to the next. The core's poll
// fast-forward relies on it to jump over a status poll.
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
        std::vector<bool> steady;
        for (const char *name : watched) {
            steady.push_back(chip.bus.steady_between_events(reg(name)));
            steady_looks += steady.back();
        }
        const std::uint64_t fired = chip.clock.fired();
        chip.clock.advance_to(t);
        const bool event = chip.clock.fired() != fired;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const std::uint32_t now = chip.bus.read(reg(watched[i]));
            if (now != seen[i]) {
                ++changes;
                ASSERT_TRUE(event || !steady[i]) << watched[i] << " changed at cycle " << t << " with no event";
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
