// Ports A and B: what drives a pin, what PORTx reads, and the change notice of port B.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "chip.h"
#include "target.h"

using namespace sim;

namespace {
constexpr std::uint32_t kCNBIF = 1u << 14;  // in IFS1
}

TEST(Ports, PinLevelComesFromLatchBoardOrPinSelectOwner)
{
    Chip chip;
    LevelSignal board(1);
    chip.ports.set_external(Pin::RB7, &board);
    EXPECT_EQ(chip.ports.level(Pin::RB7), 1) << "input: the board's level";
    LATBCLR = 1u << 7;
    TRISBCLR = 1u << 7;
    EXPECT_EQ(chip.ports.level(Pin::RB7), 0) << "output: the latch";
    RPB7R = 5;  // OC1, not running: low
    TRISBSET = 1u << 7;
    LATBSET = 1u << 7;
    EXPECT_EQ(chip.ports.level(Pin::RB7), 0) << "pin-select output: the peripheral";
    RPB7R = 0;
    EXPECT_EQ(chip.ports.level(Pin::RB7), 1) << "given back: the board again";
}

TEST(Ports, AnalogPinsReadZeroUntilMadeDigital)
{
    Chip chip;
    LevelSignal high(1);
    chip.ports.set_external(Pin::RB13, &high);
    chip.ports.set_external(Pin::RB5, &high);
    EXPECT_EQ(PORTB & ((1u << 13) | (1u << 5)), 1u << 5) << "RB13 is analog after reset";
    ANSELB = 0;
    EXPECT_EQ(PORTB & ((1u << 13) | (1u << 5)), (1u << 13) | (1u << 5));
}

TEST(Ports, AnalogPinStillDrivesAsAnOutput)
{
    Chip chip;
    LATBSET = 1u << 0;
    TRISBCLR = 1u << 0;  // RB0 stays analog
    EXPECT_EQ(chip.ports.level(Pin::RB0), 1);
    EXPECT_EQ(PORTB & 1u, 0u);
}

TEST(Ports, ChangeNoticeOnlyOnEnabledDigitalPinsWhileOn)
{
    Chip chip;
    LevelSignal rb3, rb4;
    chip.ports.set_external(Pin::RB3, &rb3);
    chip.ports.set_external(Pin::RB4, &rb4);
    CNENB = 1u << 3;
    CNCONB = 1u << 15;

    rb3.set(1);  // RB3 is still analog: its input does not change
    EXPECT_EQ(IFS1 & kCNBIF, 0u);
    ANSELB = 0;
    IFS1CLR = kCNBIF;
    CNSTATB = 0;

    rb4.set(1);
    EXPECT_EQ(IFS1 & kCNBIF, 0u) << "RB4 has no change notice";
    EXPECT_EQ(CNSTATB, 0u);

    rb3.set(0);
    EXPECT_NE(IFS1 & kCNBIF, 0u) << "falling edge on RB3";
    EXPECT_EQ(CNSTATB, 1u << 3);

    IFS1CLR = kCNBIF;
    CNCONBCLR = 1u << 15;
    rb3.set(1);
    EXPECT_EQ(IFS1 & kCNBIF, 0u) << "module off";
}

// Whether a pin is heeded is kept up to date rather than worked out when asked: it must follow
// every change of what it depends on (the change notice's registers, listeners, observers).
TEST(Ports, HeededFollowsTheChangeNoticeListenersAndObservers)
{
    struct Quiet : Ports::Observer {
        void pin_changed(Pin, int) override {}
    } quiet;
    Chip chip;
    const auto heeded = [&] {
        return std::array<bool, 4>{chip.ports.heeded(Pin::RB3), chip.ports.heeded(Pin::RB8),
                                   chip.ports.heeded(Pin::RB9),
                                   chip.ports.heeded(Pin::RB8, Pin::RB9)};
    };
    using H = std::array<bool, 4>;  // RB3, RB8, RB9, RB8 or RB9
    EXPECT_EQ(heeded(), (H{false, false, false, false})) << "after reset";
    CNENB = (1u << 3) | (1u << 9);
    EXPECT_EQ(heeded(), (H{false, false, false, false})) << "enabled, the change notice off";
    CNCONBSET = 1u << 15;
    EXPECT_EQ(heeded(), (H{false, false, true, true})) << "on: RB3 is still analog";
    EXPECT_TRUE(chip.ports.heeded_at_once(Pin::RB9, Pin::RB9)) << "an armed change notice";
    ANSELBCLR = 1u << 3;
    EXPECT_EQ(heeded(), (H{true, false, true, true})) << "RB3 made digital";
    CNENBCLR = 1u << 9;
    EXPECT_EQ(heeded(), (H{true, false, false, false})) << "RB9 no longer enabled";
    CNCONBCLR = 1u << 15;
    EXPECT_EQ(heeded(), (H{false, false, false, false})) << "the change notice off";
    chip.ports.on_change(Pin::RB8, [](int, int) {});
    EXPECT_EQ(heeded(), (H{false, true, false, true})) << "a listener on RB8";
    chip.ports.add_observer(quiet);
    EXPECT_EQ(heeded(), (H{true, true, true, true})) << "an observer follows every pin";
    EXPECT_FALSE(chip.ports.heeded_at_once(Pin::RB3, Pin::RB9)) << "it records, it may wait";
    EXPECT_TRUE(chip.ports.heeded_at_once(Pin::RB8, Pin::RB9)) << "RB8's listener may not";
    chip.ports.remove_observer(quiet);
    EXPECT_EQ(heeded(), (H{false, true, false, true})) << "the observer gone";
    chip.ports.on_input_change(Pin::RB9, [](int, int) {});
    EXPECT_EQ(heeded(), (H{false, true, true, true})) << "an input listener on RB9";
    chip.ports.add_observer([](Pin, int) {});
    EXPECT_TRUE(chip.ports.heeded_at_once(Pin::RB3, Pin::RB3)) << "an observer as a function";
}

namespace {

// A level whose driver tells of a new course that keeps it, one signal at a time or two at once
// (as a bus's lines are told of a new event).
struct Retold : LevelSignal {
    using LevelSignal::LevelSignal;
    void retell() { changed(get(), get()); }
    static void retell_both(Retold &a, Retold &b) { changed_together(a, a.get(), b, b.get()); }
};

} // namespace

// Two pins' courses told at once reach everybody exactly as told one after the other; only an
// observer that is alone with nothing else to tell hears of both in one call.
TEST(Ports, TwoCoursesToldAtOnceReachEverybodyAsToldOneAfterTheOther)
{
    using Log = std::vector<std::string>;
    struct Recording : Ports::Observer {
        Recording(Log &l, const char *n) : log(l), name(n) {}
        void pin_changed(Pin p, int level) override
        {
            log.push_back(name + std::to_string(static_cast<int>(p)) + "=" +
                          std::to_string(level));
        }
        void pins_changed(Pin a, int level_a, Pin b, int level_b) override
        {
            ++pairs;
            Ports::Observer::pins_changed(a, level_a, b, level_b);
        }
        Log &log;
        std::string name;
        int pairs = 0;
    };
    struct Case {
        const char *what;
        std::function<void(Chip &, Log &, Recording &)> add;  // besides the first observer
        bool in_one_call;
    };
    const Case cases[] = {
        {"an observer alone", [](Chip &, Log &, Recording &) {}, true},
        {"a listener on the second pin",
         [](Chip &c, Log &l, Recording &) {
             c.ports.on_change(Pin::RB5, [&l](int b, int a) {
                 l.push_back("listener " + std::to_string(b) + std::to_string(a));
             });
         },
         false},
        {"an input listener on the first pin",
         [](Chip &c, Log &l, Recording &) {
             c.ports.on_input_change(Pin::RB7, [&l](int, int) { l.push_back("input"); });
         },
         false},
        {"a second observer",
         [](Chip &c, Log &, Recording &second) { c.ports.add_observer(second); }, false},
        {"an observer as a function",
         [](Chip &c, Log &l, Recording &) {
             c.ports.add_observer([&l](Pin, int) { l.push_back("function"); });
         },
         false},
        {"the first pin driven by its latch, not by the signal",
         [](Chip &, Log &, Recording &) { TRISBCLR = 1u << 7; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::array<Log, 2> logs;
        std::array<int, 2> pairs{};
        for (const bool together : {false, true}) {
            Log &log = logs[together];
            Recording observer(log, "a"), other(log, "b");  // outlive the chip
            Retold first(1), second(0);
            Chip chip;
            chip.ports.set_external(Pin::RB7, &first);
            chip.ports.set_external(Pin::RB5, &second);
            chip.ports.add_observer(observer);
            c.add(chip, log, other);
            if (together) {
                Retold::retell_both(first, second);
            } else {
                first.retell();
                second.retell();
            }
            pairs[together] = observer.pairs + other.pairs;
        }
        EXPECT_EQ(logs[1], logs[0]);
        EXPECT_FALSE(logs[0].empty());
        EXPECT_EQ(pairs[1], c.in_one_call ? 1 : 0);
    }
}
