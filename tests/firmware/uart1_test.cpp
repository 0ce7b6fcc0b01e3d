#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/terminal.h"
#include "firmware_run.h"
#include "uart1.h"

using namespace sim;

namespace {

constexpr std::uint32_t kU1E = 1u << 7, kU1RX = 1u << 8, kU1TX = 1u << 9;
constexpr Cycles kChar = 3480;  // ten bit times at 114942.5 baud

// The console pins as the board bring-up sets them, then the driver.
void console_bring_up()
{
    ANSELA = 0;
    ANSELB = 0;
    RPA0R = 1;         // U1TX on RA0
    LATASET = 1u << 0; // idle high while the pin is still the port's
    TRISACLR = 1u << 0;
    U1RXR = 4;         // U1RX from RB2
    TRISBSET = 1u << 2;
    test::enable_multivector_interrupts();
    UART1Init();
}

bool tx_enabled() { return IEC1bits.U1TXIE; }

// A hand-over from the harness: the main line waits, letting the clock run from event to event,
// until the harness has moved `stage` to at least `step`.
void wait_for_stage(const volatile int &stage, int step)
{
    static shared<int> nothing;
    while (stage < step) {
        (void)static_cast<int>(nothing);
    }
}

// A chip with the terminal on its console; the main line brings the console up, runs `body`
// and idles.
struct Console {
    Chip chip;
    Terminal terminal{chip};

    // Returns once the console is up, so that the terminal may type.
    void start(std::function<void()> body)
    {
        bool up = false;
        chip.power_on([body, &up] {
            console_bring_up();
            up = true;
            body();
            test::idle_forever();
        });
        chip.run_until([&] { return up; }, ms(1), us(1));
    }
    void run(std::function<void()> body, Cycles span = ms(20))
    {
        start(std::move(body));
        chip.run_for(span);
    }
};

} // namespace

TEST(Uart1Console, BannerArrivesByteExactInAboutThreePointSixMilliseconds)
{
    const char *banner = "*** Start Frequency Generator Controlle\r\n";
    Console c;
    Cycles sent_at = 0;
    c.run([&] {
        sent_at = test::now();
        UART1PrintString(banner);
    });
    ASSERT_EQ(c.terminal.text(), banner);
    ASSERT_EQ(c.terminal.received_count(), 41u);
    const Cycles last = c.terminal.received().back().time;
    const double took = to_ms(last - sent_at);
    EXPECT_NEAR(took, 3.6, 0.05);
    EXPECT_GE(last - sent_at, 41 * kChar);
    EXPECT_TRUE(c.chip.faults().empty());
    EXPECT_TRUE(c.chip.resets().empty());
    std::printf("banner: 41 bytes in %.4f ms of virtual time\n", took);
}

TEST(Uart1Console, CharactersFollowEachOtherByTenBitTimesOfTheProgrammedRate)
{
    Console c;
    std::uint32_t brg = 0, brgh = 0;
    c.run([&] {
        brg = U1BRG;
        brgh = U1MODEbits.BRGH;
        UART1PrintString("0123456789");
    });
    ASSERT_EQ(brgh, 1u);
    const Cycles char_time = 10 * 4 * (brg + 1);  // PBCLK / (4 (BRG + 1)) baud
    EXPECT_NEAR(kSysclkHz / (4.0 * (brg + 1)), 114942.5, 0.1);
    ASSERT_EQ(c.terminal.text(), "0123456789");
    const auto &r = c.terminal.received();
    for (std::size_t i = 1; i < r.size(); ++i) {
        EXPECT_EQ(r[i].time - r[i - 1].time, char_time) << i;
    }
}

TEST(Uart1Console, TextLongerThanTheRingWaitsAndLosesNothing)
{
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text.push_back(static_cast<char>('!' + i % 90));
    }
    Console c;
    Cycles returned_at = 0;
    c.run([&] {
        UART1PrintString(text.c_str());
        returned_at = test::now();
    }, ms(40));
    EXPECT_EQ(c.terminal.text(), text);
    // It could only return once all but the ring's 127, the FIFO's 4 and the one on the line
    // had gone out.
    EXPECT_GE(returned_at, (300 - 132) * kChar);
    EXPECT_TRUE(c.chip.faults().empty());
}

TEST(Uart1Console, PutCharWaitsWhileTheRingHolds127Bytes)
{
    std::string text;
    for (int i = 0; i < 128; ++i) {
        text.push_back(static_cast<char>('A' + i % 26));
    }
    Console c;
    Cycles returned_at = kNever;
    c.start([&] {
        IPC8bits.U1IP = 0;  // the handler cannot run, so nothing leaves the ring
        for (char ch : text) {
            UART1PutChar(ch);
        }
        returned_at = test::now();
    });
    c.chip.run_for(ms(5));
    EXPECT_EQ(returned_at, kNever) << "the 128th byte has no place";
    EXPECT_EQ(c.terminal.received_count(), 0u);
    const Cycles released = c.chip.now();
    c.chip.bus.write(find_register("IPC8")->address + 8, 3u << 2);  // U1IP back to 3
    c.chip.run_for(ms(20));
    // The handler, once it may run, keeps the CPU until the ring is empty: U1TXIF comes back
    // while the FIFO has room, and it waits out UTXBF inside. So the call returns late.
    EXPECT_GE(returned_at, released);
    EXPECT_EQ(c.terminal.text(), text);
}

TEST(Uart1Console, PutDataSendsNulsAndLengthZeroSendsNothing)
{
    Console c;
    c.run([] {
        const unsigned char data[] = {'a', 0, 'b'};
        UART1PutData(data, 0);
        UART1PutData(data, 3);
        UART1PrintString("");
    });
    EXPECT_EQ(c.terminal.text(), std::string("a\0b", 3));
}

TEST(Uart1Console, EmptyStringLeavesTxEnableAsItWas)
{
    for (bool enabled : {false, true}) {
        Console c;
        bool after = !enabled;
        c.run([&] {
            disable_interrupts();  // so that nothing but the call can touch U1TXIE
            if (enabled) {
                IEC1SET = kU1TX;
            }
            UART1PrintString("");
            after = tx_enabled();
            IEC1CLR = kU1TX;
            enable_interrupts();
        }, ms(1));
        EXPECT_EQ(after, enabled);
    }
}

TEST(Uart1Console, TransmitSectionClearsTxEnableOnceTheRingIsEmptyAndPutCharSetsItAgain)
{
    Console c;
    std::vector<bool> seen;
    c.run([&] {
        seen.push_back(tx_enabled());  // after init
        UART1PutChar('x');
        for (int i = 0; i < 10; ++i) {
            (void)U1STA;  // a few register reads: the handler has run meanwhile
        }
        seen.push_back(tx_enabled());
        disable_interrupts();
        UART1PutChar('y');
        seen.push_back(tx_enabled());
        enable_interrupts();
        (void)U1STA;
        seen.push_back(tx_enabled());
    }, ms(2));
    EXPECT_EQ(seen, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(c.terminal.text(), "xy");
}

TEST(Uart1Console, FullReceiveRingDropsTheNewestByteUntilOneIsTaken)
{
    std::string typed;
    for (int i = 0; i < 128; ++i) {
        typed.push_back(static_cast<char>(i));
    }
    Console c;
    unsigned char got[128] = {};
    char first = 0;
    volatile int stage = 0;  // set by the harness: 1 once the 128 bytes are in, 2 after "Z"
    c.start([&] {
        wait_for_stage(stage, 1);
        first = UART1GetChar();
        wait_for_stage(stage, 2);
        UART1GetData(got, 127);
    });
    c.terminal.type(typed);
    ASSERT_TRUE(c.chip.run_until(c.terminal.done_typing(), ms(50)));
    c.chip.run_for(ms(1));
    stage = 1;
    c.chip.run_for(ms(1));
    c.terminal.type("Z");
    ASSERT_TRUE(c.chip.run_until(c.terminal.done_typing(), ms(5)));
    c.chip.run_for(ms(1));
    stage = 2;
    c.chip.run_for(ms(5));

    EXPECT_EQ(first, 0);
    std::string expected = typed.substr(1, 126) + "Z";  // byte 127 was dropped
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got), 127), expected);
}

TEST(Uart1Console, HandlerClearsRxFlagWheneverTheFifoIsEmpty)
{
    Console c;
    bool flag_after_entry = true, flag_after_byte = true;
    char byte = 0;
    c.run([&] {
        IFS1SET = kU1RX;  // entered with the flag set and no byte waiting
        (void)U1STA;
        flag_after_entry = IFS1bits.U1RXIF;
        byte = UART1GetChar();
        flag_after_byte = IFS1bits.U1RXIF;
    }, ms(1));
    EXPECT_GE(c.chip.interrupts_taken(32), 1u);
    c.terminal.type("k");
    c.chip.run_for(ms(1));
    EXPECT_FALSE(flag_after_entry);
    EXPECT_EQ(byte, 'k');
    EXPECT_FALSE(flag_after_byte);
}

TEST(Uart1Console, ErrorSectionClearsAnOverrunAndReceptionGoesOn)
{
    Console c;
    std::string got;
    bool overrun_left = true;
    volatile int stage = 0;
    c.start([&] {
        IEC1CLR = kU1RX;  // nobody takes bytes out of the FIFO: it overruns
        wait_for_stage(stage, 1);
        overrun_left = U1STAbits.OERR;
        IEC1SET = kU1RX;
        while (got.size() < 2 || got.substr(got.size() - 2) != "ok") {
            got.push_back(UART1GetChar());
        }
    });
    c.chip.run_for(us(100));
    c.terminal.type("123456");
    ASSERT_TRUE(c.chip.run_until(c.terminal.done_typing(), ms(5)));
    const std::uint64_t entries = c.chip.interrupts_taken(32);  // only U1EIE is on
    stage = 1;
    c.chip.run_for(us(100));
    c.terminal.type("ok");
    c.chip.run_for(ms(2));
    EXPECT_GE(entries, 1u);
    EXPECT_FALSE(overrun_left);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.substr(got.size() - 2), "ok");
    EXPECT_LE(got.size(), 2u + 4u) << "only what the FIFO held after the overrun came before";
}

TEST(Uart1Console, ClrErrorClearsAnOverrunWhenTheErrorInterruptIsOff)
{
    Console c;
    bool before = false, after = true;
    volatile int stage = 0;
    c.start([&] {
        IEC1CLR = kU1RX;
        IEC1CLR = kU1E;
        wait_for_stage(stage, 1);
        before = U1STAbits.OERR;
        UART1ClrError();
        after = U1STAbits.OERR;
        IFS1CLR = kU1E;
        IEC1SET = kU1E;
        IEC1SET = kU1RX;
    });
    c.terminal.type("abcdef");
    ASSERT_TRUE(c.chip.run_until(c.terminal.done_typing(), ms(5)));
    stage = 1;
    c.chip.run_for(ms(1));
    EXPECT_TRUE(before);
    EXPECT_FALSE(after);
    EXPECT_EQ(UART1GetBaudError(), 0);
}

TEST(Uart1Console, GetStringReadsAnEchoedLine)
{
    struct Case {
        int size;
        std::string input;
        std::string line;
        std::string echo;
        bool input_left;
    };
    const Case cases[] = {
        {1, "a", "", "", true},
        {5, "abcdef", "abcd", "abcd", true},
        {16, "ab\r", "ab", "ab\r\n", false},
        {16, "\b\x7f\n\r", "\b\x7f\n", "\b\x7f\n\r\n", false},  // no line editing
    };
    for (const Case &k : cases) {
        Console c;
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        char *returned = nullptr;
        bool left = false;
        volatile int stage = 0;
        c.start([&] {
            wait_for_stage(stage, 1);
            returned = UART1GetString(buf, k.size);
            left = UART1IsPressed();
        });
        c.terminal.type(k.input);
        ASSERT_TRUE(c.chip.run_until(c.terminal.done_typing(), ms(5)));
        c.chip.run_for(us(200));
        stage = 1;
        c.chip.run_for(ms(2));
        EXPECT_EQ(returned, buf) << k.input;
        EXPECT_EQ(std::string(buf), k.line) << k.input;
        EXPECT_EQ(c.terminal.text(), k.echo) << k.input;
        EXPECT_EQ(left, k.input_left) << k.input;
    }
}

TEST(Uart1Console, GetStringWithSizeZeroWritesNothing)
{
    Console c;
    char buf[2] = {'#', '#'};
    c.run([&] { UART1GetString(buf, 0); }, ms(1));
    EXPECT_EQ(buf[0], '#');
}

TEST(Uart1Console, IsPressedTakesNothingAndRxBufClrEmptiesTheRing)
{
    Console c;
    std::vector<int> pressed;
    char after_clear = 0;
    volatile int stage = 0;
    c.start([&] {
        pressed.push_back(UART1IsPressed());
        wait_for_stage(stage, 1);
        pressed.push_back(UART1IsPressed());
        pressed.push_back(UART1IsPressed());
        UART1RxBufClr();
        pressed.push_back(UART1IsPressed());
        wait_for_stage(stage, 2);
        after_clear = UART1GetChar();
    });
    c.terminal.type("abc");
    ASSERT_TRUE(c.chip.run_until(c.terminal.done_typing(), ms(5)));
    c.chip.run_for(us(100));
    stage = 1;
    c.chip.run_for(ms(1));
    c.terminal.type("d");
    c.chip.run_for(ms(1));
    stage = 2;
    c.chip.run_for(ms(1));
    EXPECT_EQ(pressed, (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(after_clear, 'd');
}

TEST(Uart1Numbers, DecimalAndHexOutput)
{
    struct Case {
        std::function<void()> print;
        const char *text;
    };
    const std::vector<Case> cases{
        {[] { UART1PutDec(0); }, "0"},
        {[] { UART1PutDec(9); }, "9"},
        {[] { UART1PutDec(10); }, "10"},
        {[] { UART1PutDec(99); }, "99"},
        {[] { UART1PutDec(100); }, "100"},
        {[] { UART1PutDec(105); }, "105"},
        {[] { UART1PutDec(255); }, "255"},
        {[] { UART1PutHex(100000); }, "A0"},
        {[] { UART1PutHex(-1); }, "FF"},
        {[] { UART1PutHex(0); }, "00"},
        {[] { UART1PutHex(0x3C); }, "3C"},
        {[] { UART1PutHexWord(100000); }, "86A0"},
        {[] { UART1PutHexWord(0); }, "0000"},
        {[] { UART1PutHexWord(0xBEEF); }, "BEEF"},
        {[] { UART1PutHexDWord(100000); }, "000186A0"},
        {[] { UART1PutHexDWord(4294967295ul); }, "FFFFFFFF"},
        {[] { UART1PutHexDWord(0x0123ABCDul); }, "0123ABCD"},
    };
    Console c;
    c.run([&] {
        for (const Case &k : cases) {
            k.print();
            UART1PutChar('|');
        }
    }, ms(30));
    std::string expected;
    for (const Case &k : cases) {
        expected += std::string(k.text) + "|";
    }
    EXPECT_EQ(c.terminal.text(), expected);
}

TEST(Uart1Numbers, HexDigitConversions)
{
    const std::vector<std::pair<char, int>> char2hex{
        {'0', 0},  {'9', 9},  {'a', 10}, {'A', 10}, {'f', 15},   {'F', 15}, {'g', 0},
        {'G', 0},  {'z', 0},  {' ', 0},  {'/', 0},  {':', 0},    {'@', 0},  {'`', 0},
        {'\xff', 0}, {'\x80', 0},
    };
    for (auto [ch, value] : char2hex) {
        EXPECT_EQ(UART1Char2Hex(ch), value) << int(static_cast<unsigned char>(ch));
    }
    const std::vector<std::pair<int, char>> hex2char{
        {0x30, '0'}, {10, 'A'}, {0xFF, 'F'}, {0x25, '5'}, {9, '9'}, {0x8B, 'B'},
    };
    for (auto [value, ch] : hex2char) {
        EXPECT_EQ(UART1Hex2Char(static_cast<char>(value)), ch) << value;
    }
    for (int v = 0; v < 16; ++v) {
        EXPECT_EQ(UART1Char2Hex(UART1Hex2Char(static_cast<char>(v))), v);
    }
}
