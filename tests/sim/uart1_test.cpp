/*
 * Checks the simulated UART1 from outside, with register writes over the chip's bus taking the
 * place of firmware. A UartBench owns the chip, routes the pins and records level changes on RA0;
 * a test then calls start(), writes U1TXREG or feeds RB2 from a Terminal or a LevelSignal, and
 * advances simulated time with run_to(). Results are read back as edge times, U1STA bits,
 * interrupt flags, received bytes and the chip's fault list. Time moves only when a test runs the
 * chip, so a register access between two runs happens at a known cycle.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board/terminal.h"
#include "chip.h"

using namespace sim;

namespace {

// kOn and kBrgh are bits of U1MODE; the constants on the next three lines are bits of U1STA.
constexpr std::uint32_t kOn = 1u << 15, kBrgh = 1u << 3;
constexpr std::uint32_t kUtxen = 1u << 10, kUrxen = 1u << 12;
constexpr std::uint32_t kUtxbf = 1u << 9, kTrmt = 1u << 8, kFerr = 1u << 2, kOerr = 1u << 1;
constexpr std::uint32_t kUrxda = 1u << 0;

struct Edge {
    Cycles time;
    int level;
    // Lets a whole recorded edge list be compared with an expected one in a single EXPECT_EQ.
    bool operator==(const Edge &) const = default;
};

// UART1 on the console pins, driven straight through the bus by the harness (no firmware):
// U1TX on RA0, U1RX from RB2.
struct UartBench {
    Chip chip;
    std::vector<Edge> tx_edges;

    UartBench()
    {
        // The observer captures this, so a bench has to stay where it was constructed: a copy or
        // move would leave the callback writing to the old object.
        chip.ports.add_observer([this](Pin p, int level) {
            if (p == Pin::RA0) {
                tx_edges.push_back({chip.now(), level});
            }
        });
        write("RPA0R", 1);
        write("U1RXR", 4);
        // Makes the port B pins digital; with bit 2 left set, RB2 would be analog and the receiver
        // would see nothing.
        write("ANSELB", 0);
    }

    // The lookup result is dereferenced directly, so reg must be a name that find_register knows.
    static std::uint32_t address(const char *reg) { return find_register(reg)->address; }
    void write(const char *reg, std::uint32_t value) { chip.bus.write(address(reg), value); }
    // The register's CLR alias lies 4 bytes above it: bits written as 1 are cleared and the others
    // keep their value.
    void clear(const char *reg, std::uint32_t bits) { chip.bus.write(address(reg) + 4, bits); }
    // A real bus read with its side effects: reading U1RXREG takes the character out of the FIFO.
    std::uint32_t read(const char *reg) { return chip.bus.read(address(reg)); }
    bool status(std::uint32_t bit) { return (read("U1STA") & bit) != 0; }
    bool flag(int irq) const { return chip.intc.flag(irq); }

    // Leaves pin routing alone, so a test may change U1RXR or ANSELB beforehand. Edges seen during
    // setup are dropped, and tx_edges then holds just what the test sends.
    void start(std::uint32_t brg = 86, bool brgh = true)
    {
        write("U1BRG", brg);
        write("U1MODE", (brgh ? kBrgh : 0) | kOn);
        write("U1STA", kUtxen | kUrxen);
        tx_edges.clear();
    }
    void run_to(Cycles t) { chip.run_until(t); }
};

// 4 * (86 + 1) = 348 cycles; with BRGH = 0 the factor is 16 instead of 4.
constexpr Cycles kBit = 348;  // U1BRG = 86, BRGH = 1

} // namespace

TEST(Uart1Transmit, SendsStartBitEightDataBitsLsbFirstAndStopBit)
{
    UartBench b;
    b.start();
    b.run_to(1000);
    b.write("U1TXREG", 0x4B);  // 0100 1011: on the line 1,1,0,1,0,0,1,0 after the start bit
    const Cycles t0 = 1000;
    // A frame takes 10 bit times; the two extra would reveal a stray edge after the stop bit.
    b.run_to(t0 + 12 * kBit);
    const std::vector<Edge> expected{
        {t0, 0},            {t0 + 1 * kBit, 1}, {t0 + 3 * kBit, 0}, {t0 + 4 * kBit, 1},
        {t0 + 5 * kBit, 0}, {t0 + 7 * kBit, 1}, {t0 + 8 * kBit, 0}, {t0 + 9 * kBit, 1},
    };
    EXPECT_EQ(b.tx_edges, expected);
    EXPECT_EQ(b.chip.ports.level(Pin::RA0), 1);
}

TEST(Uart1Transmit, BitTimeFollowsBrgAndBrgh)
{
    struct Case {
        std::uint32_t brg;
        bool brgh;
        Cycles bit;
    };
    // For example, 16 * (86 + 1) = 1392 and 4 * (1041 + 1) = 4168; BRG = 0 gives the shortest bit
    // times, 4 and 16 cycles.
    for (const Case c : {Case{86, true, 348}, Case{86, false, 1392}, Case{1041, true, 4168},
                         Case{0, true, 4}, Case{0, false, 16}}) {
        UartBench b;
        b.start(c.brg, c.brgh);
        EXPECT_EQ(b.chip.uart1.bit_cycles(), c.bit);
        b.write("U1TXREG", 0x00);  // low from the start bit to the end of bit 7
        const Cycles t0 = b.chip.now();
        // TRMT must stay clear through the last cycle of the stop bit and rise exactly 10 bit
        // times after the write.
        b.run_to(t0 + 10 * c.bit - 1);
        EXPECT_FALSE(b.status(kTrmt)) << c.brg << " " << c.brgh;
        b.run_to(t0 + 10 * c.bit);
        EXPECT_TRUE(b.status(kTrmt)) << c.brg << " " << c.brgh;
        const std::vector<Edge> expected{{t0, 0}, {t0 + 9 * c.bit, 1}};
        EXPECT_EQ(b.tx_edges, expected) << c.brg << " " << c.brgh;
    }
}

TEST(Uart1Transmit, FifoOfFourBehindTheShiftRegisterAndTheFlagWhileThereIsRoom)
{
    UartBench b;
    Terminal terminal(b.chip);
    b.start();
    EXPECT_TRUE(b.flag(irq::U1TX));
    b.clear("IFS1", 1u << 9);
    EXPECT_TRUE(b.flag(irq::U1TX)) << "the FIFO has room, so the flag stays up";

    const Cycles t0 = b.chip.now();
    // The first byte goes straight to the shift register and the next four fill the FIFO, so UTXBF
    // is still clear before the fifth write and set after it.
    for (char c : std::string("12345")) {
        EXPECT_FALSE(b.status(kUtxbf)) << c;
        b.write("U1TXREG", static_cast<std::uint8_t>(c));
    }
    EXPECT_TRUE(b.status(kUtxbf));
    EXPECT_FALSE(b.status(kTrmt));
    b.clear("IFS1", 1u << 9);
    EXPECT_FALSE(b.flag(irq::U1TX)) << "no room: the flag stays clear";
    b.write("U1TXREG", '6');  // lost
    EXPECT_EQ(b.chip.faults().size(), 1u);

    b.run_to(t0 + 10 * kBit - 1);
    EXPECT_TRUE(b.status(kUtxbf));
    EXPECT_FALSE(b.flag(irq::U1TX));
    b.run_to(t0 + 10 * kBit);
    EXPECT_FALSE(b.status(kUtxbf)) << "the second byte moved into the shift register";
    EXPECT_TRUE(b.flag(irq::U1TX));

    // Five frames of 10 bits follow one another without a gap, so the transmitter is empty at 50
    // bit times.
    b.run_to(t0 + 50 * kBit);
    EXPECT_TRUE(b.status(kTrmt));
    EXPECT_EQ(terminal.text(), "12345");
}

TEST(Uart1Receive, TakesCharactersFromTheRoutedPinIntoTheFifo)
{
    UartBench b;
    Terminal terminal(b.chip);
    b.start();
    terminal.type("Hi");
    ASSERT_TRUE(b.chip.run_until(terminal.done_typing(), ms(1), us(1)));
    EXPECT_TRUE(b.flag(irq::U1RX));
    EXPECT_TRUE(b.status(kUrxda));
    EXPECT_FALSE(b.status(kFerr));
    EXPECT_EQ(b.read("U1RXREG"), 'H');
    b.clear("IFS1", 1u << 8);
    EXPECT_TRUE(b.flag(irq::U1RX)) << "a character is still waiting";
    EXPECT_EQ(b.read("U1RXREG"), 'i');
    EXPECT_FALSE(b.status(kUrxda));
    EXPECT_TRUE(b.flag(irq::U1RX)) << "the flag stays until cleared";
    b.clear("IFS1", 1u << 8);
    EXPECT_FALSE(b.flag(irq::U1RX));
    EXPECT_TRUE(b.chip.faults().empty());
}

TEST(Uart1Receive, ListensOnlyToTheDigitalPinThatU1rxrSelects)
{
    struct Case {
        std::uint32_t route;
        std::uint32_t anselb;
        bool received;
    };
    // In turn: RB2 selected and digital, another input selected, and RB2 selected but made analog
    // by ANSELB bit 2.
    for (const Case c : {Case{4, 0, true}, Case{3, 0, false}, Case{4, 1u << 2, false}}) {
        UartBench b;
        Terminal terminal(b.chip);  // types into RB2
        b.write("U1RXR", c.route);
        b.write("ANSELB", c.anselb);
        b.start();
        terminal.type("x");
        b.run_to(ms(1));
        EXPECT_EQ(b.status(kUrxda), c.received) << c.route << " " << c.anselb;
    }
}

TEST(Uart1Receive, OverrunStopsReceptionUntilOerrIsCleared)
{
    UartBench b;
    Terminal terminal(b.chip);
    b.start();
    terminal.type("12345");  // back to back, nobody reads: the fifth finds the FIFO full
    b.run_to(ms(1));
    EXPECT_TRUE(b.status(kOerr));
    EXPECT_TRUE(b.flag(irq::U1E));

    // Reading one character first makes room, so the loss of the sixth can only come from OERR and
    // not from a full FIFO.
    EXPECT_EQ(b.read("U1RXREG"), '1');  // room again, but OERR still set
    terminal.type("6");
    b.run_to(ms(2));
    std::string fifo;
    while (b.status(kUrxda)) {
        fifo.push_back(static_cast<char>(b.read("U1RXREG")));
    }
    EXPECT_EQ(fifo, "234") << "the fifth was lost and the sixth not received";
    EXPECT_TRUE(b.status(kOerr));

    b.clear("U1STA", kOerr);
    EXPECT_FALSE(b.status(kOerr));
    terminal.type("7");
    b.run_to(ms(3));
    EXPECT_EQ(b.read("U1RXREG"), '7');
}

TEST(Uart1Receive, ClearingOerrEmptiesTheFifo)
{
    UartBench b;
    Terminal terminal(b.chip);
    b.start();
    terminal.type("abcde");
    b.run_to(ms(1));
    ASSERT_TRUE(b.status(kOerr));
    // The four characters received before the overrun are still unread here; clearing OERR
    // discards them.
    b.clear("U1STA", kOerr);
    EXPECT_FALSE(b.status(kUrxda));
}

TEST(Uart1Receive, LowStopBitIsAFramingError)
{
    UartBench b;
    // Starts at the idle level, because a low line would already look like a start bit.
    LevelSignal line(1);
    b.chip.ports.set_external(Pin::RB2, &line);
    b.start();
    b.run_to(1000);
    line.set(0);  // a break: low for twelve bit times
    // The stop bit is expected in the tenth bit time, when the line is still low: the character
    // arrives as 0 with FERR set.
    b.run_to(1000 + 12 * kBit);
    line.set(1);
    EXPECT_TRUE(b.status(kUrxda));
    EXPECT_TRUE(b.status(kFerr));
    EXPECT_TRUE(b.flag(irq::U1E));
    EXPECT_EQ(b.read("U1RXREG"), 0u);
    // FERR belongs to the character at the head of the FIFO, so reading that character removes it.
    EXPECT_FALSE(b.status(kFerr));
}

TEST(Uart1, RecordsSettingsThatAreNotModelled)
{
    const std::vector<std::pair<const char *, std::uint32_t>> settings{
        {"U1MODE", 1u << 1},  {"U1MODE", 1u << 0}, {"U1MODE", 1u << 8}, {"U1MODE", 1u << 6},
        {"U1MODE", 1u << 4},  {"U1STA", 1u << 14}, {"U1STA", 1u << 6},  {"U1STA", 1u << 11},
    };
    for (const auto &[reg, value] : settings) {
        // A fresh bench for each setting keeps the fault count at exactly one per write.
        UartBench b;
        b.write(reg, value);
        EXPECT_EQ(b.chip.faults().size(), 1u) << reg << " " << value;
    }
    // The counter-check: the mode and enable bits that start() writes record no fault.
    UartBench plain;
    plain.start();
    EXPECT_TRUE(plain.chip.faults().empty());
}
