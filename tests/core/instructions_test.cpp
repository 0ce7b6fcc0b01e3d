// The core's instructions, class by class: each case sets registers, runs a few instructions
// from program flash, and checks registers, HI/LO and memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core_rig.h"

using namespace mips;
using test::CoreRig;
using test::kCode;
using test::kData;

namespace {

struct AluCase {
    const char *name;
    std::uint32_t a, b;  // in t0 and t1
    std::uint32_t instruction;  // result in t2
    std::uint32_t expected;
};

class Alu : public testing::TestWithParam<AluCase> {};

TEST_P(Alu, ComputesItsResult)
{
    const AluCase &c = GetParam();
    CoreRig rig;
    rig.core.set_gpr(t0, c.a);
    rig.core.set_gpr(t1, c.b);
    rig.core.set_gpr(t2, 0xDEADBEEF);
    rig.run_code({c.instruction});
    EXPECT_EQ(rig.core.gpr(t2), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, Alu,
    testing::Values(
        AluCase{"addu_wraps", 0xFFFFFFFF, 2, addu(t2, t0, t1), 1},
        AluCase{"subu_wraps", 0, 1, subu(t2, t0, t1), 0xFFFFFFFF},
        AluCase{"addiu_sign_extends", 5, 0, addiu(t2, t0, -6), 0xFFFFFFFF},
        AluCase{"andi_zero_extends", 0xFFFFFFFF, 0, andi(t2, t0, 0x8000), 0x8000},
        AluCase{"ori_zero_extends", 0, 0, ori(t2, t0, 0xFFFF), 0x0000FFFF},
        AluCase{"xori", 0xF0F0, 0, xori(t2, t0, 0xFFFF), 0x0F0F},
        AluCase{"lui", 0, 0, lui(t2, 0x8001), 0x80010000},
        AluCase{"nor", 0x0F0F0F0F, 0x00FF00FF, nor(t2, t0, t1), 0xF000F000},
        AluCase{"slt_signed", 0xFFFFFFFF, 0, slt(t2, t0, t1), 1},
        AluCase{"sltu_unsigned", 0xFFFFFFFF, 0, sltu(t2, t0, t1), 0},
        AluCase{"slti_sign_extended_immediate", 0xFFFFFFFE, 0, slti(t2, t0, -1), 1},
        AluCase{"sltiu_compares_the_extended_immediate_unsigned", 5, 0, sltiu(t2, t0, -1), 1},
        AluCase{"sll", 0x80000001, 0, sll(t2, t0, 4), 0x00000010},
        AluCase{"srl_fills_zero", 0x80000000, 0, srl(t2, t0, 31), 1},
        AluCase{"sra_fills_sign", 0x80000000, 0, sra(t2, t0, 31), 0xFFFFFFFF},
        AluCase{"sllv_uses_low_five_bits", 1, 33, sllv(t2, t0, t1), 2},
        AluCase{"srav", 0x80000000, 4, srav(t2, t0, t1), 0xF8000000},
        AluCase{"rotr", 0x00000001, 0, rotr(t2, t0, 1), 0x80000000},
        AluCase{"rotrv", 0x12345678, 8, rotrv(t2, t0, t1), 0x78123456},
        AluCase{"movz_moves_on_zero", 7, 0, movz(t2, t0, t1), 7},
        AluCase{"movz_keeps_otherwise", 7, 1, movz(t2, t0, t1), 0xDEADBEEF},
        AluCase{"movn_moves_on_nonzero", 7, 1, movn(t2, t0, t1), 7},
        AluCase{"clz_of_zero", 0, 0, clz(t2, t0), 32},
        AluCase{"clz", 0x00010000, 0, clz(t2, t0), 15},
        AluCase{"clo", 0xFFF00000, 0, clo(t2, t0), 12},
        AluCase{"seb", 0x00000080, 0, seb(t2, t0), 0xFFFFFF80},
        AluCase{"seh", 0x00017FFF, 0, seh(t2, t0), 0x00007FFF},
        AluCase{"wsbh", 0x11223344, 0, wsbh(t2, t0), 0x22114433},
        AluCase{"ext", 0xABCD1234, 0, ext(t2, t0, 8, 12), 0x00000D12},
        AluCase{"ext_whole_word", 0xABCD1234, 0, ext(t2, t0, 0, 32), 0xABCD1234},
        AluCase{"mul_low_word", 0xFFFFFFFF, 3, mul(t2, t0, t1), 0xFFFFFFFD},
        AluCase{"write_to_zero_is_lost", 1, 2, addu(zero, t0, t1), 0xDEADBEEF}),
    [](const testing::TestParamInfo<AluCase> &info) { return std::string(info.param.name); });

TEST(Alu, InsPutsTheLowBitsOfRsIntoAFieldOfRt)
{
    CoreRig rig;
    rig.core.set_gpr(t0, 0xFFFFFFFF);
    rig.core.set_gpr(t2, 0x12345678);
    rig.run_code({ins(t2, t0, 4, 8)});
    EXPECT_EQ(rig.core.gpr(t2), 0x12345FF8u);
}

TEST(Alu, RegisterZeroStaysZero)
{
    CoreRig rig;
    rig.run_code({addiu(zero, zero, 5), lui(zero, 0x1234), addu(t0, zero, zero)});
    EXPECT_EQ(rig.core.gpr(zero), 0u);
    EXPECT_EQ(rig.core.gpr(t0), 0u);
}

// ---- Multiply and divide ----

struct MulDivCase {
    const char *name;
    std::uint32_t a, b, hi_before, lo_before;
    std::uint32_t instruction;
    std::uint32_t hi, lo;
};

class MulDiv : public testing::TestWithParam<MulDivCase> {};

TEST_P(MulDiv, LeavesHiAndLo)
{
    const MulDivCase &c = GetParam();
    CoreRig rig;
    rig.core.set_gpr(t0, c.a);
    rig.core.set_gpr(t1, c.b);
    rig.core.set_hi(c.hi_before);
    rig.core.set_lo(c.lo_before);
    rig.run_code({c.instruction});
    EXPECT_EQ(rig.core.hi(), c.hi);
    EXPECT_EQ(rig.core.lo(), c.lo);
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, MulDiv,
    testing::Values(
        MulDivCase{"mult_signed", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, mult(t0, t1), 0, 1},
        MulDivCase{"multu_unsigned", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, multu(t0, t1), 0xFFFFFFFE, 1},
        MulDivCase{"madd_accumulates_signed", 0xFFFFFFFF, 2, 0, 5, madd(t0, t1), 0, 3},
        MulDivCase{"maddu_carries_into_hi", 0xFFFFFFFF, 1, 0, 1, maddu(t0, t1), 1, 0},
        MulDivCase{"msub", 2, 3, 0, 5, msub(t0, t1), 0xFFFFFFFF, 0xFFFFFFFF},
        MulDivCase{"msubu_borrows_from_hi", 1, 1, 1, 0, msubu(t0, t1), 0, 0xFFFFFFFF},
        MulDivCase{"div_rounds_toward_zero", 0xFFFFFFF9, 2, 0, 0, div(t0, t1), 0xFFFFFFFF, 0xFFFFFFFD},
        MulDivCase{"divu", 7, 2, 0, 0, divu(t0, t1), 1, 3},
        MulDivCase{"div_int_min_by_minus_one", 0x80000000, 0xFFFFFFFF, 0, 0, div(t0, t1), 0, 0x80000000},
        MulDivCase{"divu_by_zero", 7, 0, 0, 0, divu(t0, t1), 7, 0xFFFFFFFF},
        MulDivCase{"div_by_zero", 7, 0, 0, 0, div(t0, t1), 7, 0xFFFFFFFF},
        MulDivCase{"div_negative_by_zero", 0xFFFFFFF9, 0, 0, 0, div(t0, t1), 0xFFFFFFF9, 1}),
    [](const testing::TestParamInfo<MulDivCase> &info) { return std::string(info.param.name); });

TEST(MulDiv, MoveToAndFromHiLo)
{
    CoreRig rig;
    rig.core.set_gpr(t0, 11);
    rig.core.set_gpr(t1, 22);
    rig.run_code({mthi(t0), mtlo(t1), mfhi(t2), mflo(t3)});
    EXPECT_EQ(rig.core.gpr(t2), 11u);
    EXPECT_EQ(rig.core.gpr(t3), 22u);
}

TEST(MulDiv, DivisionTakesLongerForWiderDividends)
{
    auto cycles_of = [](std::uint32_t dividend) {
        CoreRig rig;
        rig.core.set_gpr(t0, dividend);
        rig.core.set_gpr(t1, 3);
        rig.core.set_pc(kCode);
        rig.program(kCode, {divu(t0, t1), nop()});
        const sim::Cycles before = rig.core.now();
        rig.core.step();
        return rig.core.now() - before;
    };
    EXPECT_LT(cycles_of(100), cycles_of(100000));
    EXPECT_LT(cycles_of(100000), cycles_of(0x80000000));
}

// ---- Loads and stores ----

TEST(LoadStore, ExtendSignOrZeroByWidth)
{
    CoreRig rig;
    rig.set_word(kData, 0x8081F2F3);
    rig.core.set_gpr(s0, kData);
    rig.run_code({lb(t0, 0, s0), lbu(t1, 0, s0), lh(t2, 2, s0), lhu(t3, 2, s0), lw(t4, 0, s0),
                  lb(t5, 1, s0)});
    EXPECT_EQ(rig.core.gpr(t0), 0xFFFFFFF3u);
    EXPECT_EQ(rig.core.gpr(t1), 0x000000F3u);
    EXPECT_EQ(rig.core.gpr(t2), 0xFFFF8081u);
    EXPECT_EQ(rig.core.gpr(t3), 0x00008081u);
    EXPECT_EQ(rig.core.gpr(t4), 0x8081F2F3u);
    EXPECT_EQ(rig.core.gpr(t5), 0xFFFFFFF2u);
}

TEST(LoadStore, NarrowStoresChangeOnlyTheirBytes)
{
    CoreRig rig;
    rig.set_word(kData, 0x11223344);
    rig.core.set_gpr(s0, kData);
    rig.core.set_gpr(t0, 0xAABBCCDD);
    rig.run_code({sb(t0, 1, s0), sh(t0, 2, s0)});
    EXPECT_EQ(rig.word(kData), 0xCCDDDD44u);
}

TEST(LoadStore, RamIsTheSameThroughBothKernelViews)
{
    CoreRig rig;
    rig.core.set_gpr(s0, kData);
    rig.core.set_gpr(s1, kData + 0x20000000);  // KSEG1
    rig.core.set_gpr(t0, 1234);
    rig.run_code({sw(t0, 0, s1), lw(t1, 0, s0)});
    EXPECT_EQ(rig.core.gpr(t1), 1234u);
}

// An unaligned word at every byte offset, loaded with the LWR/LWL pair and stored with the
// SWR/SWL pair, as a compiler emits them for a little-endian core.
TEST(LoadStore, UnalignedPairsAtEveryOffset)
{
    for (std::uint32_t offset = 0; offset < 4; ++offset) {
        SCOPED_TRACE(offset);
        CoreRig rig;
        const std::uint8_t bytes[12] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};
        rig.core.poke(kData, bytes, sizeof bytes);
        rig.core.set_gpr(s0, kData + offset);
        rig.core.set_gpr(t0, 0xFFFFFFFF);
        rig.core.set_gpr(t1, 0xA1B2C3D4);
        rig.run_code({lwr(t0, 0, s0), lwl(t0, 3, s0), swr(t1, 4, s0), swl(t1, 7, s0)});
        std::uint32_t want = 0;
        for (int i = 3; i >= 0; --i) {
            want = (want << 8) | bytes[offset + i];
        }
        EXPECT_EQ(rig.core.gpr(t0), want);
        std::uint32_t stored = 0;
        rig.core.peek(kData + offset + 4, &stored, 4);
        EXPECT_EQ(stored, 0xA1B2C3D4u);
        std::uint8_t after[12];
        rig.core.peek(kData, after, sizeof after);
        for (std::uint32_t i = 0; i < 12; ++i) {
            if (i < offset + 4 || i >= offset + 8) {
                EXPECT_EQ(after[i], bytes[i]) << "byte " << i;
            }
        }
    }
}

TEST(LoadStore, LwlAndLwrAloneMergeIntoTheRegister)
{
    CoreRig rig;
    rig.set_word(kData, 0x44332211);
    rig.core.set_gpr(s0, kData);
    rig.core.set_gpr(t0, 0xAABBCCDD);
    rig.core.set_gpr(t1, 0xAABBCCDD);
    rig.run_code({lwl(t0, 1, s0), lwr(t1, 1, s0)});
    EXPECT_EQ(rig.core.gpr(t0), 0x2211CCDDu);  // bytes 1..0 into the top half
    EXPECT_EQ(rig.core.gpr(t1), 0xAA443322u);  // bytes 1..3 into the low three bytes
}

TEST(LoadStore, FlashReadsButIgnoresStoresAndSaysSo)
{
    CoreRig rig;
    rig.set_word(0x9D002000, 0x12345678);
    rig.core.set_gpr(s0, 0x9D002000);
    rig.core.set_gpr(t0, 1);
    rig.run_code({sw(t0, 0, s0), lw(t1, 0, s0)});
    EXPECT_EQ(rig.core.gpr(t1), 0x12345678u);
    ASSERT_EQ(rig.diagnostics.findings().size(), 1u);
    EXPECT_NE(rig.diagnostics.findings()[0].message.find("program flash"), std::string::npos);
    EXPECT_EQ(rig.core.stats().flash_stores, 1u);
}

TEST(LoadStore, SfrsThroughTheBusWithCompanions)
{
    CoreRig rig;
    rig.core.set_gpr(s0, 0xBF800620);  // PR1
    rig.core.set_gpr(t0, 0x1234);
    rig.core.set_gpr(t1, 0x0030);
    rig.run_code({sw(t0, 0, s0), sw(t1, 4, s0), lw(t2, 0, s0), lbu(t3, 1, s0)});
    EXPECT_EQ(rig.core.gpr(t2), 0x1204u);  // PR1CLR took bits 5:4 out
    EXPECT_EQ(rig.core.gpr(t3), 0x12u);    // a byte read is the register's byte lane
}

TEST(LoadStore, ByteStoreToAnSfrWritesItsLaneOnly)
{
    CoreRig rig;
    rig.bus.write(0xBF800620, 0x1234);  // PR1
    rig.core.set_gpr(s0, 0xBF800620);
    rig.core.set_gpr(t0, 0xAB);
    rig.core.set_gpr(s1, 0xBF800628);  // PR1SET
    rig.core.set_gpr(t1, 0x80);
    rig.run_code({sb(t0, 1, s0), sb(t1, 0, s1)});
    EXPECT_EQ(rig.bus.read(0xBF800620), 0xABB4u);
}

TEST(LoadStore, LlScSucceedsWithoutAnExceptionBetween)
{
    CoreRig rig;
    rig.set_word(kData, 41);
    rig.core.set_gpr(s0, kData);
    rig.run_code({ll(t0, 0, s0), addiu(t0, t0, 1), sc(t0, 0, s0)});
    EXPECT_EQ(rig.core.gpr(t0), 1u);
    EXPECT_EQ(rig.word(kData), 42u);
}

TEST(LoadStore, ScWithoutLlFails)
{
    CoreRig rig;
    rig.set_word(kData, 41);
    rig.core.set_gpr(s0, kData);
    rig.core.set_gpr(t0, 7);
    rig.run_code({sc(t0, 0, s0)});
    EXPECT_EQ(rig.core.gpr(t0), 0u);
    EXPECT_EQ(rig.word(kData), 41u);
}

// ---- Jumps and branches ----

struct BranchCase {
    const char *name;
    std::uint32_t a;  // in t0, against t1 = 0
    std::uint32_t branch;  // to skip one instruction when taken: offset 2
    bool taken;
    bool likely;
};

class Branches : public testing::TestWithParam<BranchCase> {};

// branch; slot: addiu t2 += 1; skipped: addiu t3 += 1; target: ...
TEST_P(Branches, RunTheDelaySlotUnlessLikelyAndNotTaken)
{
    const BranchCase &c = GetParam();
    CoreRig rig;
    rig.core.set_gpr(t0, c.a);
    rig.run_code({c.branch, addiu(t2, t2, 1), addiu(t3, t3, 1)});
    EXPECT_EQ(rig.core.gpr(t2), (c.likely && !c.taken) ? 0u : 1u) << "delay slot";
    EXPECT_EQ(rig.core.gpr(t3), c.taken ? 0u : 1u) << "fall-through";
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, Branches,
    testing::Values(
        BranchCase{"beq_taken", 0, beq(t0, t1, 2), true, false},
        BranchCase{"beq_not_taken", 1, beq(t0, t1, 2), false, false},
        BranchCase{"bne_taken", 1, bne(t0, t1, 2), true, false},
        BranchCase{"blez_on_zero", 0, blez(t0, 2), true, false},
        BranchCase{"bgtz_on_negative", 0x80000000, bgtz(t0, 2), false, false},
        BranchCase{"bltz_on_negative", 0x80000000, bltz(t0, 2), true, false},
        BranchCase{"bgez_on_zero", 0, bgez(t0, 2), true, false},
        BranchCase{"beql_taken", 0, beql(t0, t1, 2), true, true},
        BranchCase{"beql_not_taken_annuls", 1, beql(t0, t1, 2), false, true},
        BranchCase{"bnel_not_taken_annuls", 0, bnel(t0, t1, 2), false, true},
        BranchCase{"blezl_taken", 0xFFFFFFFF, blezl(t0, 2), true, true},
        BranchCase{"bgtzl_not_taken_annuls", 0, bgtzl(t0, 2), false, true},
        BranchCase{"bltzl_not_taken_annuls", 1, bltzl(t0, 2), false, true},
        BranchCase{"bgezl_taken", 1, bgezl(t0, 2), true, true}),
    [](const testing::TestParamInfo<BranchCase> &info) { return std::string(info.param.name); });

TEST(Jumps, LinkTheAddressAfterTheDelaySlot)
{
    CoreRig rig;
    const std::uint32_t target = kCode + 0x100;
    rig.program(target, {jr(ra), addiu(t1, t1, 1)});
    rig.core.set_gpr(t0, target);
    rig.run_code({jal(target), nop(), jalr(ra, t0), nop(), or_(s0, ra, zero), bgezal(zero, 2), nop(),
                  addiu(t2, t2, 1)});
    EXPECT_EQ(rig.core.gpr(t1), 2u);          // the subroutine ran twice
    EXPECT_EQ(rig.core.gpr(s0), kCode + 16);  // jalr's link
    EXPECT_EQ(rig.core.gpr(ra), kCode + 28);  // bgezal's
    EXPECT_EQ(rig.core.gpr(t2), 0u);
}

TEST(Jumps, BltzalLinksEvenWhenNotTaken)
{
    CoreRig rig;
    rig.run_code({bltzal(zero, 1), nop()});
    EXPECT_EQ(rig.core.gpr(ra), kCode + 8);
}

TEST(Jumps, ABranchInADelaySlotIsReported)
{
    CoreRig rig;
    rig.run_code({b(3), b(3), nop(), addiu(t0, t0, 1), addiu(t1, t1, 1), nop(), nop()});
    ASSERT_FALSE(rig.core.stats().notes.empty());
    EXPECT_EQ(rig.core.stats().notes[0].what, "branch in a delay slot");
    EXPECT_EQ(rig.core.stats().notes[0].pc, kCode + 4);
}

TEST(Jumps, JumpStaysInTheCurrent256MegabyteRegion)
{
    CoreRig rig;
    rig.program(kCode + 0x40, {addiu(t0, zero, 9), b(-1), nop()});
    rig.run_code({j(0x0D001040), nop(), addiu(t0, zero, 1)}, 1000);  // the top four bits from the PC
    EXPECT_EQ(rig.core.gpr(t0), 9u);
}

} // namespace

namespace {

// RAM has a wait state while BMXCON.BMXWSDRM is set, as after any reset; clearing it (as the
// image's bring-up does) takes it away.
TEST(LoadStore, RamWaitStateFollowsBmxconAndComesBackWithAReset)
{
    CoreRig rig;
    rig.core.set_gpr(s0, kData);
    rig.core.set_gpr(s1, 0xBF882004);  // BMXCONCLR
    rig.core.set_gpr(t0, 1u << 6);     // BMXWSDRM
    rig.program(kCode, {lw(t1, 0, s0), sw(t0, 0, s1), lw(t1, 0, s0), b(-1), nop()});
    auto cycles_of_step = [&] {
        const sim::Cycles before = rig.core.now();
        rig.core.step();
        return rig.core.now() - before;
    };
    rig.core.set_pc(kCode);
    EXPECT_EQ(cycles_of_step(), sim::kCycleTable.instruction + sim::kCycleTable.ram_wait);
    cycles_of_step();
    EXPECT_EQ(cycles_of_step(), sim::kCycleTable.instruction);
    rig.core.reset("test");
    rig.system.reset();
    rig.core.step();  // the reset itself
    rig.core.set_pc(kCode);
    EXPECT_EQ(cycles_of_step(), sim::kCycleTable.instruction + sim::kCycleTable.ram_wait);
}

} // namespace
