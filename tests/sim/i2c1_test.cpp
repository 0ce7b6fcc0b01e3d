// The I2C1 master model, driven from the harness through its registers: event timing from the
// baud-rate formula, what the pins carry, acknowledges, receiving, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "chip.h"
#include "i2c_pin_decoder.h"
#include "i2c_recorder.h"

using namespace sim;

namespace {

std::uint32_t reg(const char *name) { return find_register(name)->address; }

// I2C1CON
constexpr std::uint32_t SEN = 1u << 0, RSEN = 1u << 1, PEN = 1u << 2, RCEN = 1u << 3,
                        ACKEN = 1u << 4, ACKDT = 1u << 5, DISSLW = 1u << 9, ON = 1u << 15;
// I2C1STAT
constexpr std::uint32_t RBF = 1u << 1, S = 1u << 3, P = 1u << 4, I2COV = 1u << 6,
                        IWCOL = 1u << 7, TRSTAT = 1u << 14, ACKSTAT = 1u << 15;

// A chip whose main line has nothing to do; the test plays the firmware's part through the bus.
struct I2cBench {
    Chip chip;

    explicit I2cBench(std::uint32_t brg = 49)
    {
        chip.power_on([] {});
        chip.run_for(1);
        write("I2C1CON", 0);
        write("I2C1BRG", brg);
        write("I2C1CON", DISSLW | ON);
    }

    void write(const char *name, std::uint32_t value) { chip.bus.write(reg(name), value); }
    std::uint32_t read(const char *name) { return chip.bus.read(reg(name)); }
    void set_con(std::uint32_t bits) { chip.bus.write(reg("I2C1CON") + 8, bits); }
    void clear_con(std::uint32_t bits) { chip.bus.write(reg("I2C1CON") + 4, bits); }
    std::uint32_t con() { return read("I2C1CON"); }
    std::uint32_t stat() { return read("I2C1STAT"); }

    // Runs one cycle at a time until `bits` of the register clear; returns when, or kNever.
    Cycles until_clear(const char *name, std::uint32_t bits, Cycles limit = us(200))
    {
        const Cycles end = chip.now() + limit;
        while ((read(name) & bits) != 0) {
            if (chip.now() >= end) {
                return kNever;
            }
            chip.run_for(1);
        }
        return chip.now();
    }
    void event(std::uint32_t con_bit) { set_con(con_bit); until_clear("I2C1CON", con_bit); }
    void send(std::uint8_t byte)
    {
        write("I2C1TRN", byte);
        until_clear("I2C1STAT", TRSTAT);
    }
};

// Half a period of SCL by the chip's formula, in cycles (exact, not rounded).
double half_period_cycles(std::uint32_t brg) { return (brg + 2) + 104e-9 * kSysclkHz; }

TEST(I2c1Timing, EachEventTakesItsHalfPeriodsAndClocks)
{
    struct Case {
        const char *name;
        std::function<void(I2cBench &)> before;
        std::function<void(I2cBench &)> begin;
        const char *reg;
        std::uint32_t flag;
        int half_periods;
        int scl_rises;
    };
    const Case cases[] = {
        {"START", [](I2cBench &) {}, [](I2cBench &b) { b.set_con(SEN); }, "I2C1CON", SEN, 2, 0},
        {"repeated START", [](I2cBench &b) { b.event(SEN); },
         [](I2cBench &b) { b.set_con(RSEN); }, "I2C1CON", RSEN, 3, 1},
        {"byte out", [](I2cBench &b) { b.event(SEN); },
         [](I2cBench &b) { b.write("I2C1TRN", 0x78); }, "I2C1STAT", TRSTAT, 18, 9},
        {"byte in", [](I2cBench &b) { b.event(SEN); b.send(0x79); },
         [](I2cBench &b) { b.set_con(RCEN); }, "I2C1CON", RCEN, 16, 8},
        {"acknowledge", [](I2cBench &b) { b.event(SEN); b.send(0x79); b.event(RCEN); },
         [](I2cBench &b) { b.set_con(ACKEN); }, "I2C1CON", ACKEN, 2, 1},
        {"STOP", [](I2cBench &b) { b.event(SEN); }, [](I2cBench &b) { b.set_con(PEN); },
         "I2C1CON", PEN, 3, 1},
    };
    const double half = half_period_cycles(49);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        I2cBench b;
        c.before(b);
        b.chip.run_for(us(5));
        const Cycles t0 = b.chip.now();
        const std::uint64_t rises0 = b.chip.ports.rising_edges(Pin::RB8, t0);
        c.begin(b);
        ASSERT_NE(b.read(c.reg) & c.flag, 0u) << "the flag is set as the event starts";
        const Cycles done = b.until_clear(c.reg, c.flag);
        ASSERT_NE(done, kNever);
        const double took = static_cast<double>(done - t0);
        // Clears after its half periods, at most a data hold time (100 ns) and a cycle later.
        EXPECT_GE(took, c.half_periods * half);
        EXPECT_LE(took, c.half_periods * half + 5);
        EXPECT_EQ(b.chip.ports.rising_edges(Pin::RB8, done) - rises0,
                  static_cast<std::uint64_t>(c.scl_rises));
    }
}

TEST(I2c1Timing, SclRunsAtTheRateOfTheBaudRateFormula)
{
    const struct {
        std::uint32_t brg;
        double khz;
    } cases[] = {{49, 362.6}, {194, 99.92}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.brg);
        I2cBench b(c.brg);
        test::I2cPinDecoder pins(b.chip);
        b.event(SEN);
        b.send(0x55);
        const auto &rises = pins.clock_rises();
        ASSERT_EQ(rises.size(), 9u);
        const double period = static_cast<double>(rises[8] - rises[0]) / 8;
        EXPECT_NEAR(kSysclkHz / period / 1000, c.khz, c.khz * 0.002);
    }
}

TEST(I2c1Pins, CarryStartBytesAcknowledgeAndStop)
{
    const struct {
        int device_address;
        const char *on_pins;
        std::uint32_t ackstat;
    } cases[] = {
        {0x3C, "S 78+ A5+ P", 0},
        {-1, "S 78- A5- P", ACKSTAT},  // nobody answers
        {0x3D, "S 78- A5- P", ACKSTAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.on_pins);
        I2cBench b;
        test::BusRecorder device(b.chip, c.device_address);
        test::I2cPinDecoder pins(b.chip);
        b.event(SEN);
        EXPECT_EQ(b.stat() & (S | P), S);
        b.send(0x78);
        EXPECT_EQ(b.stat() & ACKSTAT, c.ackstat);
        b.send(0xA5);
        EXPECT_EQ(b.stat() & ACKSTAT, c.ackstat);
        b.event(PEN);
        EXPECT_EQ(b.stat() & (S | P), P);
        EXPECT_EQ(pins.text(), c.on_pins);
        EXPECT_EQ(device.seen, "S 78 A5 P");
        EXPECT_EQ(b.chip.ports.level(Pin::RB8), 1);
        EXPECT_EQ(b.chip.ports.level(Pin::RB9), 1);
    }
}

TEST(I2c1Receive, ClocksInBytesWithTheMastersAcknowledge)
{
    I2cBench b;
    test::BusRecorder device(b.chip, 0x3C);
    device.replies = {0x5A, 0xC3, 0x0F};
    test::I2cPinDecoder pins(b.chip);
    b.event(SEN);
    b.send(0x79);

    b.event(RCEN);
    EXPECT_EQ(b.stat() & RBF, RBF);
    EXPECT_EQ(b.read("I2C1RCV"), 0x5Au);
    EXPECT_EQ(b.stat() & RBF, 0u) << "reading I2C1RCV empties it";
    b.clear_con(ACKDT);
    b.event(ACKEN);

    b.event(RCEN);
    b.set_con(ACKDT);
    b.event(ACKEN);
    // A third byte while the second is still unread: overflow, the unread byte stays.
    b.event(RCEN);
    EXPECT_EQ(b.stat() & (RBF | I2COV), RBF | I2COV);
    EXPECT_EQ(b.read("I2C1RCV"), 0xC3u);
    b.event(ACKEN);
    b.event(PEN);

    EXPECT_EQ(device.seen, "S 79 [5A] A [C3] N [0F] N P");
    EXPECT_EQ(pins.text(), "S 79+ 5A+ C3- 0F- P");
}

TEST(I2c1Refusals, TransmitWhileBusySetsIwcolAndRequestsAreIgnored)
{
    I2cBench b;
    test::BusRecorder device(b.chip, 0x3C);
    b.set_con(SEN);
    b.write("I2C1TRN", 0x78);  // during the START
    EXPECT_EQ(b.stat() & IWCOL, IWCOL);
    b.set_con(PEN);            // also during the START
    EXPECT_EQ(b.con() & PEN, 0u);
    b.until_clear("I2C1CON", SEN);
    EXPECT_EQ(device.seen, "S") << "the refused byte never went out";

    b.send(0x78);
    EXPECT_EQ(b.stat() & IWCOL, IWCOL) << "IWCOL stays until software clears it";
    b.write("I2C1STAT", 0);
    EXPECT_EQ(b.stat() & IWCOL, 0u);
    EXPECT_EQ(device.seen, "S 78");

    bool noted = false;
    for (const Finding &f : b.chip.faults()) {
        noted |= f.source == "i2c1" && f.message.find("PEN") != std::string::npos;
    }
    EXPECT_TRUE(noted);
}

TEST(I2c1Jam, HoldsTheFlagUntilReleased)
{
    I2cBench b;
    b.chip.i2c1.jam(true);
    b.set_con(SEN);
    b.chip.run_for(ms(20));
    EXPECT_EQ(b.con() & SEN, SEN);
    b.write("I2C1TRN", 0x78);
    EXPECT_EQ(b.stat() & IWCOL, IWCOL);

    b.chip.i2c1.jam(false);
    b.chip.run_for(us(10));
    EXPECT_EQ(b.con() & SEN, 0u);
    EXPECT_EQ(b.stat() & S, S);
}

TEST(I2c1Pins, BelongToThePortWhileTheModuleIsOff)
{
    I2cBench b;
    b.chip.bus.write(reg("TRISB") + 4, 1u << 8);  // RB8 an output, latch low
    EXPECT_EQ(b.chip.ports.level(Pin::RB8), 1) << "the module drives SCL while on";
    b.clear_con(ON);
    EXPECT_EQ(b.chip.ports.level(Pin::RB8), 0);
    b.set_con(ON);
    EXPECT_EQ(b.chip.ports.level(Pin::RB8), 1);
}

} // namespace

// The lines are worked out from the event, not stepped: read cycle by cycle through a byte that
// a jam stops halfway, their levels and their counts of rising edges agree with each other and
// with what a logic analyser decodes, and the byte goes on where it stopped.
TEST(I2c1Pins, AByteStoppedHalfwayByAJamGoesOnWhereItStopped)
{
    I2cBench b;
    test::BusRecorder device(b.chip, 0x3C);
    test::I2cPinDecoder pins(b.chip);
    const Pin lines[2] = {Pin::RB8, Pin::RB9};
    int level[2];
    std::uint64_t sampled_rises[2] = {0, 0}, counted_from[2];
    for (int i = 0; i < 2; ++i) {
        level[i] = b.chip.ports.level(lines[i]);
        counted_from[i] = b.chip.ports.rising_edges(lines[i], b.chip.now());
    }
    auto run_sampling = [&](Cycles span) {
        for (const Cycles end = b.chip.now() + span; b.chip.now() < end;) {
            b.chip.run_for(1);
            for (int i = 0; i < 2; ++i) {
                const int now = b.chip.ports.level(lines[i]);
                sampled_rises[i] += now > level[i] ? 1 : 0;
                level[i] = now;
                ASSERT_EQ(b.chip.ports.rising_edges(lines[i], b.chip.now()) - counted_from[i],
                          sampled_rises[i])
                    << pin_name(lines[i]) << " at cycle " << b.chip.now();
            }
        }
    };
    b.set_con(SEN);
    run_sampling(us(5));
    b.write("I2C1TRN", 0x78);
    run_sampling(us(11));  // about four clocks into the byte
    b.chip.i2c1.jam(true);
    run_sampling(us(20));
    EXPECT_EQ(b.stat() & TRSTAT, TRSTAT);
    const std::size_t rises_before = pins.clock_rises().size();
    b.chip.i2c1.jam(false);
    run_sampling(us(30));
    EXPECT_EQ(b.stat() & TRSTAT, 0u);
    b.set_con(PEN);
    run_sampling(us(10));

    EXPECT_EQ(pins.text(), "S 78+ P");
    EXPECT_EQ(device.seen, "S 78 P");
    const auto &rises = pins.clock_rises();  // the nine clocks and the STOP's
    ASSERT_EQ(rises.size(), 10u);
    ASSERT_GT(rises_before, 0u);
    ASSERT_LT(rises_before, 9u);
    EXPECT_GT(rises[rises_before] - rises[rises_before - 1], us(20)) << "the stall";
    EXPECT_EQ(sampled_rises[0], 10u);
}

// The lines' counts of rising edges, level and count sampled at every cycle through whole
// transactions of bytes sent back to back, each begun the cycle its last one ended or a few
// cycles later (as the firmware does): the count banked when a byte begins is the byte's
// before it, whatever the next one holds and wherever the one before began.
TEST(I2c1Pins, RisingEdgesAreCountedThroughBytesSentBackToBack)
{
    const struct {
        const char *name;
        int address;  // the device's, -1 for one that answers nothing
        std::vector<std::uint8_t> bytes;
        int gap;  // cycles from the end of a byte to the next one
    } cases[] = {
        {"acknowledged", 0x3C, {0x78, 0x00, 0xFF, 0xA5, 0x5A, 0x01, 0x80, 0x00}, 0},
        {"acknowledged, apart", 0x3C, {0x78, 0x00, 0xFF, 0xA5, 0x5A, 0x01, 0x80, 0x00}, 1},
        {"not acknowledged", -1, {0xF8, 0xFF, 0x00, 0x55, 0xAA, 0x7F, 0xFE}, 0},
        {"not acknowledged, apart", -1, {0xF8, 0xFF, 0x00, 0x55, 0xAA, 0x7F, 0xFE}, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        I2cBench b;
        test::BusRecorder device(b.chip, c.address);
        const Pin lines[2] = {Pin::RB8, Pin::RB9};
        int level[2];
        std::uint64_t sampled[2] = {0, 0}, counted_from[2];
        for (int i = 0; i < 2; ++i) {
            level[i] = b.chip.ports.level(lines[i]);
            counted_from[i] = b.chip.ports.rising_edges(lines[i], b.chip.now());
        }
        auto step = [&] {
            b.chip.run_for(1);
            for (int i = 0; i < 2; ++i) {
                const int now = b.chip.ports.level(lines[i]);
                sampled[i] += now > level[i] ? 1 : 0;
                level[i] = now;
                ASSERT_EQ(b.chip.ports.rising_edges(lines[i], b.chip.now()) - counted_from[i],
                          sampled[i])
                    << pin_name(lines[i]) << " at cycle " << b.chip.now();
            }
        };
        auto run_until_clear = [&](const char *name, std::uint32_t bits) {
            for (int n = 0; (b.read(name) & bits) != 0 && n < 2000; ++n) {
                step();
            }
        };
        for (int transaction = 0; transaction < 2; ++transaction) {
            b.set_con(SEN);
            run_until_clear("I2C1CON", SEN);
            for (const std::uint8_t byte : c.bytes) {
                b.write("I2C1TRN", byte);
                run_until_clear("I2C1STAT", TRSTAT);
                for (int n = 0; n < c.gap; ++n) {
                    step();
                }
            }
            b.set_con(PEN);
            run_until_clear("I2C1CON", PEN);
            for (int n = 0; n < 100; ++n) {
                step();
            }
        }
        EXPECT_EQ(sampled[0], 2 * (9 * c.bytes.size() + 1)) << "nine clocks a byte, a STOP";
    }
}

// A trace takes the lines' edges in bulk from the running event; they must be the edges that
// the walk edge by edge finds, from any moment of any event up to any later one (a byte
// straight from its clock and its bits, the other events and a byte that went on after a stall
// step by step).
TEST(I2c1Pins, TheEdgesInBulkAreTheEdgesFoundOneByOne)
{
    I2cBench b;
    test::BusRecorder device(b.chip, 0x3C);
    std::size_t compared = 0;
    auto compare_through = [&](Cycles span) {
        for (const Cycles end = b.chip.now() + span; b.chip.now() < end; b.chip.run_for(1)) {
            for (const Signal *line : {&b.chip.i2c1.scl_line(), &b.chip.i2c1.sda_line()}) {
                const Cycles from = b.chip.now();
                // Through the rest of the event, and up to a moment inside it.
                const Cycles to = from + (from % 3 == 0 ? us(7) : us(30));
                std::vector<WaveformEdge> bulk, walked;
                line->append_edges(from, to, bulk);
                line->Signal::append_edges(from, to, walked);
                ASSERT_EQ(bulk.size(), walked.size()) << "at cycle " << from;
                for (std::size_t i = 0; i < bulk.size(); ++i) {
                    ASSERT_EQ(bulk[i].time, walked[i].time) << "at cycle " << from;
                    ASSERT_EQ(bulk[i].level, walked[i].level) << "at cycle " << from;
                }
                compared += bulk.size();
            }
        }
    };
    b.set_con(SEN);
    compare_through(us(5));
    b.write("I2C1TRN", 0x78);  // acknowledged
    compare_through(us(30));
    b.write("I2C1TRN", 0x3A);
    compare_through(us(11));
    b.chip.i2c1.jam(true);
    compare_through(us(5));
    b.chip.i2c1.jam(false);
    compare_through(us(30));
    b.set_con(RSEN);
    compare_through(us(6));
    b.write("I2C1TRN", 0x7A);  // another address: nobody answers
    compare_through(us(30));
    b.set_con(RCEN);
    compare_through(us(25));
    b.set_con(ACKEN);
    compare_through(us(30));
    b.set_con(PEN);
    compare_through(us(10));
    EXPECT_GT(compared, 1000u);
}

// TBF clears when SCL falls at the end of the byte's eighth clock, also when a jam stalls the
// byte before, at or after that moment and lets it go on later: walked cycle by cycle, TBF is
// clear exactly from the eighth falling edge of SCL on.
TEST(I2c1Jam, TbfClearsAtTheEighthFallOfSclThroughAStall)
{
    const struct {
        const char *when;
        Cycles jam_at;  // cycles after the byte is written; kNever for no jam
    } cases[] = {
        {"no jam", kNever}, {"early in the byte", 200}, {"just before the eighth fall", 870},
        {"at the eighth fall", 883}, {"after it", 900},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.when);
        I2cBench b;
        test::BusRecorder device(b.chip, 0x3C);
        b.event(SEN);
        b.write("I2C1TRN", 0xA5);
        const Cycles written = b.chip.now();
        int falls = 0, scl = b.chip.i2c1.scl();
        int checked = 0;
        for (Cycles t = 1; t < 2000; ++t) {
            if (t == c.jam_at) {
                b.chip.i2c1.jam(true);
            }
            if (c.jam_at != kNever && t == c.jam_at + 300) {
                b.chip.i2c1.jam(false);
            }
            b.chip.run_until(written + t);
            const int now = b.chip.i2c1.scl();
            falls += scl == 1 && now == 0 ? 1 : 0;
            scl = now;
            const bool tbf = (b.stat() & 1u) != 0;
            ASSERT_EQ(tbf, falls < 8) << "at cycle " << t << " after the write";
            ++checked;
        }
        EXPECT_EQ(b.stat() & TRSTAT, 0u) << "the byte ended";
        EXPECT_EQ(device.seen, "S A5");
        EXPECT_GT(checked, 1000);
    }
}
