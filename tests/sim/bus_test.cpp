// The bus: CLR/SET/INV companions, read-only bits, registers without companions, and accesses
// to addresses no model knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip.h"
#include "firmware_run.h"
#include "target.h"

using namespace sim;

TEST(Bus, CompanionsClearSetAndInvertOnlyTheMaskedBits)
{
    Chip chip;
    const struct {
        std::uint32_t offset;
        std::uint32_t expected;
    } cases[] = {{0x4, 0x00A1}, {0x8, 0x00AF}, {0xC, 0x00AD}};
    for (const auto &c : cases) {
        LATB = 0x00A3;
        chip.bus.write(LATB.address + c.offset, 0x000E);
        EXPECT_EQ(LATB, c.expected) << "companion +" << c.offset;
    }
    EXPECT_EQ(chip.bus.read(LATB.address + 0x8), 0u);  // strobes read as 0
    EXPECT_TRUE(chip.faults().empty());
}

// A model raises T3IF between the firmware's read of IFS0 and its write: clearing T1IF through
// IFS0CLR keeps T3IF, where a read-modify-write of IFS0 itself would lose it.
TEST(Bus, FlagRaisedBetweenReadAndClearIsKeptByIfs0Clr)
{
    for (bool use_clr : {true, false}) {
        Chip chip;
        bool t3_seen_after = false;
        chip.power_on([&] {
            IFS0SET = 1u << 4;
            const std::uint32_t before = IFS0;
            while (test::now() < us(10)) {
                std::uint32_t count = TMR1;  // meanwhile Timer3 matches
                (void)count;
            }
            if (use_clr) {
                IFS0CLR = 1u << 4;
            } else {
                IFS0 = before & ~(1u << 4);
            }
            t3_seen_after = (IFS0 >> 14) & 1u;
            test::idle_forever();
        });
        PR3 = 99;
        T3CON = 1u << 15;  // matches at cycle 100
        chip.run_for(us(20));
        EXPECT_EQ(t3_seen_after, use_clr) << (use_clr ? "IFS0CLR" : "IFS0 =");
        EXPECT_FALSE(chip.intc.flag(irq::T1));
    }
}

TEST(Bus, ReadOnlyAndUnimplementedBitsKeepTheirValue)
{
    const struct {
        const char *name;
        std::uint32_t writable;
    } cases[] = {
        {"T1CON", 0xB0B6},   {"T2CON", 0xA0FA},  {"T3CON", 0xA0F2},     {"PR1", 0xFFFF},
        {"OC1CON", 0xA02F},  {"OC1RS", 0xFFFF},  {"INTCON", 0x0001571F}, {"INTSTAT", 0},
        {"IPC2", 0x1F1F1F1F}, {"ANSELA", 0x0003}, {"ANSELB", 0xE00F},   {"TRISB", 0xEFBF},
        {"CNCONB", 0xA000},  {"RPB7R", 0xF},     {"BMXCON", 0x041F0047},
    };
    for (const auto &c : cases) {
        Chip chip;
        const RegisterInfo *r = find_register(c.name);
        ASSERT_NE(r, nullptr) << c.name;
        chip.bus.write(r->address, 0);
        const std::uint32_t fixed = chip.bus.read(r->address);
        chip.bus.write(r->address, 0xFFFFFFFF);
        EXPECT_EQ(chip.bus.read(r->address), fixed | c.writable) << c.name;
        EXPECT_EQ(fixed & c.writable, 0u) << c.name;
    }
}

TEST(Bus, PortWritesAndCompanionsGoToTheLatch)
{
    Chip chip;
    LevelSignal high(1);
    chip.ports.set_external(Pin::RB5, &high);
    ANSELB = 0;
    LATB = 0;
    PORTBSET = 1u << 4;  // must not copy RB5's input level into its latch
    EXPECT_EQ(LATB, 1u << 4);
    PORTB = 1u << 7;
    EXPECT_EQ(LATB, 1u << 7);
}

TEST(Bus, UnknownAddressesAndMissingCompanionsAreRecordedAsFaults)
{
    const std::uint32_t addresses[] = {
        0xBF800700,          // between Timer1 and Timer2
        RPB7R.address + 0x8, // pin-select registers have no companions
        INT2R.address + 0x4,
        T1CON.address + 0x2, // not word aligned
    };
    for (std::uint32_t a : addresses) {
        Chip chip;
        EXPECT_EQ(chip.bus.read(a), 0u);
        chip.bus.write(a, 1);
        ASSERT_EQ(chip.faults().size(), 2u) << std::hex << a;
        EXPECT_EQ(chip.faults()[0].source, "bus");
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", a);
        EXPECT_NE(chip.faults()[1].message.find(hex), std::string::npos)
            << chip.faults()[1].message;
    }
}

// The firmware's writes of IFSx and IECx (and their companions) reach the interrupt controller
// without the bus's look-up: each leaves the controller as the bus's own write of it does, and
// an address beside them that is no register is still recorded as a fault.
TEST(Bus, TheFirmwaresWritesOfFlagsAndEnablesAreTheBussWrites)
{
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t base : {IFS0.address, IFS1.address, IEC0.address, IEC1.address}) {
        for (std::uint32_t companion : {0x0u, 0x4u, 0x8u, 0xCu}) {
            addresses.push_back(base + companion);
        }
    }
    addresses.push_back(0xBF881050);         // between IFS1 and IEC0
    addresses.push_back(IEC1.address + 0x10); // after IEC1
    addresses.push_back(IFS0.address + 0x2); // not word aligned
    for (std::uint32_t a : addresses) {
        std::vector<std::uint32_t> seen[2];
        std::vector<std::string> faults[2];
        for (int by_firmware : {0, 1}) {
            Chip chip;
            chip.power_on([&] {
                for (std::uint32_t r : {IFS0.address, IFS1.address, IEC0.address, IEC1.address}) {
                    chip.bus.write(r, 0x0FF00FF0u);  // interrupts stay off: nothing is taken
                }
                if (by_firmware != 0) {
                    target::bus_write(a, 0x00F0F0F0u);
                } else {
                    chip.bus.write(a, 0x00F0F0F0u);
                }
                seen[by_firmware] = {IFS0, IFS1, IEC0, IEC1};
                test::idle_forever();
            });
            chip.run_for(us(1));
            for (const auto &f : chip.faults()) {
                faults[by_firmware].push_back(f.message);
            }
        }
        EXPECT_EQ(seen[1], seen[0]) << std::hex << a;
        EXPECT_EQ(faults[1], faults[0]) << std::hex << a;
    }
}

// The firmware's accesses go through the CPU, which keeps the model behind each address it has
// met: companions and addresses no model claims must still reach the bus every time, also
// where such an address shares the CPU's slot with a register (0xBF80ABA8 shares LATB's).
TEST(Bus, TheFirmwaresAccessesReachWhatTheHarnesssReach)
{
    constexpr std::uint32_t kNoRegister = 0xBF80ABA8;
    Chip chip;
    std::vector<std::uint32_t> seen;
    chip.power_on([&] {
        for (std::uint32_t offset : {0x4u, 0x8u, 0xCu}) {
            LATB = 0x00A3;
            target::bus_write(LATB.address + offset, 0x000E);
            seen.push_back(LATB);
        }
        seen.push_back(LATBSET);  // strobes read as 0
        LATB = 0x23;
        seen.push_back(target::bus_read(kNoRegister));
        seen.push_back(LATB);
        target::bus_write(kNoRegister, 1);
        seen.push_back(LATB);
        test::idle_forever();
    });
    chip.run_for(us(10));
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x00A1, 0x00AF, 0x00AD, 0, 0, 0x23, 0x23}));
    ASSERT_EQ(chip.faults().size(), 2u);
    for (const auto &fault : chip.faults()) {
        EXPECT_EQ(fault.source, "bus");
        EXPECT_NE(fault.message.find("0xBF80ABA8"), std::string::npos) << fault.message;
    }
}
