// The CPU's interrupt path: which pending source is taken, at which level handlers run, what
// nests and what waits. Test handlers are bound with PcCpu::set_handler; flags are raised by
// software through IFS0SET, as a model would raise them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip.h"
#include "firmware_run.h"
#include "target.h"

using namespace sim;

namespace {

// Vectors and IRQ bits used here: Timer1 (vector 4, IFS0.4), INT2 (vector 11, IFS0.13) and
// Timer3 (vector 12, IFS0.14).
constexpr std::uint32_t kT1 = 1u << 4, kINT2 = 1u << 13, kT3 = 1u << 14;

std::vector<std::string> journal;
std::uint32_t raise_from_t1 = 0, raise_from_t3 = 0;
int t1_reraises = 0;

void note(const char *what) { journal.push_back(what + std::to_string(Chip::current().pc().cpu_level())); }

void t1_handler()
{
    IFS0CLR = kT1;
    note("T1 in @");
    if (t1_reraises > 0) {
        --t1_reraises;
        IFS0SET = kT1;
    }
    if (raise_from_t1 != 0) {
        IFS0SET = raise_from_t1;
    }
    note("T1 out @");
}

void t3_handler()
{
    IFS0CLR = kT3;
    note("T3 in @");
    if (raise_from_t3 != 0) {
        IFS0SET = raise_from_t3;
    }
    note("T3 out @");
}

void int2_handler()
{
    IFS0CLR = kINT2;
    note("INT2 @");
}

struct Interrupts : ::testing::Test {
    Chip chip;

    void SetUp() override
    {
        journal.clear();
        raise_from_t1 = raise_from_t3 = 0;
        t1_reraises = 0;
        chip.pc().set_handler(4, t1_handler);
        chip.pc().set_handler(11, int2_handler);
        chip.pc().set_handler(12, t3_handler);
    }

    // Multi-vector mode, the three sources enabled at their levels, then `pending` raised with
    // interrupts still off, then interrupts on.
    void run(int t1_level, int t3_level, int int2_level, std::uint32_t pending)
    {
        chip.power_on([=] {
            INTCONSET = 1u << 12;
            IPC1bits.T1IP = t1_level;
            IPC3bits.T3IP = t3_level;
            IPC2bits.INT2IP = int2_level;
            IEC0SET = kT1 | kT3 | kINT2;
            IFS0SET = pending;
            enable_interrupts();
            test::idle_forever();
        });
        chip.run_for(us(50));
    }
};

using Journal = std::vector<std::string>;

} // namespace

TEST_F(Interrupts, HigherLevelIsTakenFirst)
{
    run(1, 4, 0, kT1 | kT3);
    EXPECT_EQ(journal, (Journal{"T3 in @4", "T3 out @4", "T1 in @1", "T1 out @1"}));
}

TEST_F(Interrupts, LevelFourPreemptsALevelOneHandler)
{
    raise_from_t1 = kT3;
    run(1, 4, 0, kT1);
    EXPECT_EQ(journal, (Journal{"T1 in @1", "T3 in @4", "T3 out @4", "T1 out @1"}));
}

TEST_F(Interrupts, LevelOneWaitsForALevelFourHandler)
{
    raise_from_t3 = kT1;
    run(1, 4, 0, kT3);
    EXPECT_EQ(journal, (Journal{"T3 in @4", "T3 out @4", "T1 in @1", "T1 out @1"}));
}

TEST_F(Interrupts, EqualLevelsDoNotNest)
{
    raise_from_t3 = kINT2;
    run(0, 4, 4, kT3);
    EXPECT_EQ(journal, (Journal{"T3 in @4", "T3 out @4", "INT2 @4"}));
}

TEST_F(Interrupts, EqualLevelsAreTakenInVectorOrder)
{
    run(0, 4, 4, kT3 | kINT2);
    EXPECT_EQ(journal, (Journal{"INT2 @4", "T3 in @4", "T3 out @4"}));
}

TEST_F(Interrupts, SubPriorityOrdersEqualLevels)
{
    chip.power_on([] {
        INTCONSET = 1u << 12;
        IPC3bits.T3IP = 4;
        IPC3bits.T3IS = 2;
        IPC2bits.INT2IP = 4;
        IPC2bits.INT2IS = 1;
        IEC0SET = kT3 | kINT2;
        IFS0SET = kT3 | kINT2;
        enable_interrupts();
        test::idle_forever();
    });
    chip.run_for(us(50));
    EXPECT_EQ(journal, (Journal{"T3 in @4", "T3 out @4", "INT2 @4"}));
}

TEST_F(Interrupts, FlagSetAgainWhileItsHandlerRunsIsTakenAgainAfterwards)
{
    t1_reraises = 1;
    run(1, 0, 0, kT1);
    EXPECT_EQ(journal, (Journal{"T1 in @1", "T1 out @1", "T1 in @1", "T1 out @1"}));
    EXPECT_EQ(chip.interrupts_taken(4), 2u);
}

// A source left requested at level 0 is looked at again when its level changes.
TEST_F(Interrupts, APendingSourceIsTakenOnceItsLevelIsRaisedFromZero)
{
    chip.power_on([] {
        INTCONSET = 1u << 12;
        IEC0SET = kT1;
        IFS0SET = kT1;
        enable_interrupts();
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t enables = IEC0;  // access points at which it is not taken
            (void)enables;
        }
        note("level 0 @");
        IPC1bits.T1IP = 2;
        test::idle_forever();
    });
    chip.run_for(us(50));
    EXPECT_EQ(journal, (Journal{"level 0 @0", "T1 in @2", "T1 out @2"}));
}

TEST_F(Interrupts, NothingIsTakenAtLevelZeroDisabledOrWithInterruptsOff)
{
    run(0, 4, 4, kT1);  // Timer1 at priority 0
    chip.power_on([] {
        INTCONSET = 1u << 12;
        IPC1bits.T1IP = 3;
        IFS0SET = kT1;  // not enabled
        enable_interrupts();
        IEC0SET = kT3;
        IPC3bits.T3IP = 3;
        disable_interrupts();
        IFS0SET = kT3;  // enabled, but interrupts are off
        test::idle_forever();
    });
    chip.run_for(us(50));
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(chip.resets().empty());
}
