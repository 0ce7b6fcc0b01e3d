#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "board/terminal.h"
#include "chip.h"

using namespace sim;

namespace {

constexpr Cycles kBit = 348;  // 114942.5 baud

// Drives RA0 from the board side by hand, bit by bit, as a reference transmitter independent
// of the UART model.
struct HandDrivenLine {
    Chip &chip;
    LevelSignal line{1};

    explicit HandDrivenLine(Chip &c) : chip(c) { chip.ports.set_external(Pin::RA0, &line); }
    ~HandDrivenLine() { chip.ports.set_external(Pin::RA0, nullptr); }

    // One frame from t0: start bit, data LSB first, and the given stop level.
    void frame(Cycles t0, std::uint8_t value, int stop = 1)
    {
        for (int k = 0; k < 10; ++k) {
            chip.run_until(t0 + k * kBit);
            line.set(k == 0 ? 0 : k == 9 ? stop : (value >> (k - 1)) & 1);
        }
        chip.run_until(t0 + 10 * kBit);
        line.set(1);
    }
};

} // namespace

TEST(TerminalReceive, DecodesFramesAndTimesEachByAtTheEndOfItsStopBit)
{
    Chip chip;
    Terminal terminal(chip);
    HandDrivenLine tx(chip);
    tx.frame(1000, 0x5A);
    tx.frame(1000 + 10 * kBit, 0x00);  // back to back
    tx.frame(20000, 0xFF, /*stop=*/0);
    chip.run_until(30000);

    ASSERT_EQ(terminal.received_count(), 3u);
    const auto &r = terminal.received();
    EXPECT_EQ(r[0].value, 0x5A);
    EXPECT_EQ(r[0].time, 1000 + 10 * kBit);
    EXPECT_FALSE(r[0].framing_error);
    EXPECT_EQ(r[1].value, 0x00);
    EXPECT_EQ(r[1].time, 1000 + 20 * kBit);
    EXPECT_EQ(r[2].value, 0xFF);
    EXPECT_TRUE(r[2].framing_error);
}

TEST(TerminalReceive, IgnoresAGlitchShorterThanHalfABit)
{
    Chip chip;
    Terminal terminal(chip);
    HandDrivenLine tx(chip);
    chip.run_until(1000);
    tx.line.set(0);
    chip.run_until(1000 + kBit / 4);
    tx.line.set(1);
    chip.run_until(10000);
    EXPECT_EQ(terminal.received_count(), 0u);
}

// A sample due at the very moment the line changes: an event made before the terminal's
// (as the UART's are) changes the line first, and the sample sees the new level; the harness
// (as an access) changes it after the events due then, and the sample sees the old one. Alike
// with the sample's event there and with the clock quiet (no sample events: the samples are
// worked out when the line's course changes).
TEST(TerminalReceive, ASampleAtTheMomentOfAChangeSeesItOnlyWhereAnEarlierMadeEventMakesIt)
{
    for (const auto &[by_event, quiet] : {std::pair{true, false}, std::pair{false, false},
                                         std::pair{true, true}, std::pair{false, true}}) {
        Chip chip;
        LevelSignal line{1};
        int level_at_event = 1;
        Event change(chip.clock, "line change", [&] { line.set(level_at_event); }, Reach::Models);
        Terminal terminal(chip);
        chip.ports.set_external(Pin::RA0, &line);
        // 0x00 with bit 3 (sampled at 4.5 bits) set at its sample's moment.
        const Cycles t0 = 1000;
        const Cycles sample3 = t0 + static_cast<Cycles>(std::llround(4.5 * terminal.bit_cycles()));
        chip.run_until(t0);
        if (quiet) {
            chip.clock.begin_quiet();  // as a firmware access of UART1 would
        }
        line.set(0);
        if (by_event) {
            change.schedule_at(sample3);
        }
        chip.run_until(sample3);
        if (!by_event) {
            line.set(1);
        }
        chip.run_until(sample3 + kBit / 2);
        line.set(0);  // bit 3 back low: only the sample at its moment could see it high
        chip.run_until(t0 + 9 * kBit);
        line.set(1);
        chip.run_until(t0 + 12 * kBit);
        ASSERT_EQ(terminal.received_count(), 1u) << by_event << quiet;
        EXPECT_EQ(terminal.received()[0].value, by_event ? 0x08 : 0x00) << by_event << quiet;
        chip.ports.set_external(Pin::RA0, nullptr);
    }
}

TEST(TerminalType, DrivesFramesOnRb2AtTheChosenRate)
{
    Chip chip;
    std::vector<std::pair<Cycles, int>> edges;
    chip.ports.add_observer([&](Pin p, int level) {
        if (p == Pin::RB2) {
            edges.push_back({chip.now(), level});
        }
    });
    Terminal terminal(chip);
    edges.clear();
    chip.run_until(1000);
    terminal.type("\x35");  // 0011 0101: 1,0,1,0,1,1,0,0 after the start bit
    EXPECT_TRUE(terminal.typing());
    ASSERT_TRUE(chip.run_until(terminal.done_typing(), ms(1), us(1)));
    const std::vector<std::pair<Cycles, int>> expected{
        {1000, 0},            {1000 + 1 * kBit, 1}, {1000 + 2 * kBit, 0}, {1000 + 3 * kBit, 1},
        {1000 + 4 * kBit, 0}, {1000 + 5 * kBit, 1}, {1000 + 7 * kBit, 0}, {1000 + 9 * kBit, 1},
    };
    EXPECT_EQ(edges, expected);

    struct Case {
        double chars_per_second;
        Cycles spacing;
    };
    for (const Case c : {Case{0, 10 * kBit}, Case{1000, ms(1)}, Case{1e6, 10 * kBit}}) {
        edges.clear();
        terminal.type("ab", c.chars_per_second);
        ASSERT_TRUE(chip.run_until(terminal.done_typing(), ms(5), us(1)));
        std::vector<Cycles> starts;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (edges[i].second == 0 && (i == 0 || edges[i - 1].second == 1) &&
                (starts.empty() || edges[i].first >= starts.back() + 10 * kBit)) {
                starts.push_back(edges[i].first);
            }
        }
        ASSERT_EQ(starts.size(), 2u) << c.chars_per_second;
        EXPECT_EQ(starts[1] - starts[0], c.spacing) << c.chars_per_second;
    }
    EXPECT_EQ(terminal.typed_count(), 7u);
}
