/*
 * Runs the firmware's range selection on a simulated board and checks what leaves the chip: the
 * four range lines, the console text and row 2 of the display. Each test hands a main-line body to
 * board.start, advances the simulation until a condition holds and then compares. End states are
 * read from the latch and the board, while the order of steps comes from pin-change callbacks,
 * registered before start so that they also see bring-up.
 */
#include <gtest/gtest.h>

#include "board_run.h"

using namespace sim;

namespace {

// The defaulted comparison lets a whole recorded sequence be checked at once, so a missing, extra
// or swapped change fails.
struct LineChange {
    int range;
    int level;
    bool operator==(const LineChange &) const = default;
};

// Every change of a range line made by the firmware (at time 0 the board's pull-ups attach).
std::shared_ptr<std::vector<LineChange>> watch_range_lines(Chip &chip)
{
    auto changes = std::make_shared<std::vector<LineChange>>();
    for (int r = 0; r < 4; ++r) {
        // The callback shares ownership of the vector, so the record outlives this function, but
        // it holds the chip by reference and must not run once the chip is gone.
        chip.ports.on_change(test::kRangeLines[r], [&chip, changes, r](int before, int after) {
            if (before != after && chip.now() > 0) {
                changes->push_back({r, after});
            }
        });
    }
    return changes;
}

} // namespace

TEST(SetFreqRange, DrivesOnlyTheRangeLinesAndKeepsTheRestOfTheLatch)
{
    test::BoardRun board;
    auto latch = std::make_shared<std::uint32_t>(0);
    constexpr std::uint32_t kOtherBits = 0x2B9C;  // a pattern in the pins of bits 2..13
    board.start([latch] {
        // The mask keeps the four range bits, 0, 1, 14 and 15, as bring-up left them and replaces
        // bits 2 to 13.
        LATB = (LATB & 0xC003u) | kOtherBits;
        set_freq_range(2);
        *latch = LATB;
    });
    ASSERT_TRUE(board.run_until_done(seconds(1)));
    EXPECT_EQ(*latch, 0x8003u | kOtherBits);
    EXPECT_EQ(board.lines_low(), 1u << 2);
}

TEST(SetFreqRange, RaisesTheOldLineBeforeLoweringTheNewOneEvenForTheSameRange)
{
    test::BoardRun board;
    auto changes = watch_range_lines(board.in.chip);
    board.start([] {
        set_freq_range(2);
        set_freq_range(2);
        set_freq_range(3);
        set_freq_range(0);
    });
    ASSERT_TRUE(board.run_until_done(seconds(1)));
    // Bring-up's own change first: RB0 goes low.
    const std::vector<LineChange> expected = {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {2, 0},
                                              {2, 1}, {3, 0}, {3, 1}, {0, 0}};
    // Bring-up leaves {0, 0}; the first call adds {0, 1}, {2, 0}, and the second releases and
    // selects the same line again, {2, 1}, {2, 0}. With each raise ahead of the next fall, no two
    // lines are low together.
    EXPECT_EQ(*changes, expected);
    EXPECT_TRUE(board.in.chip.faults().empty()) << board.in.chip.faults().front().message;
}

TEST(FreqControl, ClampsTheOrderAndPicksTheLowerRangeOnASharedBound)
{
    struct Case {
        int order, logged;
        const char *name;
        int range;
    };
    // 100, 1000 and 10000 belong to the range below them, and one hertz more moves up. 5 and
    // 250000 are logged as 10 and 100000, so the clamp comes before the log line.
    for (const Case c : {Case{5, 10, "FREQ_VERY_LOW", 0}, Case{100, 100, "FREQ_VERY_LOW", 0},
                         Case{101, 101, "FREQ_LOW", 1}, Case{1000, 1000, "FREQ_LOW", 1},
                         Case{1001, 1001, "FREQ_HIGH", 2}, Case{10000, 10000, "FREQ_HIGH", 2},
                         Case{10001, 10001, "FREQ_VERY_HIGH", 3},
                         Case{250000, 100000, "FREQ_VERY_HIGH", 3}}) {
        test::BoardRun board;
        board.start([order = c.order] { freq_control(order); });
        ASSERT_TRUE(board.run_until_iterations(1, seconds(2))) << c.order;
        const auto lines = board.lines();
        EXPECT_EQ(lines[0].text, "order frequency: " + std::to_string(c.logged) + "Hz\r\n");
        EXPECT_EQ(lines[1].text, std::string("select range: ") + c.name + "\r\n");
        EXPECT_EQ(board.lines_low(), 1u << c.range) << c.order;
        // Ranges 0 and 1 are tuned by period in tenths of a hertz, 2 and 3 by count in hertz.
        ASSERT_TRUE(test::parse_iteration(lines[2].text)) << lines[2].text;
        EXPECT_EQ(test::parse_iteration(lines[2].text)->tenths, c.range < 2) << c.order;
    }
}

TEST(FreqControl, LogsThenSelectsTheRangeThenShowsTuningThenTunes)
{
    test::BoardRun board;
    Chip &chip = board.in.chip;
    bool console_started = false;
    chip.ports.on_change(Pin::RA0, [&](int before, int after) {
        console_started = console_started || (before == 1 && after == 0);
    });
    struct AtRangeChange {
        bool seen = false, console_started = false;
        std::string row2;
    } at_change;
    // 440 lies in range 1, whose line is RB1. The snapshot has to be taken inside the callback,
    // because after the run the console flag and row 2 show a later state.
    chip.ports.on_change(Pin::RB1, [&](int before, int after) {
        if (before == 1 && after == 0) {
            at_change = {true, console_started, board.in.row(2)};
        }
    });
    board.start([] { freq_control(440); });
    // Until the first byte of the first iteration line has arrived.
    ASSERT_TRUE(chip.run_until(
        [&] {
            // Two full lines and a last character other than a newline mean the third line has
            // begun. The size test comes first, so back() is not reached on empty text.
            const auto lines = board.lines();
            return lines.size() == 2 && board.in.terminal.text().back() != '\n';
        },
        seconds(2), us(200)));

    ASSERT_TRUE(at_change.seen);
    EXPECT_TRUE(at_change.console_started) << "the range changed before anything was logged";
    EXPECT_NE(at_change.row2, "** tunning...   ") << "row 2 changed before the range";
    EXPECT_EQ(board.in.row(2), "** tunning...   ") << "tuning began before row 2 showed it";
    const auto lines = board.lines();
    EXPECT_EQ(lines[0].text, "order frequency: 440Hz\r\n");
    EXPECT_EQ(lines[1].text, "select range: FREQ_LOW\r\n");
    ASSERT_TRUE(board.run_until_iterations(1, ms(100)));
    EXPECT_TRUE(test::parse_iteration(board.lines()[2].text));
}
