// Exceptions and interrupts as the M4K takes them with the chip's interrupt controller: vectors
// from EBase, IntCtl.VS and BEV, EPC and Cause.BD for delay slots, EXL and ERL on ERET, LL/SC
// across an exception, nesting by priority, the shadow register set, the core timer, WAIT.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core_rig.h"

using namespace mips;
using sim::cp0::kCause;
using sim::cp0::kEpc;
using sim::cp0::kStatus;
using test::CoreRig;
using test::kCode;
using test::kData;
using test::kEbase;

namespace {

constexpr std::uint32_t kGeneralVector = kEbase + 0x180;
constexpr std::uint32_t kIfs0Clr = 0xBF881034, kIec0Set = 0xBF881068, kIpc1 = 0xBF8810A0;
constexpr int kT1 = sim::irq::T1;  // IRQ 4, vector 4, priority in IPC1 4:2

unsigned exc_code(const CoreRig &rig) { return (rig.core.cp0(kCause) >> 2) & 0x1F; }
bool bd(const CoreRig &rig) { return rig.core.cp0(kCause) >> 31; }

// A handler that parks: the core stays there (at the branch or its slot) for the test to look.
void park(CoreRig &rig, std::uint32_t at) { rig.program(at, {b(-1), nop()}); }
bool parked_at(const CoreRig &rig, std::uint32_t at) { return (rig.core.pc() & ~4u) == at; }

// Timer1's interrupt requested at priority `level`, flag raised at once.
void request_t1(CoreRig &rig, int level)
{
    rig.bus.write(kIpc1, static_cast<std::uint32_t>(level) << 2);
    rig.bus.write(kIec0Set, 1u << kT1);
    rig.intc.raise(kT1);
}

void enable_interrupts(CoreRig &rig) { rig.core.set_cp0(kStatus, 0, rig.core.cp0(kStatus) | 1u); }

struct FaultCase {
    const char *name;
    std::uint32_t instruction;
    sim::ExcCode code;
    bool bad_vaddr;  // BadVAddr holds t1's value
};

class GeneralException : public testing::TestWithParam<FaultCase> {};

TEST_P(GeneralException, EntersEbasePlus180WithEpcAndCause)
{
    const FaultCase &c = GetParam();
    CoreRig rig;
    rig.startup_state();
    park(rig, kGeneralVector);
    rig.core.set_gpr(t0, 0x7FFFFFFF);
    rig.core.set_gpr(t1, kData + 2);
    rig.run_code({nop(), c.instruction, nop()}, 50);
    ASSERT_TRUE(parked_at(rig, kGeneralVector));
    EXPECT_EQ(exc_code(rig), static_cast<unsigned>(c.code));
    EXPECT_EQ(rig.core.cp0(kEpc), kCode + 4);
    EXPECT_FALSE(bd(rig));
    EXPECT_TRUE(rig.core.cp0(kStatus) & sim::cp0::kEXL);
    if (c.bad_vaddr) {
        EXPECT_EQ(rig.core.cp0(sim::cp0::kBadVAddr), kData + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, GeneralException,
    testing::Values(FaultCase{"syscall", syscall(), sim::ExcCode::Sys, false},
                    FaultCase{"break", break_(), sim::ExcCode::Bp, false},
                    FaultCase{"add_overflow", add(t2, t0, t0), sim::ExcCode::Ov, false},
                    FaultCase{"addi_overflow", addi(t2, t0, 1), sim::ExcCode::Ov, false},
                    FaultCase{"trap", teq(zero, zero), sim::ExcCode::Tr, false},
                    FaultCase{"trap_immediate", tlti(zero, 1), sim::ExcCode::Tr, false},
                    FaultCase{"misaligned_load", lw(t2, 0, t1), sim::ExcCode::AdEL, true},
                    FaultCase{"misaligned_store", sw(t2, 0, t1), sim::ExcCode::AdES, true},
                    FaultCase{"load_where_nothing_is", lw(t2, 0, zero), sim::ExcCode::DBE, false},
                    FaultCase{"reserved_opcode", 0xFC000000, sim::ExcCode::RI, false},
                    FaultCase{"jalx_into_mips16e", 0x74000000, sim::ExcCode::RI, false},
                    FaultCase{"fpu_instruction", 0x44000000, sim::ExcCode::CpU, false}),
    [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST(GeneralException, AJumpIntoNothingIsABusErrorAtTheTarget)
{
    CoreRig rig;
    rig.startup_state();
    park(rig, kGeneralVector);
    rig.core.set_gpr(t0, 0x9D100000);  // past the end of program flash
    rig.run_code({jr(t0), nop()}, 50);
    ASSERT_TRUE(parked_at(rig, kGeneralVector));
    EXPECT_EQ(exc_code(rig), static_cast<unsigned>(sim::ExcCode::IBE));
    EXPECT_EQ(rig.core.cp0(kEpc), 0x9D100000u);
}

TEST(GeneralException, ReservedInstructionsAreCountedAndNoted)
{
    CoreRig rig;
    rig.startup_state();
    park(rig, kGeneralVector);
    rig.run_code({0x74000000}, 50);
    EXPECT_EQ(rig.core.stats().reserved_instructions, 1u);
    ASSERT_EQ(rig.core.stats().notes.size(), 1u);
    EXPECT_EQ(rig.core.stats().notes[0].pc, kCode);
    EXPECT_EQ(rig.core.stats().notes[0].word, 0x74000000u);
    EXPECT_NE(rig.core.stats().notes[0].what.find("not modelled"), std::string::npos);
}

TEST(GeneralException, InADelaySlotEpcIsTheBranchAndBdIsSet)
{
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken);
        CoreRig rig;
        rig.startup_state();
        park(rig, kGeneralVector);
        rig.core.set_gpr(t0, taken ? 0 : 1);
        rig.run_code({beq(t0, zero, 2), syscall(), nop(), nop()}, 50);
        ASSERT_TRUE(parked_at(rig, kGeneralVector));
        EXPECT_EQ(rig.core.cp0(kEpc), kCode);
        EXPECT_TRUE(bd(rig));
    }
}

TEST(GeneralException, WhileBevIsSetGoesToBootFlash)
{
    CoreRig rig;  // out of reset: BEV and ERL set
    park(rig, 0xBFC00380);
    rig.core.set_cp0(kStatus, 0, sim::cp0::kBEV);
    rig.run_code({syscall()}, 50);
    EXPECT_TRUE(parked_at(rig, 0xBFC00380u));
}

TEST(GeneralException, WithExlAlreadySetLeavesEpcAlone)
{
    CoreRig rig;
    rig.startup_state();
    park(rig, kGeneralVector);
    rig.core.set_cp0(kEpc, 0, 0x12345678);
    rig.core.set_cp0(kStatus, 0, sim::cp0::kEXL);
    rig.run_code({syscall()}, 50);
    ASSERT_TRUE(parked_at(rig, kGeneralVector));
    EXPECT_EQ(rig.core.cp0(kEpc), 0x12345678u);
}

TEST(Eret, ReturnsToErrorEpcAndClearsErlFirst)
{
    CoreRig rig;
    rig.startup_state();
    rig.core.set_cp0(sim::cp0::kErrorEpc, 0, kCode + 0x100);
    rig.core.set_cp0(kEpc, 0, kCode + 0x200);
    rig.core.set_cp0(kStatus, 0, sim::cp0::kERL | sim::cp0::kEXL);
    rig.program(kCode, {eret()});
    rig.core.set_pc(kCode);
    rig.core.step();
    EXPECT_EQ(rig.core.pc(), kCode + 0x100);
    EXPECT_EQ(rig.core.cp0(kStatus), sim::cp0::kEXL);
    rig.program(kCode + 0x100, {eret()});
    rig.core.step();
    EXPECT_EQ(rig.core.pc(), kCode + 0x200);
    EXPECT_EQ(rig.core.cp0(kStatus), 0u);
}

// A handler that steps over the instruction that raised it and returns.
void skip_and_return(CoreRig &rig)
{
    rig.program(kGeneralVector, {mfc0(k0, kEpc), addiu(k0, k0, 4), mtc0(k0, kEpc), ehb(), eret()});
}

TEST(Eret, LlScAcrossAnExceptionFails)
{
    CoreRig rig;
    rig.startup_state();
    skip_and_return(rig);
    rig.set_word(kData, 41);
    rig.core.set_gpr(s0, kData);
    rig.run_code({ll(t0, 0, s0), syscall(), addiu(t0, t0, 1), sc(t0, 0, s0)}, 200);
    EXPECT_EQ(rig.core.gpr(t0), 0u) << "the exception's ERET broke the link";
    EXPECT_EQ(rig.word(kData), 41u);
}

// ---- Interrupts ----

struct VectorCase {
    const char *name;
    std::uint32_t intctl_vs;
    bool iv;
    bool bev;
    bool multi_vector;
    std::uint32_t expected;
};

class InterruptVector : public testing::TestWithParam<VectorCase> {};

TEST_P(InterruptVector, ComesFromEbaseSpacingAndMode)
{
    const VectorCase &c = GetParam();
    CoreRig rig;
    rig.startup_state();
    rig.core.set_cp0(kStatus, 1, c.intctl_vs << 5);
    rig.core.set_cp0(kCause, 0, c.iv ? sim::cp0::kIV : 0);
    rig.core.set_cp0(kStatus, 0, c.bev ? sim::cp0::kBEV : 0);
    if (!c.multi_vector) {
        rig.bus.write(0xBF881004, 1u << 12);  // INTCONCLR: MVEC
    }
    park(rig, c.expected);
    request_t1(rig, 3);
    enable_interrupts(rig);
    rig.run_code({nop(), nop()}, 50);
    ASSERT_TRUE(parked_at(rig, c.expected));
    EXPECT_EQ(exc_code(rig), 0u);
    EXPECT_EQ((rig.core.cp0(kCause) >> 10) & 0x3F, 3u) << "RIPL";
    EXPECT_EQ(rig.core.cp0(kEpc), kCode);
}

INSTANTIATE_TEST_SUITE_P(
    Interrupts, InterruptVector,
    testing::Values(VectorCase{"spacing_32", 1, true, false, true, kEbase + 0x200 + 4 * 32},
                    VectorCase{"spacing_64", 2, true, false, true, kEbase + 0x200 + 4 * 64},
                    VectorCase{"spacing_512", 16, true, false, true, kEbase + 0x200 + 4 * 512},
                    VectorCase{"spacing_0_all_at_200", 0, true, false, true, kEbase + 0x200},
                    VectorCase{"iv_clear_uses_the_general_vector", 1, false, false, true, kEbase + 0x180},
                    VectorCase{"bev_set_boot_flash", 1, true, true, true, 0xBFC00400},
                    VectorCase{"single_vector_mode", 1, true, false, false, kEbase + 0x200}),
    [](const testing::TestParamInfo<VectorCase> &info) { return std::string(info.param.name); });

TEST(Interrupts, WaitForIeExlErlAndALevelAboveIpl)
{
    struct Case {
        std::uint32_t status;
        bool taken;
    };
    for (const Case c : {Case{0x1, true}, Case{0x0, false}, Case{0x3, false}, Case{0x5, false},
                         Case{0x1 | (3u << 10), false}, Case{0x1 | (2u << 10), true}}) {
        SCOPED_TRACE(c.status);
        CoreRig rig;
        rig.startup_state();
        const std::uint32_t vector = kEbase + 0x200 + 4 * 32;
        park(rig, vector);
        request_t1(rig, 3);
        rig.core.set_cp0(kStatus, 0, c.status);
        rig.run_code({nop(), nop()}, 20);
        EXPECT_EQ(parked_at(rig, vector), c.taken);
    }
}

// The main line is `b .` with a nop in its slot; Timer1's flag comes up at cycle `when`. At an odd
// cycle the core is about to run the slot: EPC is the branch, BD set; ERET runs the branch again.
TEST(Interrupts, InADelaySlotEpcIsTheBranch)
{
    for (const sim::Cycles when : {sim::Cycles{40}, sim::Cycles{41}}) {
        SCOPED_TRACE(when);
        CoreRig rig;
        rig.startup_state();
        const std::uint32_t vector = kEbase + 0x200 + 4 * 32;
        rig.program(vector, {lui(s0, 0xBF88), addiu(t0, zero, 1 << kT1), sw(t0, 0x1034, s0),
                             addiu(s1, s1, 1), eret()});
        rig.bus.write(kIpc1, 3u << 2);
        rig.bus.write(kIec0Set, 1u << kT1);
        sim::Event raise(rig.clock, "raise", [&] { rig.intc.raise(kT1); });
        raise.schedule_at(when);
        enable_interrupts(rig);
        rig.program(kCode, {b(-1), nop()});
        rig.core.set_pc(kCode);
        rig.run_to(vector, 200);
        ASSERT_EQ(rig.core.pc(), vector);
        EXPECT_EQ(rig.core.now(), when + sim::kCycleTable.exception_entry);
        EXPECT_EQ(rig.core.cp0(kEpc), kCode);
        EXPECT_EQ(bd(rig), when % 2 == 1);
        rig.core.run_until(rig.core.now() + 100);
        EXPECT_EQ(rig.core.gpr(s1), 1u);
        EXPECT_EQ(rig.core.pc() & ~4u, kCode) << "back in the loop";
    }
}

// The two handlers of the nesting test: save EPC and Status in their own registers, take RIPL as
// the CPU level, clear EXL (nesting allowed), clear their flag, count `loops` passes, note
// their entry, restore and return.
std::vector<std::uint32_t> nesting_handler(Reg epc, Reg status, Reg counter, int irq, int loops,
                                           std::int16_t log)
{
    return {mfc0(epc, kEpc), mfc0(status, kStatus), mfc0(k0, kCause), ext(k0, k0, 10, 6),
            or_(k1, status, zero), ins(k1, k0, 10, 6), ins(k1, zero, 1, 4), mtc0(k1, kStatus),
            ehb(),
            lui(t8, 0xBF88), addiu(t9, zero, static_cast<std::int32_t>(1u << irq)), sw(t9, 0x1034, t8),
            lw(t9, log, gp), addiu(t9, t9, 1), sw(t9, log, gp),
            addiu(counter, zero, loops), addiu(counter, counter, -1), bne(counter, zero, -2), nop(),
            di(), ehb(), mtc0(epc, kEpc), mtc0(status, kStatus), ehb(), eret()};
}

TEST(Interrupts, AHigherLevelNestsInsideAHandlerAndAnEqualOneWaits)
{
    // Vector 4 (Timer1) at level 2; vector 12 (IRQ 14) at level 5 or 2.
    for (const int high : {5, 2}) {
        SCOPED_TRACE(high);
        CoreRig r;
        r.startup_state();
        r.core.set_gpr(gp, kData);
        r.program(kEbase + 0x200 + 4 * 32, nesting_handler(s0, s1, v0, kT1, 40, 0));
        r.program(kEbase + 0x200 + 12 * 32, nesting_handler(s2, s3, v1, 14, 5, 4));
        r.bus.write(kIpc1, 2u << 2);
        r.bus.write(0xBF8810C0, static_cast<std::uint32_t>(high) << 2);  // IPC3: vector 12
        r.bus.write(kIec0Set, (1u << kT1) | (1u << 14));
        sim::Event low(r.clock, "low", [&] { r.intc.raise(kT1); });
        sim::Event high_event(r.clock, "high", [&] { r.intc.raise(14); });
        low.schedule_at(10);
        high_event.schedule_at(40);  // while the low handler counts
        enable_interrupts(r);
        r.program(kCode, {b(-1), nop()});
        r.core.set_pc(kCode);
        r.core.run_until(1000);
        EXPECT_EQ(r.word(kData), 1u);
        EXPECT_EQ(r.word(kData + 4), 1u);
        const std::uint32_t high_epc = r.core.gpr(s2);
        const bool nested = high_epc >= kEbase + 0x200 + 4 * 32 && high_epc < kEbase + 0x200 + 5 * 32 + 0x40;
        EXPECT_EQ(nested, high == 5) << std::hex << high_epc;
        EXPECT_EQ(r.core.pc() & ~4u, kCode);
        EXPECT_EQ(r.core.cp0(kStatus) & 0xFC03u, 0x1u) << "level 0, interrupts on, EXL clear";
    }
}

TEST(Interrupts, LevelSevenRunsOnTheShadowSetAndReadsThePreviousSet)
{
    for (const int level : {7, 6}) {
        SCOPED_TRACE(level);
        CoreRig rig;
        rig.startup_state();
        const std::uint32_t vector = kEbase + 0x200 + 4 * 32;
        rig.program(vector, {rdpgpr(t1, t0), mfc0(t2, kStatus, 2), b(-1), nop()});
        rig.core.set_gpr(t0, 1234);
        request_t1(rig, level);
        enable_interrupts(rig);
        rig.run_code({nop(), nop()}, 50);
        rig.core.step();
        rig.core.step();
        const bool shadow = level == 7;
        EXPECT_EQ(rig.core.cp0(kStatus, 2) & 0xF, shadow ? 1u : 0u) << "SRSCtl.CSS";
        EXPECT_EQ(rig.core.gpr(t1), 1234u) << "RDPGPR reads the interrupted set";
        EXPECT_EQ(rig.core.shadow_gpr(0, t0), 1234u);
        EXPECT_EQ(rig.core.stats().vectors[4].shadow_set_entries, shadow ? 1u : 0u);
    }
}

TEST(Interrupts, LatencyCountsFromTheRequestWhileInterruptsAreOff)
{
    CoreRig rig;
    rig.startup_state();
    const std::uint32_t vector = kEbase + 0x200 + 4 * 32;
    park(rig, vector);
    request_t1(rig, 3);
    std::vector<std::uint32_t> code = {nop()};
    for (int i = 0; i < 20; ++i) {
        code.push_back(nop());
    }
    code.push_back(ei());
    code.push_back(b(-1));
    code.push_back(nop());
    rig.program(kCode, code);
    rig.core.set_pc(kCode);
    rig.bus.write(0xBF800620, 0);  // an SFR write: the core looks at the request at once
    rig.run_to(vector, 100);
    ASSERT_EQ(rig.core.pc(), vector);
    EXPECT_GE(rig.core.stats().vectors[4].longest_latency, 21u);
    EXPECT_LE(rig.core.stats().vectors[4].longest_latency, 21u + 2 * sim::kCycleTable.exception_entry);
}

// Compare = Count + 100: Count runs at half SYSCLK, so the match is 200 cycles on.
TEST(CoreTimer, CompareMatchRaisesTheCoreTimerSourceAndSetsTi)
{
    CoreRig rig;
    rig.startup_state();
    rig.program(kCode, {mfc0(t0, 9), addiu(t0, t0, 100), mtc0(t0, 11), b(-1), nop()});
    rig.core.set_pc(kCode);
    rig.core.step();
    const sim::Cycles read_at = rig.core.now();
    rig.core.run_until(read_at + 198);
    EXPECT_FALSE(rig.intc.flag(0));
    rig.core.run_until(read_at + 202);
    EXPECT_TRUE(rig.intc.flag(0));
    EXPECT_TRUE(rig.core.cp0(kCause) & sim::cp0::kTI);
    rig.core.set_cp0(11, 0, 0);
    EXPECT_FALSE(rig.core.cp0(kCause) & sim::cp0::kTI) << "writing Compare clears TI";
}

TEST(Wait, SleepsUntilAnInterruptThenRunsItsHandler)
{
    CoreRig rig;
    rig.startup_state();
    const std::uint32_t vector = kEbase + 0x200 + 4 * 32;
    park(rig, vector);
    rig.bus.write(kIpc1, 3u << 2);
    rig.bus.write(kIec0Set, 1u << kT1);
    rig.bus.write(0xBF800620, 39999);   // PR1: 1 ms
    rig.bus.write(0xBF800600, 0x8000);  // T1CON: on, 1:1
    enable_interrupts(rig);
    rig.program(kCode, {wait(), nop(), b(-1), nop()});
    rig.core.set_pc(kCode);
    rig.run_to(vector, sim::ms(2));
    ASSERT_EQ(rig.core.pc(), vector);
    EXPECT_EQ(rig.core.cp0(kEpc), kCode + 4) << "the handler returns after WAIT";
    EXPECT_GT(rig.core.stats().waiting_cycles, sim::us(990));
    EXPECT_LT(rig.core.stats().instructions, 10u);
}

TEST(Wait, WithNothingToWakeItARunStillEndsAtItsDeadline)
{
    CoreRig rig;
    rig.startup_state();
    rig.program(kCode, {wait(), nop()});
    rig.core.set_pc(kCode);
    EXPECT_EQ(rig.core.run_until(sim::seconds(5)), sim::StopReason::Deadline);
    EXPECT_EQ(rig.core.now(), sim::seconds(5));
    EXPECT_TRUE(rig.core.waiting());
    EXPECT_EQ(rig.core.step(), sim::StopReason::Fault) << "no deadline: nothing can ever wake it";
    ASSERT_TRUE(rig.core.fault());
    EXPECT_EQ(rig.core.fault()->pc, kCode);
}

} // namespace

namespace {

TEST(Cp0, ResetStateAndTheBitsSoftwareCanChange)
{
    CoreRig rig;  // just out of reset
    EXPECT_EQ(rig.core.cp0(kStatus), sim::cp0::kBEV | sim::cp0::kERL);
    EXPECT_EQ(rig.core.pc(), 0xBFC00000u);
    EXPECT_TRUE(rig.core.cp0(16, 3) & (1u << 6)) << "Config3.VEIC: an external interrupt controller";
    EXPECT_EQ((rig.core.cp0(kStatus, 2) >> 26) & 0xF, 1u) << "SRSCtl.HSS: one shadow set";
    EXPECT_EQ(rig.core.cp0(15, 1), 0x80000000u) << "EBase";
    EXPECT_EQ((rig.core.cp0(15) >> 16) & 0xFF, 1u) << "PRId company: MIPS";

    struct Write {
        int reg, sel;
        std::uint32_t reads_back;
    };
    for (const Write w : {Write{15, 1, 0xBFFFF000},          // EBase: 31:30 fixed, 4 KB aligned
                          Write{12, 1, 0x000003E0},          // IntCtl: VS only
                          Write{12, 2, 0x0400F3C0},          // SRSCtl: ESS, PSS; HSS and CSS kept
                          Write{13, 0, 0x08800300},          // Cause: DC, IV, IP1..IP0
                          Write{16, 3, 0x00000060}}) {       // Config3: read-only
        SCOPED_TRACE(w.reg * 8 + w.sel);
        rig.core.set_cp0(w.reg, w.sel, 0xFFFFFFFF);
        EXPECT_EQ(rig.core.cp0(w.reg, w.sel), w.reads_back);
    }
    EXPECT_TRUE(rig.intc.flag(1) && rig.intc.flag(2)) << "the software interrupts reach CS0 and CS1";
}

TEST(Cp0, CountRunsAtHalfTheSystemClockAndStopsWithCauseDc)
{
    CoreRig rig;
    rig.startup_state();
    rig.core.set_cp0(9, 0, 1000);
    rig.program(kCode, {b(-1), nop()});
    rig.core.set_pc(kCode);
    rig.core.run_until(rig.core.now() + 400);
    EXPECT_EQ(rig.core.cp0(9), 1200u);
    rig.core.set_cp0(kCause, 0, sim::cp0::kDC);
    rig.core.run_until(rig.core.now() + 400);
    EXPECT_EQ(rig.core.cp0(9), 1200u);
}

} // namespace
