// Waits on registers that change only at events: the clock skips whole passes of the loop, so
// the wait ends at the very read it would end at pass by pass, and the model's own count of
// reads is the count of the passes.
#include <gtest/gtest.h>

#include <functional>

#include "firmware_run.h"
#include "i2c_recorder.h"

using namespace sim;

namespace {

constexpr Cycles kAccess = kRegisterAccessCycles;

// The read of a pass that first sees the flag clear, for passes of `period` cycles whose first
// read is at `first_read`, the flag clearing at `clears`.
Cycles first_read_at_or_after(Cycles first_read, Cycles period, Cycles clears)
{
    return first_read + (clears - first_read + period - 1) / period * period;
}

shared<int> never_set;

} // namespace

TEST(RegisterPoll, AWaitForTheEndOfAByteEndsAtTheReadThatSeesItAndCountsEveryPass)
{
    // I2C1BRG = 49: half a period is 51 cycles and 104 ns, 1379 ns; TRSTAT clears 18 half
    // periods and the 100 ns hold time after the byte starts, rounded up to a cycle.
    const Cycles byte_cycles = (18 * 1379 + 100 + 24) / 25;
    const struct {
        const char *loop;
        Cycles period;
        std::function<void()> wait;
    } cases[] = {
        {"one read a pass", kAccess, [] {
             while (I2C1STATbits.TRSTAT) {
             }
         }},
        {"two registers a pass", 2 * kAccess, [] {
             while (I2C1STATbits.TRSTAT && !I2C1CONbits.PEN) {
             }
         }},
        {"a register and a shared variable a pass", kAccess + kSharedAccessCycles, [] {
             while (I2C1STATbits.TRSTAT && never_set == 0) {
             }
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.loop);
        Chip chip;
        test::BusRecorder device(chip, 0x3C);
        Cycles written = 0, ended = 0;
        std::uint64_t reads = 0;
        chip.power_on([&] {
            I2C1BRG = 49;
            I2C1CON = 1u << 15;
            I2C1CONbits.SEN = 1;
            while (I2C1CONbits.SEN) {
            }
            written = test::now() + kAccess;  // the write's own access comes first
            I2C1TRN = 0x78;
            const std::uint64_t before = chip.i2c1.stat_reads();
            c.wait();
            ended = test::now();
            reads = chip.i2c1.stat_reads() - before;
            test::idle_forever();
        });
        chip.run_for(ms(1));
        const Cycles first_read = written + kAccess;
        const Cycles expected = first_read_at_or_after(first_read, c.period, written + byte_cycles);
        EXPECT_EQ(ended, expected);
        EXPECT_EQ(reads, (expected - first_read) / c.period + 1);
        EXPECT_EQ(device.seen, "S 78");
    }
}

// Bytes sent one after another by the same code: from the second byte on, the wait is known to
// be a loop from its first read (and with TBF gone, from its first read of the new value), so
// it is followed from there; each wait must still end at the read that sees TRSTAT clear and
// count every pass.
TEST(RegisterPoll, WaitsOfTheSameLoopOneAfterAnotherEachEndAtTheirReadAndCountEveryPass)
{
    const Cycles byte_cycles = (18 * 1379 + 100 + 24) / 25;
    constexpr int kBytes = 4;
    Chip chip;
    test::BusRecorder device(chip, 0x3C);
    Cycles written[kBytes] = {}, ended[kBytes] = {};
    std::uint64_t reads[kBytes] = {};
    chip.power_on([&] {
        I2C1BRG = 49;
        I2C1CON = 1u << 15;
        I2C1CONbits.SEN = 1;
        while (I2C1CONbits.SEN) {
        }
        for (int i = 0; i < kBytes; ++i) {
            written[i] = test::now() + kAccess;
            I2C1TRN = i == 0 ? 0x78 : 0x40 + i;
            const std::uint64_t before = chip.i2c1.stat_reads();
            while (I2C1STATbits.TRSTAT) {
            }
            ended[i] = test::now();
            reads[i] = chip.i2c1.stat_reads() - before;
        }
        test::idle_forever();
    });
    chip.run_for(ms(1));
    for (int i = 0; i < kBytes; ++i) {
        SCOPED_TRACE(i);
        const Cycles first_read = written[i] + kAccess;
        const Cycles expected = first_read_at_or_after(first_read, kAccess, written[i] + byte_cycles);
        EXPECT_EQ(ended[i], expected);
        EXPECT_EQ(reads[i], (expected - first_read) / kAccess + 1);
    }
    EXPECT_EQ(device.seen, "S 78 41 42 43");
}

// The transmit FIFO is full while the first of five characters shifts out; UTXBF clears when it
// has gone, ten bit times after it began, through the events of its bits.
TEST(RegisterPoll, AWaitOnAFullTransmitFifoEndsWithTheFirstCharacter)
{
    Chip chip;
    Cycles first_write = 0, ended = 0;
    chip.power_on([&] {
        U1BRG = 86;
        U1MODE = (1u << 15) | (1u << 3);  // on, BRGH: 348 cycles a bit
        U1STA = 1u << 10;                  // UTXEN
        first_write = test::now() + kAccess;
        for (char ch : {'a', 'b', 'c', 'd', 'e'}) {
            U1TXREG = static_cast<std::uint32_t>(ch);
        }
        while (U1STAbits.UTXBF) {
        }
        ended = test::now();
        test::idle_forever();
    });
    chip.run_for(ms(2));
    const Cycles first_read = first_write + 5 * kAccess;
    EXPECT_EQ(ended, first_read_at_or_after(first_read, kAccess, first_write + 10 * 348));
}
