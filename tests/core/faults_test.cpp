// What the core cannot carry on from ends the run with a record (PC, instruction word, cause,
// cycle); what the chip itself would survive (an exception that the image's handler answers with
// a reset) carries on. A run bounded by a deadline always ends.
#include <gtest/gtest.h>

#include <vector>

#include "core_rig.h"

using namespace mips;
using test::CoreRig;
using test::kCode;
using test::kEbase;

namespace {

constexpr std::uint32_t kResetVector = 0xBFC00000, kBootException = 0xBFC00380;

// The image's way out of anything unexpected: unlock, request a software reset, read RSWRST.
std::vector<std::uint32_t> software_reset_code()
{
    return {lui(k0, 0xBF80), ori(k0, k0, 0xF230),           // SYSKEY
            lui(k1, 0xAA99), ori(k1, k1, 0x6655), sw(k1, 0, k0),
            lui(k1, 0x5566), ori(k1, k1, 0x99AA), sw(k1, 0, k0),
            lui(k0, 0xBF80), ori(k0, k0, 0xF610),           // RSWRST
            addiu(k1, zero, 1), sw(k1, 8, k0), lw(k1, 0, k0), b(-1), nop()};
}

TEST(Faults, AnErasedExceptionVectorEndsTheRun)
{
    CoreRig rig;  // nothing loaded: the reset vector and every exception vector are erased flash
    EXPECT_EQ(rig.core.run_until(sim::seconds(1)), sim::StopReason::Fault);
    ASSERT_TRUE(rig.core.fault());
    const sim::CoreFault &f = *rig.core.fault();
    EXPECT_EQ(f.pc, kBootException);
    EXPECT_TRUE(f.word_known);
    EXPECT_EQ(f.word, 0xFFFFFFFFu);
    EXPECT_NE(f.cause.find("reserved instruction at the exception vector"), std::string::npos) << f.cause;
    EXPECT_LT(f.cycle, 100u);
    EXPECT_EQ(rig.core.run_until(sim::seconds(2)), sim::StopReason::Fault) << "and it stays ended";
}

TEST(Faults, AnExceptionAnsweredWithAResetCarriesOnUntilItRepeats)
{
    CoreRig rig;
    rig.program(kBootException, software_reset_code());
    // Reset code: count the boots in the RAM that a reset keeps; the first runs into a reserved
    // instruction, the second parks.
    rig.program(kResetVector, {lui(s0, 0xA000), lw(t0, 0x100, s0), addiu(t0, t0, 1), sw(t0, 0x100, s0),
                               addiu(t1, zero, 1), beq(t0, t1, 3), nop(), b(-1), nop(), 0xFC000000});
    EXPECT_EQ(rig.core.run_until(sim::ms(1)), sim::StopReason::Deadline);
    EXPECT_FALSE(rig.core.fault()) << "one reset and the image goes on";
    EXPECT_EQ(rig.word(0xA0000100), 2u) << "booted twice, RAM kept";
    ASSERT_EQ(rig.core.resets().size(), 1u);
    EXPECT_EQ(rig.core.resets()[0].cause,
              "software reset (RSWRST) in the handler of reserved instruction at 0xBFC00024 (instruction 0xFC000000)");

    // Now every boot faults the same way.
    rig.program(kResetVector, {0xFC000000});
    rig.core.reset("test");
    EXPECT_EQ(rig.core.run_until(sim::seconds(1)), sim::StopReason::Fault);
    ASSERT_TRUE(rig.core.fault());
    EXPECT_EQ(rig.core.resets().size(), 4u);
    EXPECT_NE(rig.core.fault()->cause.find("resets over and over"), std::string::npos);
    EXPECT_NE(rig.core.fault()->cause.find("reserved instruction at 0xBFC00000"), std::string::npos)
        << rig.core.fault()->cause;
    EXPECT_EQ(rig.core.fault()->pc, kResetVector);
    EXPECT_EQ(rig.core.fault()->word, 0xFC000000u);
}

TEST(Faults, AStackBelowRamIsNotedAndItsBusErrorsEndTheRun)
{
    CoreRig rig;
    rig.program(kBootException, software_reset_code());
    rig.program(kResetVector, {lui(sp, 0x8000), addiu(sp, sp, 64), addiu(sp, sp, -32), addiu(sp, sp, -48),
                               sw(ra, 0, sp), b(-1), nop()});
    EXPECT_EQ(rig.core.run_until(sim::seconds(1)), sim::StopReason::Fault);
    EXPECT_TRUE(rig.core.stats().stack_left_ram);
    EXPECT_EQ(rig.core.stats().lowest_sp, 0x7FFFFFF0u);
    ASSERT_TRUE(rig.core.fault());
    EXPECT_NE(rig.core.fault()->cause.find("bus error on load or store"), std::string::npos);
    bool noted = false;
    for (const auto &n : rig.core.stats().notes) {
        noted |= n.what == "the stack pointer left RAM";
    }
    EXPECT_TRUE(noted);
}

TEST(Faults, AnImageThatNeverTurnsInterruptsOnRunsToItsDeadline)
{
    CoreRig rig;
    rig.startup_state();
    // Timer1 is set going, but the core never sets IE: the wait for its handler never ends.
    rig.program(kCode, {lui(s0, 0xBF80), addiu(t0, zero, 999), sw(t0, 0x620, s0), ori(t0, zero, 0x8000),
                        sw(t0, 0x600, s0), lui(gp, 0x8000), lw(t1, 0, gp), beq(t1, zero, -2), nop()});
    rig.core.set_pc(kCode);
    EXPECT_EQ(rig.core.run_until(sim::seconds(10)), sim::StopReason::Deadline);
    EXPECT_EQ(rig.core.now(), sim::seconds(10));
    EXPECT_FALSE(rig.core.fault());
    EXPECT_EQ(rig.core.stats().vectors[4].entries, 0u);
    EXPECT_GT(rig.core.stats().forwarded_cycles, sim::seconds(9)) << "the wait costs its events only";
}

} // namespace
