// The PC build's costs (sim/virtual_time.h) are the chip image's, as the core model times them:
// when the image changes what they are (more initialised data for the startup code to copy, a
// new compiler, another prologue), this says which constant to change and to what, and the
// golden files are renewed with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "calibration.h"

using namespace differential;

TEST(Calibration, ThePcBuildsCostsAreTheImagesAsTheCoreModelTimesThem)
{
    const std::string hex = std::string(IMAGE_DIR) + "/firmware.hex";
    if (!std::filesystem::exists(hex)) {
        GTEST_SKIP() << "no image at " << hex << ": `make image` builds it";
    }
    const sim::ChipImage image = sim::load_chip_image(hex);
    ASSERT_TRUE(image.elf) << image.elf_note;
    const MeasuredCosts m = measure_costs(image, 440);
    std::printf("measured on the image: startup %llu, register access %llu, shared access %llu, "
                "interrupt entry %llu, interrupt exit %llu cycles\n",
                static_cast<unsigned long long>(m.startup), static_cast<unsigned long long>(m.register_access),
                static_cast<unsigned long long>(m.shared_access),
                static_cast<unsigned long long>(m.interrupt_entry),
                static_cast<unsigned long long>(m.interrupt_exit));
    // The startup code's time grows with the initialised data; 2 % is about 25 words of it.
    EXPECT_NEAR(static_cast<double>(sim::kStartupCycles), static_cast<double>(m.startup), 0.02 * m.startup);
    EXPECT_EQ(sim::kRegisterAccessCycles, m.register_access);
    EXPECT_EQ(sim::kSharedAccessCycles, m.shared_access);
    EXPECT_EQ(sim::kInterruptEntryCycles, m.interrupt_entry);
    EXPECT_EQ(sim::kInterruptExitCycles, m.interrupt_exit);
}
