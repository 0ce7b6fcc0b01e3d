// The firmware's main line on its fiber: running for a span, stopping and going on, and the
// poll fast-forward, which must never change what the firmware or the board sees.
#include <gtest/gtest.h>

#include "chip.h"
#include "firmware_run.h"
#include "target.h"

using namespace sim;

namespace {

shared<int> handler_done;
Cycles handler_time = 0;

// Timer1 matching after (pr + 1) x prescale cycles, its handler setting handler_done.
void t1_sets_done()
{
    IFS0CLR = 1u << 4;
    IEC0CLR = 1u << 4;
    handler_time = Chip::current().now();
    handler_done = 1;
}

void arm_timer1_handler(std::uint32_t pr, std::uint32_t tckps)
{
    INTCONSET = 1u << 12;
    IPC1bits.T1IP = 1;
    IEC0SET = 1u << 4;
    enable_interrupts();
    PR1 = pr;
    T1CON = 0x8000 | (tckps << 4);
}

} // namespace

TEST(MainLine, StopsAtTheEndOfASpanAndGoesOnFromThere)
{
    Chip chip;
    chip.power_on([] {
        for (;;) {
            LATBINV = 1u << 14;
        }
    });
    TRISB = 0;
    chip.run_for(us(10));
    EXPECT_GE(chip.now(), us(10));
    EXPECT_LT(chip.now(), us(10) + kRegisterAccessCycles);
    const std::uint64_t rises = chip.ports.rising_edges(Pin::RB14, chip.now());
    // One write per access, the last one the first at or past the end of the span.
    const Cycles accesses = (us(10) + kRegisterAccessCycles - 1) / kRegisterAccessCycles;
    EXPECT_EQ(rises, accesses / 2);
    chip.run_for(us(10));
    EXPECT_EQ(chip.ports.rising_edges(Pin::RB14, chip.now()), 2 * rises);
}

TEST(MainLine, RunsUntilAConditionHoldsOrTheTimeoutPasses)
{
    Chip chip;
    chip.power_on([] {
        TRISBCLR = 1u << 15;
        while (test::now() < ms(3)) {
            std::uint32_t count = TMR1;
            (void)count;
        }
        LATBSET = 1u << 15;
        test::idle_forever();
    });
    EXPECT_FALSE(chip.run_until([&] { return chip.ports.level(Pin::RB15) == 1; }, ms(2)));
    EXPECT_GE(chip.now(), ms(2));
    EXPECT_LT(chip.now(), ms(2) + kRegisterAccessCycles);
    EXPECT_TRUE(chip.run_until([&] { return chip.ports.level(Pin::RB15) == 1; }, ms(10), us(10)));
    EXPECT_GE(chip.now(), ms(3));
    EXPECT_LE(chip.now(), ms(3) + us(10));
}

TEST(MainLine, WaitOnASharedVariableJumpsToTheEventThatEndsIt)
{
    Chip chip;
    int passes = 0;
    Cycles left_at = 0;
    chip.power_on([&] {
        handler_done = 0;
        arm_timer1_handler(15624, 3);  // 15625 x 256 cycles: 100 ms
        while (handler_done == 0) {
            ++passes;
        }
        left_at = test::now();
        test::idle_forever();
    });
    chip.pc().set_handler(4, t1_sets_done);
    chip.run_for(ms(200));
    EXPECT_GE(handler_time, ms(100));
    EXPECT_LT(left_at - handler_time, us(2)) << "the wait ends as soon as the handler returns";
    EXPECT_LT(passes, 10) << "the clock jumped instead of spinning";
}

// A pass that raises a flag writes the interrupt controller as a model would: unlike the
// masking of a source around a shared access, that may change what comes next.
TEST(MainLine, PollThatAlsoDrivesAPinReadsATimerOrRaisesAFlagIsNotSkipped)
{
    enum class Pass { DrivesAPin, ReadsATimer, RaisesAFlag };
    for (Pass pass : {Pass::DrivesAPin, Pass::ReadsATimer, Pass::RaisesAFlag}) {
        Chip chip;
        int passes = 0;
        std::uint32_t last_count = 0, count_steps = 0;
        chip.power_on([&] {
            handler_done = 0;
            TRISBCLR = 1u << 14;
            arm_timer1_handler(39999, 0);  // 1 ms
            while (handler_done == 0) {
                ++passes;
                if (pass == Pass::DrivesAPin) {
                    LATBINV = 1u << 14;
                } else if (pass == Pass::ReadsATimer) {
                    const std::uint32_t count = TMR1;
                    count_steps += count != last_count;
                    last_count = count;
                } else {
                    IFS0SET = 1u << 14;  // Timer3's, not enabled: nothing is taken
                }
            }
            test::idle_forever();
        });
        chip.pc().set_handler(4, t1_sets_done);
        chip.run_for(ms(2));
        const Cycles pass_cycles = kSharedAccessCycles + kRegisterAccessCycles;
        const int kind = static_cast<int>(pass);
        EXPECT_GT(passes, static_cast<int>(ms(1) / pass_cycles) - 10) << kind;
        if (pass == Pass::DrivesAPin) {
            EXPECT_EQ(chip.ports.rising_edges(Pin::RB14, chip.now()), (passes + 1) / 2);
        } else if (pass == Pass::ReadsATimer) {
            EXPECT_EQ(count_steps, static_cast<std::uint32_t>(passes));
        }
    }
}

namespace {
shared<int> quiet;
__attribute__((noinline)) int read_quiet() { return quiet; }
} // namespace

TEST(MainLine, ReadingAVariableAgainOutsideALoopPassesNoExtraTime)
{
    Chip chip;
    Cycles took = 0;
    int sum = 0;
    chip.power_on([&] {
        PR1 = 39999;
        T1CON = 0x8000;  // an event 1 ms ahead to jump to
        const Cycles start = test::now();
        sum = quiet + quiet + read_quiet() + read_quiet();
        took = test::now() - start;
        test::idle_forever();
    });
    chip.run_for(ms(2));
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(took, 4 * kSharedAccessCycles);
}
