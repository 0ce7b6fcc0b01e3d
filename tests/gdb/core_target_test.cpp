// The core model as the debugger sees it: registers, the pc of a delay slot, memory and SFRs,
// the bytes a load or store is about to touch, and the monitor commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "chip.h"
#include "core/core_cpu.h"
#include "gdb/core_target.h"
#include "mips_asm.h"
#include "gdb/registers.h"

namespace {

using namespace mips;
using sim::gdb::CoreTarget;
using sim::gdb::RamAccess;

constexpr std::uint32_t kReset = 0xBFC00000;

// A chip whose core runs `code` from the reset vector.
struct CoreTargetRig {
    static sim::CpuMaker maker(std::initializer_list<std::uint32_t> code)
    {
        std::vector<std::uint8_t> bytes(code.size() * 4);
        std::memcpy(bytes.data(), std::data(code), bytes.size());
        return sim::make_core_cpu({{0x1FC00000, bytes}});
    }

    explicit CoreTargetRig(std::initializer_list<std::uint32_t> code) : chip(maker(code))
    {
        chip.power_on();
    }

    sim::Core &core() { return static_cast<sim::CoreCpu &>(chip.cpu()).core(); }

    std::uint32_t word_at(std::uint32_t address)
    {
        std::uint32_t w = 0;
        EXPECT_TRUE(target.read_memory(address, reinterpret_cast<std::uint8_t *>(&w), 4));
        return w;
    }
    bool put_word(std::uint32_t address, std::uint32_t w)
    {
        return target.write_memory(address, reinterpret_cast<const std::uint8_t *>(&w), 4);
    }

    sim::Chip chip;
    CoreTarget target{static_cast<sim::CoreCpu &>(chip.cpu())};
};

TEST(CoreTarget, SeesTheBytesTheNextLoadOrStoreTouches)
{
    struct Case {
        const char *what;
        std::uint32_t instruction;
        std::uint32_t base;  // in $t0
        bool access;
        std::uint32_t offset, length;
        bool write;
    };
    const Case cases[] = {
        {"lw", lw(v0, 4, t0), 0x80000400, true, 0x404, 4, false},
        {"sw through KSEG1", sw(v0, -4, t0), 0xA0000404, true, 0x400, 4, true},
        {"sb at an odd address", sb(v0, 3, t0), 0x80000400, true, 0x403, 1, true},
        {"lhu", lhu(v0, 2, t0), 0x80000400, true, 0x402, 2, false},
        {"lh unaligned: an address error, no access", lh(v0, 1, t0), 0x80000400, false, 0, 0, false},
        {"lwl: up to its byte", lwl(v0, 1, t0), 0x80000400, true, 0x400, 2, false},
        {"lwr: from its byte", lwr(v0, 1, t0), 0x80000400, true, 0x401, 3, false},
        {"swl", swl(v0, 3, t0), 0x80000400, true, 0x400, 4, true},
        {"swr", swr(v0, 2, t0), 0x80000400, true, 0x402, 2, true},
        {"ll", ll(v0, 0, t0), 0x80000400, true, 0x400, 4, false},
        {"sc", sc(v0, 0, t0), 0x80000400, true, 0x400, 4, true},
        {"the last word of RAM", sw(v0, 0, t0), 0x80001FFC, true, 0x1FFC, 4, true},
        {"past RAM", sw(v0, 0, t0), 0x80002000, false, 0, 0, false},
        {"an SFR", sw(v0, 0, t0), 0xBF800600, false, 0, 0, false},
        {"flash", lw(v0, 0, t0), 0x9D000000, false, 0, 0, false},
        {"KUSEG", lw(v0, 0, t0), 0x00000400, false, 0, 0, false},
        {"not a load or store", addiu(v0, t0, 4), 0x80000400, false, 0, 0, false},
    };
    for (const Case &c : cases) {
        CoreTargetRig rig({c.instruction});
        rig.target.write_register(t0, c.base);
        RamAccess a{};
        ASSERT_EQ(rig.target.next_ram_access(a), c.access) << c.what;
        if (c.access) {
            EXPECT_EQ(a.ram_offset, c.offset) << c.what;
            EXPECT_EQ(a.length, c.length) << c.what;
            EXPECT_EQ(a.write, c.write) << c.what;
        }
    }
}

TEST(CoreTarget, HaltedInADelaySlotThePcShowsTheBranch)
{
    CoreTargetRig rig({b(3), addiu(v0, zero, 7), nop(), nop(), addiu(v1, zero, 1)});
    rig.core().step();  // the branch
    ASSERT_TRUE(rig.core().in_delay_slot());
    std::uint32_t pc = 0;
    ASSERT_TRUE(rig.target.read_register(sim::gdb::kPc, pc));
    EXPECT_EQ(pc, kReset);

    // Written back unchanged, the core stays in the slot and goes on to the branch's target.
    rig.target.write_register(sim::gdb::kPc, kReset);
    EXPECT_TRUE(rig.core().in_delay_slot());
    rig.core().step();
    EXPECT_EQ(rig.core().gpr(v0), 7u);
    EXPECT_EQ(rig.core().pc(), kReset + 16);

    // Another value moves execution, out of any slot.
    CoreTargetRig moved({b(3), addiu(v0, zero, 7), nop(), nop(), addiu(v1, zero, 1)});
    moved.core().step();
    moved.target.write_register(sim::gdb::kPc, kReset + 16);
    EXPECT_FALSE(moved.core().in_delay_slot());
    moved.core().step();
    EXPECT_EQ(moved.core().gpr(v1), 1u);
    EXPECT_EQ(moved.core().gpr(v0), 0u);
}

TEST(CoreTarget, RegistersAsGdbNumbersThem)
{
    CoreTargetRig rig({nop()});
    EXPECT_TRUE(rig.target.write_register(2, 0x1234));
    EXPECT_TRUE(rig.target.write_register(0, 0x55));  // $zero stays zero
    EXPECT_TRUE(rig.target.write_register(sim::gdb::kHi, 0xAAAA));
    EXPECT_TRUE(rig.target.write_register(sim::gdb::kLo, 0xBBBB));
    std::uint32_t v;
    ASSERT_TRUE(rig.target.read_register(2, v));
    EXPECT_EQ(v, 0x1234u);
    ASSERT_TRUE(rig.target.read_register(0, v));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(rig.core().hi(), 0xAAAAu);
    EXPECT_EQ(rig.core().lo(), 0xBBBBu);
    ASSERT_TRUE(rig.target.read_register(sim::gdb::kStatus, v));
    EXPECT_EQ(v, rig.core().cp0(sim::cp0::kStatus));
    EXPECT_NE(v & sim::cp0::kBEV, 0u);  // out of reset
    for (const int fpu : {38, 69, 70, 71}) {
        EXPECT_FALSE(rig.target.read_register(fpu, v)) << fpu;
        EXPECT_FALSE(rig.target.write_register(fpu, 0)) << fpu;
    }
}

TEST(CoreTarget, MemoryAndSfrsWithoutTheSideEffectsOfAReadAndWithThoseOfAWrite)
{
    CoreTargetRig rig({nop()});
    // RAM through either segment, flash as a programmer writes it.
    EXPECT_TRUE(rig.put_word(0x80000100, 0xCAFEF00D));
    EXPECT_EQ(rig.word_at(0xA0000100), 0xCAFEF00Du);
    EXPECT_TRUE(rig.put_word(0x9D007FFC, 0x12345678));
    EXPECT_EQ(rig.word_at(0xBD007FFC), 0x12345678u);
    EXPECT_EQ(rig.word_at(kReset), nop());

    // Nothing there: an error, nothing written.
    std::uint8_t byte;
    for (const std::uint32_t nothing : {0x80002000u, 0x9D008000u, 0xBFC00C00u, 0x00000000u,
                                        0xBF800000u /* no register there */}) {
        EXPECT_FALSE(rig.target.read_memory(nothing, &byte, 1)) << std::hex << nothing;
    }
    EXPECT_FALSE(rig.put_word(0x80001FFE, 0));  // its last half past RAM
    EXPECT_EQ(rig.word_at(0x80001FFC), 0u);

    // The software reset unlocked and armed from the debugger, then RSWRST read by it: a write
    // is the chip's write, the read no read at all.
    EXPECT_TRUE(rig.put_word(0xBF80F230, 0xAA996655));  // SYSKEY
    EXPECT_TRUE(rig.put_word(0xBF80F230, 0x556699AA));
    EXPECT_TRUE(rig.put_word(0xBF80F618, 1));            // RSWRSTSET
    EXPECT_EQ(rig.word_at(0xBF80F610), 1u);               // RSWRST: armed, and no reset
    EXPECT_TRUE(rig.chip.resets().empty());

    // A byte of a register: the others kept.
    EXPECT_TRUE(rig.put_word(0xBF886130, 0x00001234));   // LATB
    const std::uint8_t high = 0xAB;
    EXPECT_TRUE(rig.target.write_memory(0xBF886131, &high, 1));
    EXPECT_EQ(rig.word_at(0xBF886130), 0x0000AB34u);
}

TEST(CoreTarget, MonitorCommands)
{
    CoreTargetRig rig({addiu(v0, zero, 1), b(-2), nop()});
    rig.chip.run_for(sim::us(10));
    rig.put_word(0x80000010, 0xFFFFFFFF);
    rig.chip.intc.raise(sim::irq::T1);
    std::string out;

    EXPECT_TRUE(rig.target.monitor("time", out));
    EXPECT_EQ(out, "virtual time 0.000010000 s (cycle 400 at 40 MHz)\n");
    out.clear();
    EXPECT_TRUE(rig.target.monitor("  interrupts ", out));
    EXPECT_NE(out.find("single-vector mode"), std::string::npos) << out;
    EXPECT_NE(out.find("IRQ  4 T1      vector  4  masked    priority 0.0\n"), std::string::npos) << out;
    out.clear();
    EXPECT_TRUE(rig.target.monitor("pins", out));
    EXPECT_NE(out.find("RA0   low    input (analog"), std::string::npos) << out;
    EXPECT_NE(out.find("RB15  low    input (analog"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 19);  // a heading and the 19 pins
    out.clear();
    EXPECT_TRUE(rig.target.monitor("help", out));
    for (const char *command : {"help", "time", "reset", "interrupts", "pins"}) {
        EXPECT_NE(out.find(std::string("  ") + command + " "), std::string::npos) << command;
    }
    out.clear();
    EXPECT_FALSE(rig.target.monitor("frobnicate", out));
    EXPECT_EQ(out, "unknown monitor command \"frobnicate\"; \"monitor help\" lists them\n");

    // A power-on reset at the time it is: RAM cleared, RCON as after a power-on, the core at
    // the reset vector, the clock where it was.
    out.clear();
    const sim::Cycles before = rig.chip.now();
    EXPECT_TRUE(rig.target.monitor("reset", out));
    EXPECT_EQ(out.rfind("power-on reset at cycle 400", 0), 0u) << out;
    EXPECT_EQ(rig.chip.now(), before);
    EXPECT_EQ(rig.core().pc(), kReset);
    EXPECT_EQ(rig.core().gpr(v0), 1u);  // the registers are not reset
    EXPECT_EQ(rig.word_at(0x80000010), 0u);
    EXPECT_EQ(rig.word_at(0xBF80F600), 0x3u);  // RCON: POR, BOR
    ASSERT_EQ(rig.chip.resets().size(), 1u);
    EXPECT_EQ(rig.chip.resets()[0].cause, "debugger reset (monitor reset)");
}

} // namespace
