// Waits on registers that change only at events: the clock skips whole passes of the loop, so
// the wait ends at the very read it would end at pass by pass, and the model's own count of
// reads is the count of the passes.
#include <gtest/gtest.h>

#include <functional>

#include "board/ssd1306.h"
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

namespace {

// The display driver's byte: the write, the read of IWCOL, then the wait on TRSTAT, followed
// from its first read from the second byte on. Where TBF clears before anything else comes, the
// follow takes the read there as made (Peripheral::read_ahead) and plans on to the byte's end or
// to whatever comes first; a deadline, an event or an interrupt may fall anywhere from the write
// on. From the third byte on, the read of IWCOL and the wait's first read are also known from the
// byte before (no look-up for either), as the display driver's are.
enum class Between { Deadline, QuietEvent, Interrupt };

struct DriverByte {
    Cycles written = 0, ended = 0;
    std::uint64_t reads_before = 0;  // I2C1STAT's reads before the byte
    std::uint64_t reads = 0;         // the byte's, IWCOL's included
    Cycles looked_at = 0;            // when the harness or the event looked
    std::uint64_t reads_seen = 0;    // I2C1STAT's reads counted by then
    std::uint32_t stat_seen = 0;     // and the register as it stood
    Cycles entered = 0, left = 0;    // the handler, for an interrupt
};

DriverByte driver_byte;

void send_as_the_driver(std::uint8_t byte)
{
    const Chip &chip = Chip::current();
    driver_byte.written = test::now() + kAccess;
    driver_byte.reads_before = chip.i2c1.stat_reads();
    I2C1TRN = byte;
    if (I2C1STATbits.IWCOL) {
        return;
    }
    while (I2C1STATbits.TRSTAT) {
    }
    driver_byte.ended = test::now();
    driver_byte.reads = chip.i2c1.stat_reads() - driver_byte.reads_before;
}

void look_at(const Chip &chip)
{
    driver_byte.looked_at = chip.now();
    driver_byte.reads_seen = chip.i2c1.stat_reads();
    const_cast<Chip &>(chip).bus.peek(find_register("I2C1STAT")->address, driver_byte.stat_seen);
}

} // namespace

TEST(RegisterPoll, ADriverByteWaitMeetsADeadlineAnEventOrAnInterruptAnywhereInItExactly)
{
    for (const Between between : {Between::Deadline, Between::QuietEvent, Between::Interrupt}) {
        SCOPED_TRACE(between == Between::Deadline     ? "a deadline"
                     : between == Between::QuietEvent ? "an event that changes nothing"
                                                      : "an event that raises an interrupt");
        Cycles tbf_clear_from[2] = {0, 0};  // the first offset that saw TBF clear
        for (const bool observed : {false, true}) {  // an observer on the pins: no fold
            SCOPED_TRACE(observed ? "observed pins" : "nobody on the pins");
            // The probed byte (a data byte the display takes without a word) is found by a run
            // with nothing in it, then probed from just after its write (its read of IWCOL) to
            // one pass past its end.
            Cycles written = 0;
            for (Cycles offset = 0; offset <= kByteCycles + 2 * kAccess; ++offset) {
                Chip chip;
                Ssd1306 display(chip);
                if (observed) {
                    chip.ports.add_observer([](Pin, int) {});
                }
                const bool probe = written != 0;
                const Cycles iwcol_read = written + kAccess;
                const Cycles first_read = iwcol_read + kAccess;  // the wait's, after IWCOL's
                const Cycles at = written + 1 + offset;  // from just after the write
                Event happening(chip.clock, "happening", [&] {
                    if (between == Between::Interrupt) {
                        chip.intc.raise(irq::T1);
                    } else {
                        look_at(chip);
                    }
                }, Reach::Models);
                driver_byte = {};
                chip.power_on([&] {
                    IFS1SET = 1u << (irq::I2C1M - 32);  // as after an earlier transaction
                    INTCONSET = 1u << 12;
                    IPC1bits.T1IP = 1;
                    IEC0SET = 1u << 4;
                    enable_interrupts();
                    start_the_bus();
                    send_as_the_driver(0x78);
                    send_as_the_driver(0x40);
                    if (probe && between != Between::Deadline) {
                        happening.schedule_at(at);
                    }
                    send_as_the_driver(0xA5);
                    test::idle_forever();
                });
                chip.pc().set_handler(4, [] {
                    driver_byte.entered = test::now();
                    IFS0CLR = 1u << 4;
                    driver_byte.left = test::now();
                });
                if (probe && between == Between::Deadline) {
                    chip.run_until(at);
                    look_at(chip);
                }
                chip.run_for(ms(1));
                if (!probe) {
                    written = driver_byte.written;
                    ASSERT_GT(written, 0u);
                    --offset;  // and now from offset 0
                    continue;
                }
                SCOPED_TRACE(offset);
                ASSERT_EQ(driver_byte.written, written);
                // The wait reads at first_read + k * kAccess until one finds TRSTAT clear.
                const Cycles end = written + kByteCycles;
                const Cycles last = first_read_at_or_after(first_read, kAccess, end);
                const Cycles met = first_read_at_or_after(iwcol_read, kAccess, at);
                // The wait's reads made before `met`: -1 where it is IWCOL's read that is met.
                const auto reads_before_met = (static_cast<std::int64_t>(met) -
                                               static_cast<std::int64_t>(first_read)) /
                                              static_cast<std::int64_t>(kAccess);
                Cycles resumed = first_read;  // where the wait's passes are timed from
                std::int64_t interrupted_reads = 0;
                if (between == Between::Interrupt && at <= last) {
                    EXPECT_EQ(driver_byte.entered, met + kInterruptEntryCycles);
                    resumed = driver_byte.left + kInterruptExitCycles;
                    interrupted_reads = reads_before_met;
                }
                const Cycles expected =  // the handler may outlast the byte
                    resumed >= end ? resumed : first_read_at_or_after(resumed, kAccess, end);
                EXPECT_EQ(driver_byte.ended, expected);
                EXPECT_EQ(driver_byte.reads,
                          static_cast<std::uint64_t>(1 + interrupted_reads +
                                                     (expected - resumed) / kAccess + 1));
                if (between != Between::Interrupt && at <= last) {
                    // Looked at before the read at `met` (the deadline hands over there): the
                    // reads before it counted, TRSTAT set up to the byte's end.
                    const Cycles looked = between == Between::Deadline ? met : at;
                    EXPECT_EQ(driver_byte.looked_at, looked);
                    EXPECT_EQ(driver_byte.reads_seen,
                              driver_byte.reads_before + 1 + reads_before_met);
                    EXPECT_EQ((driver_byte.stat_seen & (1u << 14)) != 0, looked < end)
                        << "TRSTAT";
                    const bool tbf = (driver_byte.stat_seen & I2c1::kTbf) != 0;
                    Cycles &clear_from = tbf_clear_from[observed];
                    if (!tbf && clear_from == 0) {
                        clear_from = offset;
                    }
                    EXPECT_EQ(tbf, clear_from == 0) << "TBF set again";
                }
            }
        }
        // TBF clears at the same moment whether the byte went its ordinary course or not, and
        // inside the wait.
        EXPECT_EQ(tbf_clear_from[0], tbf_clear_from[1]);
        if (between != Between::Interrupt) {
            EXPECT_GT(tbf_clear_from[0], 0u);
        }
    }
}

namespace {

// The display driver's whole byte, as i2cSend makes it: the write, the read of IWCOL, the wait on
// TRSTAT, the read of ACKSTAT; and its START and STOP, as i2cOpenStart and i2cStopClose make
// them: the read and write of I2C1CON, the wait on SEN or PEN. Once their loops are known (the
// first transaction) the waits and the read after a byte's are answered from the course where
// nothing happens before their end; what each read finds, and when, must be what the ordinary
// course gives (its events fired, with an observer on the pins), whatever happens anywhere from
// the write on: a deadline, an event that looks, an interrupt whose handler writes I2C1TRN,
// Timer2's quiet match (its flag raised already), Timer2's match with a handler that reads
// I2C1STAT and I2C1CON.
enum class Meets { Nothing, Deadline, LookingEvent, Interrupt, QuietMatch, HandledMatch };

struct ByteSeen {
    bool iwcol;
    std::uint32_t ackstat;  // what the read of ACKSTAT found
    Cycles iwcol_read, wait_end, ackstat_read;
    std::uint64_t stat_reads, fired;
    bool operator==(const ByteSeen &) const = default;
};

// A START's or a STOP's wait: when its request was written, when the wait ended, what its last
// read found.
struct WaitSeen {
    Cycles written, wait_end;
    std::uint32_t con;
    std::uint64_t con_reads, fired;
    bool operator==(const WaitSeen &) const = default;
};

// What a harness or an event saw, and what Timer2's handler read.
struct Look {
    Cycles at;
    std::uint64_t stat_reads, con_reads, fired, display_bytes, transactions;
    std::uint32_t stat, con;
    bool operator==(const Look &) const = default;
};

struct Handled {
    Cycles at;
    std::uint32_t stat, con;
    bool operator==(const Handled &) const = default;
};

struct DriverRun {
    std::vector<ByteSeen> bytes;
    std::vector<WaitSeen> waits;
    std::vector<Look> looks;
    std::vector<Handled> handled;
    Cycles timer2_match;  // Timer2's next match at the end
    bool operator==(const DriverRun &) const = default;
};

DriverRun *driver_run = nullptr;

// A main-line read of a shared variable inside each byte: it passes time and puts a left-out
// byte's events back, and nothing else; the reads after it must not be answered from the course
// told at the write.
enum class SharedReadAt { Nowhere, AfterTheWrite, AfterIwcol };
SharedReadAt shared_read_at = SharedReadAt::Nowhere;

void i2c_send_as_the_driver(std::uint8_t byte)
{
    const Chip &chip = Chip::current();
    ByteSeen b{};
    I2C1TRN = byte;
    if (shared_read_at == SharedReadAt::AfterTheWrite && never_set != 0) {
        return;
    }
    b.iwcol = I2C1STATbits.IWCOL;
    b.iwcol_read = test::now();
    if (shared_read_at == SharedReadAt::AfterIwcol && never_set != 0) {
        return;
    }
    while (I2C1STATbits.TRSTAT) {
    }
    b.wait_end = test::now();
    b.ackstat = I2C1STAT;  // one read, as the driver's of ACKSTAT
    b.ackstat_read = test::now();
    b.stat_reads = chip.i2c1.stat_reads();
    b.fired = chip.clock.fired();
    driver_run->bytes.push_back(b);
}

// The driver's START (SEN) or STOP (PEN): one function each, so that each wait reads from one
// place in both transactions.
void end_the_wait(const Chip &chip, WaitSeen &w, std::uint32_t con)
{
    w.wait_end = test::now();
    w.con = con;
    w.con_reads = chip.i2c1.con_reads();
    w.fired = chip.clock.fired();
    driver_run->waits.push_back(w);
}

void open_start_as_the_driver()
{
    const Chip &chip = Chip::current();
    WaitSeen w{};
    I2C1CONbits.SEN = 1;
    w.written = test::now();
    std::uint32_t con;
    while ((con = I2C1CON) & (1u << 0)) {
    }
    end_the_wait(chip, w, con);
}

void stop_close_as_the_driver()
{
    const Chip &chip = Chip::current();
    WaitSeen w{};
    I2C1CONbits.PEN = 1;
    w.written = test::now();
    std::uint32_t con;
    while ((con = I2C1CON) & (1u << 2)) {
    }
    end_the_wait(chip, w, con);
}

Look look_at_the_bus(const Chip &chip, const Ssd1306 &display)
{
    Look l{chip.now(), chip.i2c1.stat_reads(), chip.i2c1.con_reads(), chip.clock.fired(), 0,
           display.log().size(), 0, 0};
    if (!display.log().empty()) {
        l.display_bytes = display.log().back().bytes.size();
    }
    const_cast<Chip &>(chip).bus.peek(find_register("I2C1STAT")->address, l.stat);
    const_cast<Chip &>(chip).bus.peek(find_register("I2C1CON")->address, l.con);
    return l;
}

// Two transactions, the first to learn the loops (two bytes), the second probed (four bytes),
// something met at `at` (Timer2's match: TMR2 started at `tmr2`).
DriverRun run_the_driver(bool observed, Meets meets, Cycles at, std::uint32_t tmr2)
{
    DriverRun run;
    driver_run = &run;
    Chip chip;
    Ssd1306 display(chip);
    if (observed) {
        chip.ports.add_observer([](Pin, int) {});
    }
    Event happening(chip.clock, "happening", [&] {
        if (meets == Meets::Interrupt) {
            chip.intc.raise(irq::T1);
        } else {
            run.looks.push_back(look_at_the_bus(chip, display));
        }
    }, Reach::Models);
    const bool timer2 = meets == Meets::QuietMatch || meets == Meets::HandledMatch;
    chip.power_on([&] {
        IFS1SET = 1u << (irq::I2C1M - 32);  // as after an earlier transaction
        INTCONSET = 1u << 12;
        IPC1bits.T1IP = 1;
        IEC0SET = 1u << 4;
        if (meets == Meets::HandledMatch) {
            IPC2bits.T2IP = 2;
            IEC0SET = 1u << irq::T2;
        } else {
            IFS0SET = 1u << irq::T2;  // quiet: the flag is raised already
        }
        PR2 = 0xFFFF;
        TMR2 = tmr2;
        T2CON = timer2 ? 1u << 15 : 0;
        enable_interrupts();
        I2C1BRG = 49;
        I2C1CON = 1u << 15;
        if (meets == Meets::LookingEvent || meets == Meets::Interrupt) {
            happening.schedule_at(at);
        }
        open_start_as_the_driver();
        i2c_send_as_the_driver(0x78);
        i2c_send_as_the_driver(0x40);
        stop_close_as_the_driver();
        open_start_as_the_driver();
        for (std::uint8_t byte : {0x78, 0x40, 0xA5, 0x5A}) {
            i2c_send_as_the_driver(byte);
        }
        stop_close_as_the_driver();
        test::idle_forever();
    });
    chip.pc().set_handler(4, [] {
        IFS0CLR = 1u << 4;
        I2C1TRN = 0x3C;  // a byte of its own, or a collision: I2C1STAT changes either way
    });
    chip.pc().set_handler(8, [] {
        IFS0CLR = 1u << irq::T2;
        const std::uint32_t stat = I2C1STAT;
        driver_run->handled.push_back({test::now(), stat, I2C1CON});
    });
    if (meets == Meets::Deadline) {
        chip.run_until(at);
        run.looks.push_back(look_at_the_bus(chip, display));
    }
    chip.run_for(ms(1));
    run.looks.push_back(look_at_the_bus(chip, display));
    run.timer2_match = chip.timer2.match_event().when();
    driver_run = nullptr;
    return run;
}

} // namespace

TEST(RegisterPoll, EveryReadOfADriverByteFindsWhatItsOrdinaryCourseGivesWhereverAnythingComes)
{
    // Where the second transaction's START, third byte and STOP come, and where Timer2 first
    // matches when started from 0.
    const DriverRun plain = run_the_driver(false, Meets::Nothing, 0, 0);
    ASSERT_EQ(plain.bytes.size(), 6u);
    ASSERT_EQ(plain.waits.size(), 4u);
    EXPECT_EQ(plain, run_the_driver(true, Meets::Nothing, 0, 0));
    // Each span from a write (the START's, the byte's, the STOP's) to past the reads after it.
    const struct {
        const char *what;
        Cycles from, through;
    } spans[] = {
        {"the START", plain.waits[2].written - 2 * kAccess, plain.bytes[2].iwcol_read},
        {"a byte", plain.bytes[3].ackstat_read + kAccess, plain.bytes[4].ackstat_read + 2 * kAccess},
        {"the STOP", plain.waits[3].written - 2 * kAccess, plain.waits[3].wait_end + 2 * kAccess},
    };
    for (const Meets meets : {Meets::Deadline, Meets::LookingEvent, Meets::Interrupt,
                              Meets::QuietMatch, Meets::HandledMatch}) {
        SCOPED_TRACE(static_cast<int>(meets));
        // Timer2 counts a cycle a tick from TMR2 to PR2, so started from `tmr2` its first match
        // comes `tmr2` cycles earlier than started from 0 (after the run, with PR2 at its top).
        const Cycles match_from_zero = run_the_driver(false, meets, 0, 0).timer2_match;
        ASSERT_GT(match_from_zero, spans[2].through);
        for (const auto &span : spans) {
            SCOPED_TRACE(span.what);
            for (Cycles at = span.from; at <= span.through; ++at) {
                SCOPED_TRACE(at - span.from);
                const auto tmr2 = static_cast<std::uint32_t>(match_from_zero - at);
                const DriverRun folded = run_the_driver(false, meets, at, tmr2);
                const DriverRun ordinary = run_the_driver(true, meets, at, tmr2);
                ASSERT_EQ(folded, ordinary);
                ASSERT_EQ(folded.bytes.size(), 6u);
                ASSERT_EQ(folded.waits.size(), 4u);
                if (meets == Meets::QuietMatch || meets == Meets::HandledMatch) {
                    ASSERT_EQ(folded.timer2_match, at + 0x10000) << "Timer2 matched at `at`";
                    ASSERT_EQ(folded.handled.size(), meets == Meets::HandledMatch ? 1u : 0u);
                }
            }
        }
    }
}

TEST(RegisterPoll, ASharedReadInsideADriverByteLeavesItsReadsAsItsOrdinaryCourseGives)
{
    for (const SharedReadAt at : {SharedReadAt::AfterTheWrite, SharedReadAt::AfterIwcol}) {
        SCOPED_TRACE(at == SharedReadAt::AfterTheWrite ? "after the write" : "after IWCOL's read");
        shared_read_at = at;
        const DriverRun folded = run_the_driver(false, Meets::Nothing, 0, 0);
        const DriverRun ordinary = run_the_driver(true, Meets::Nothing, 0, 0);
        shared_read_at = SharedReadAt::Nowhere;
        ASSERT_EQ(folded.bytes.size(), 6u);
        EXPECT_EQ(folded, ordinary);
    }
}
