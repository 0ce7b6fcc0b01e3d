// Power-on and software reset: what starts again, what is restored, what is recorded; and a
// fault of firmware code, which stops the run with a report.
#include <gtest/gtest.h>

#include <string>

#include "chip.h"
#include "firmware_run.h"
#include "target.h"
#include "timer.h"

using namespace sim;

namespace {

// A stand-in for initialised firmware data: placed in the firmware's initialised data section,
// so that a power-on and a software reset restore it as they restore the firmware's. (Only
// fw_data: a variable of a test in fw_bss would be a second section of that name, apart from
// the firmware's.) For zero-initialised data the timer module's counts serve: timer_check(1)
// reads tm[1].
__attribute__((section("fw_data"), used)) int initialised_word = 1234;

int starts = 0;
std::string seen_at_start;

// A main line that reports the data it starts with, then changes it.
void note_data_and_change_it()
{
    ++starts;
    seen_at_start += std::to_string(initialised_word) + "/" + std::to_string(timer_check(1)) + " ";
    initialised_word = 99;
    timer_update(1, 7);
}

struct Reset : ::testing::Test {
    Chip chip;
    void SetUp() override
    {
        starts = 0;
        seen_at_start.clear();
    }
};

} // namespace

TEST_F(Reset, EveryPowerOnStartsFromTheInitialData)
{
    for (int i = 0; i < 3; ++i) {
        chip.power_on([] {
            note_data_and_change_it();
            test::idle_forever();
        });
        chip.run_for(ms(1));
        EXPECT_EQ(chip.now(), ms(1));
    }
    EXPECT_EQ(seen_at_start, "1234/0 1234/0 1234/0 ");
    EXPECT_EQ(RCON & 0x43u, 0x03u);  // POR and BOR, no SWR
}

TEST_F(Reset, InterruptOnAVectorWithoutHandlerResetsAndRestartsTheMainLine)
{
    chip.power_on([] {
        note_data_and_change_it();
        if (starts == 1) {
            INTCONSET = 1u << 12;
            IPC2bits.T2IP = 3;  // Timer2, vector 8: no handler
            IEC0SET = 1u << 9;
            enable_interrupts();
            IFS0SET = 1u << 9;
        }
        test::idle_forever();
    });
    chip.run_for(ms(1));
    ASSERT_EQ(chip.resets().size(), 1u);
    EXPECT_NE(chip.resets()[0].cause.find("vector 8"), std::string::npos) << chip.resets()[0].cause;
    EXPECT_GT(chip.resets()[0].time, 0u);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(seen_at_start, "1234/0 1234/0 ");
    EXPECT_EQ(IEC0 & (1u << 9), 0u) << "peripherals back at their reset values";
    EXPECT_EQ(IPC2, 0u);
    EXPECT_EQ(INTCON & (1u << 12), 0u);
    EXPECT_NE(RCON & (1u << 6), 0u) << "RCON.SWR";
}

TEST_F(Reset, InterruptInSingleVectorModeResets)
{
    chip.pc().set_handler(4, [] { IFS0CLR = 1u << 4; });
    chip.power_on([] {
        note_data_and_change_it();
        if (starts == 1) {
            IPC1bits.T1IP = 1;
            IEC0SET = 1u << 4;
            IFS0SET = 1u << 4;
            enable_interrupts();  // MVEC was never set
        }
        test::idle_forever();
    });
    chip.run_for(ms(1));
    ASSERT_EQ(chip.resets().size(), 1u);
    EXPECT_NE(chip.resets()[0].cause.find("single-vector"), std::string::npos);
    EXPECT_EQ(chip.interrupts_taken(4), 0u);
    EXPECT_EQ(seen_at_start, "1234/0 1234/0 ");
}

TEST_F(Reset, SoftwareResetTakesTheUnlockSetAndReadOfRswrst)
{
    chip.power_on([] {
        note_data_and_change_it();
        if (starts == 1) {
            RSWRSTSET = 1;  // locked: no effect
            std::uint32_t r = RSWRST;
            SYSKEY = 0xAA996655;
            SYSKEY = 0x556699AA;
            RSWRSTSET = 1;
            r = RSWRST;  // resets here
            (void)r;
            initialised_word = 55;  // never reached
        }
        test::idle_forever();
    });
    chip.run_for(ms(1));
    ASSERT_EQ(chip.resets().size(), 1u);
    EXPECT_NE(chip.resets()[0].cause.find("RSWRST"), std::string::npos);
    EXPECT_EQ(seen_at_start, "1234/0 1234/0 ");
    EXPECT_EQ(initialised_word, 99);
}

namespace {
// The faults these tests make on purpose are left to the processor: a sanitizer would report
// them first.
__attribute__((no_sanitize("undefined"))) void divide_by_zero()
{
    volatile int divisor = 0;
    volatile int quotient = 100 / divisor;
    (void)quotient;
}
} // namespace

TEST(ResetDeathTest, DivisionByZeroOnTheMainLineStopsTheRunWithAReport)
{
    EXPECT_EXIT(
        {
            Chip chip;
            chip.power_on([] {
                divide_by_zero();
                test::idle_forever();
            });
            chip.run_for(ms(1));
        },
        ::testing::ExitedWithCode(3),
        "stopped with SIGFPE \\(integer division by zero\\) on the main line at cycle");
}

namespace {

void dividing_handler()
{
    IFS0CLR = 1u << 4;
    divide_by_zero();
}

// A board part with a bug: once armed, reading its level dereferences nothing.
bool broken_armed = false;
struct BrokenSignal : sim::Signal {
    __attribute__((no_sanitize("undefined"))) int level(sim::Cycles) const override
    {
        volatile int *nowhere = broken_armed ? nullptr : &zero;
        return *nowhere;
    }
    static inline int zero = 0;
    sim::Cycles next_edge(sim::Cycles, bool) const override { return sim::kNever; }
    std::uint64_t rising_edges(sim::Cycles) const override { return 0; }
    double mean_level() const override { return 0; }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

} // namespace

// Only the firmware's own code is the firmware's fault: a handler's is, the models' that a
// register access runs are not. (Under a sanitizer the model's fault goes on to its report.)
TEST(ResetDeathTest, FaultsAreTheFirmwaresInAHandlerAndTheSimulatorsInAModel)
{
    EXPECT_EXIT(
        {
            Chip chip;
            chip.pc().set_handler(4, dividing_handler);
            chip.power_on([] {
                test::enable_multivector_interrupts();
                IPC1bits.T1IP = 1;
                IEC0SET = 1u << 4;
                IFS0SET = 1u << 4;
                test::idle_forever();
            });
            chip.run_for(ms(1));
        },
        ::testing::ExitedWithCode(3), "the firmware stopped with SIGFPE .* in an interrupt handler");

    EXPECT_EXIT(
        {
            Chip chip;
            BrokenSignal broken;
            chip.ports.set_external(Pin::RB5, &broken);
            chip.power_on([] {
                ANSELBCLR = 1u << 5;
                broken_armed = true;
                volatile std::uint32_t port = PORTB;
                (void)port;
                test::idle_forever();
            });
            chip.run_for(ms(1));
        },
        [](int status) {
            return WIFEXITED(status) && WEXITSTATUS(status) == (kSanitized ? 1 : 4);
        },
        "the simulator itself failed with SIGSEGV .* in a model or the harness, not in the "
        "firmware at cycle [1-9]");
}
