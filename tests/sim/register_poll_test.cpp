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

// A byte at I2C1BRG = 49: half a period is 51 cycles and 104 ns, 1379 ns; TRSTAT clears 18
// half periods and the 100 ns hold time after the byte starts, rounded up to a cycle.
constexpr Cycles kByteCycles = (18 * 1379 + 100 + 24) / 25;

void start_the_bus()
{
    I2C1BRG = 49;
    I2C1CON = 1u << 15;
    I2C1CONbits.SEN = 1;
    while (I2C1CONbits.SEN) {
    }
}

// One byte sent and waited for as the display driver does, with when it was written (the
// write's own access done), when the wait ended and how many reads of I2C1STAT it made.
struct SentByte {
    Cycles written, ended;
    std::uint64_t reads;
};

SentByte send_and_wait(std::uint32_t byte)
{
    SentByte b{};
    b.written = test::now() + kAccess;
    I2C1TRN = byte;
    const std::uint64_t before = Chip::current().i2c1.stat_reads();
    while (I2C1STATbits.TRSTAT) {
    }
    b.ended = test::now();
    b.reads = Chip::current().i2c1.stat_reads() - before;
    return b;
}

// The wait that ends at the first read seeing TRSTAT clear, its reads one a pass from the
// first, made kAccess after the write.
void expect_the_wait_of(const SentByte &b)
{
    const Cycles first_read = b.written + kAccess;
    const Cycles expected = first_read_at_or_after(first_read, kAccess, b.written + kByteCycles);
    EXPECT_EQ(b.ended, expected);
    EXPECT_EQ(b.reads, (expected - first_read) / kAccess + 1);
}

constexpr int kBytes = 4;
SentByte sent[kBytes];

void send_the_bytes()
{
    for (int i = 0; i < kBytes; ++i) {
        sent[i] = send_and_wait(i == 0 ? 0x78 : 0x40 + i);
    }
}

} // namespace

TEST(RegisterPoll, AWaitForTheEndOfAByteEndsAtTheReadThatSeesItAndCountsEveryPass)
{
    const Cycles byte_cycles = kByteCycles;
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
// count every pass, on the main line as in a handler.
TEST(RegisterPoll, WaitsOfTheSameLoopOneAfterAnotherEachEndAtTheirReadAndCountEveryPass)
{
    for (bool in_handler : {false, true}) {
        SCOPED_TRACE(in_handler ? "in a handler" : "on the main line");
        Chip chip;
        test::BusRecorder device(chip, 0x3C);
        sent[kBytes - 1] = {};
        chip.power_on([&] {
            start_the_bus();
            if (in_handler) {
                INTCONSET = 1u << 12;
                IPC1bits.T1IP = 1;
                IEC0SET = 1u << 4;
                enable_interrupts();
                IFS0SET = 1u << 4;  // the handler sends them
            } else {
                send_the_bytes();
            }
            test::idle_forever();
        });
        chip.pc().set_handler(4, [] {
            IFS0CLR = 1u << 4;
            send_the_bytes();
        });
        chip.run_for(ms(1));
        for (int i = 0; i < kBytes; ++i) {
            SCOPED_TRACE(i);
            expect_the_wait_of(sent[i]);
        }
        EXPECT_EQ(device.seen, "S 78 41 42 43");
    }
}

// The harness's deadline falls inside a wait followed from its first read: the main line hands
// over at its first read at or past the deadline, and the wait goes on from there to end where
// an unbroken run ends it, every pass counted; the reads made before the hand-over are counted
// by then, as the harness sees them.
TEST(RegisterPoll, ADeadlineInsideAFollowedWaitStopsItAtItsFirstReadPastAndItGoesOn)
{
    auto program = [](Chip &chip) {
        chip.power_on([] {
            start_the_bus();
            send_the_bytes();
            test::idle_forever();
        });
    };
    Chip unbroken;
    program(unbroken);
    unbroken.run_for(ms(1));
    const SentByte second = sent[1];
    expect_the_wait_of(second);
    const Cycles first_read = second.written + kAccess;
    const std::uint64_t reads_before = sent[0].reads;  // the first byte's: its wait's alone
    for (Cycles into : {Cycles{1}, Cycles{2}, Cycles{3}, Cycles{500}, kByteCycles - 4}) {
        SCOPED_TRACE(into);
        Chip chip;
        program(chip);
        const Cycles deadline = first_read + into;
        chip.run_until(deadline);
        EXPECT_EQ(chip.now(), first_read_at_or_after(first_read, kAccess, deadline));
        EXPECT_EQ(chip.i2c1.stat_reads(), reads_before + (chip.now() - first_read) / kAccess);
        chip.run_for(ms(1));
        EXPECT_EQ(sent[1].ended, second.ended);
        EXPECT_EQ(sent[1].reads, second.reads);
    }
}

// An event that comes into being while a wait is followed from its first read: a model's event
// moves another to a moment inside the wait, and that one raises an interrupt. The handler runs
// from the first read at or after that moment, and the wait goes on after it, its passes timed
// from the handler's return, to the read that sees TRSTAT clear.
TEST(RegisterPoll, AnEventMovedIntoAFollowedWaitIsMetAtItsNewMoment)
{
    static Cycles entered, left;
    Chip chip;
    Cycles raise_at = 0;
    Event raise(chip.clock, "raises T1IF", [&] { chip.intc.raise(irq::T1); }, Reach::Models);
    Event move(chip.clock, "moves the other", [&] { raise.schedule_at(raise_at); },
               Reach::Models);
    SentByte first{}, second{};
    chip.power_on([&] {
        start_the_bus();
        INTCONSET = 1u << 12;
        IPC1bits.T1IP = 1;
        IEC0SET = 1u << 4;
        enable_interrupts();
        first = send_and_wait(0x78);
        raise.schedule_at(ms(5));
        move.schedule_at(test::now() + 200);
        raise_at = test::now() + 401;
        second = send_and_wait(0x41);
        test::idle_forever();
    });
    chip.pc().set_handler(4, [] {
        entered = test::now();
        IFS0CLR = 1u << 4;
        left = test::now();
    });
    chip.run_for(ms(1));
    expect_the_wait_of(first);
    const Cycles first_read = second.written + kAccess;
    const Cycles interrupted = first_read_at_or_after(first_read, kAccess, raise_at);
    EXPECT_EQ(entered, interrupted + kInterruptEntryCycles);
    const Cycles resumed = left + kInterruptExitCycles;  // the interrupted read is made then
    const Cycles expected = first_read_at_or_after(resumed, kAccess, second.written + kByteCycles);
    EXPECT_EQ(second.ended, expected);
    EXPECT_EQ(second.reads,
              (interrupted - first_read) / kAccess + (expected - resumed) / kAccess + 1);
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
