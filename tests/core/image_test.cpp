// The chip image, build/chip/firmware.hex as a programmer would write it, on the core model in
// the whole instrument: power-on, the banner, the start screen, and a tuning run dialled in.
#include <gtest/gtest.h>

#include <filesystem>

#include "board/dialer.h"
#include "core/core_cpu.h"
#include "image/hex_file.h"

using namespace sim;

namespace {

const std::string kHex = std::string(BINARY_DIR) + "/chip/firmware.hex";
const std::string kBanner = "*** Start Frequency Generator Controlle\r\n";

std::vector<MemoryBlock> chip_image()
{
    try {
        return read_hex_image(kHex).blocks;
    } catch (const ImageError &e) {
        ADD_FAILURE() << e.what();
        return {};
    }
}

Core &core_of(Instrument &in) { return static_cast<CoreCpu &>(in.chip.cpu()).core(); }

class ChipImage : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kHex)) {
            GTEST_SKIP() << "no chip image (the cross compiler is not installed)";
        }
    }
};

} // namespace

TEST_F(ChipImage, StartsWithTheBannerAndTheStartScreen)
{
    Instrument in(generator_preset("nominal"), make_core_cpu(chip_image()));
    in.power_on();
    ASSERT_TRUE(in.chip.run_until(
        [&] { return in.row(0) == "**** Start *****" && in.row(2) == " Vornhaldrik    "; },
        seconds(1), us(100)));
    EXPECT_EQ(in.console(), kBanner);
    ASSERT_TRUE(in.chip.run_until([&] { return in.row(0) == "order:     10Hz "; }, seconds(1), ms(1)));
    EXPECT_FALSE(core_of(in).fault());
    EXPECT_TRUE(in.chip.resets().empty());
    EXPECT_EQ(core_of(in).stats().reserved_instructions, 0u);
}

TEST_F(ChipImage, TunesAnOrderDialledOnTheFrontPanel)
{
    Instrument in(generator_preset("nominal"), make_core_cpu(chip_image()));
    in.power_on();
    ASSERT_TRUE(in.chip.run_until([&] { return in.row(0) == "order:     10Hz "; }, seconds(1), ms(1)));
    Dialer dialer(in);
    ASSERT_TRUE(dialer.dial(440));
    dialer.press();
    ASSERT_TRUE(in.chip.run_until([&] { return in.console().find("complete\r\n") != std::string::npos; },
                                  seconds(30), ms(1)));
    EXPECT_NE(in.console().find("order frequency: 440Hz\r\nselect range: FREQ_LOW\r\n"), std::string::npos);
    ASSERT_TRUE(in.chip.run_until([&] { return in.row(2) == "done(   440.0Hz)"; }, seconds(1), ms(1)));
    EXPECT_FALSE(core_of(in).fault());
    EXPECT_TRUE(in.chip.resets().empty());
}

// An interrupt on a vector the image has no handler for goes to its _DefaultInterrupt, which
// resets the chip by software: the core starts again at the reset vector, the banner comes again.
TEST_F(ChipImage, AnUnhandledInterruptResetsTheChipThroughTheImagesOwnPath)
{
    Instrument in(generator_preset("nominal"), make_core_cpu(chip_image()));
    in.power_on();
    ASSERT_TRUE(in.chip.run_until([&] { return in.row(0) == "order:     10Hz "; }, seconds(1), ms(1)));
    // Timer2 (IRQ 9, vector 8): no handler in vectors.def.
    in.chip.bus.write(find_register("IPC2")->address + 8, 3u << 2);
    in.chip.bus.write(find_register("IEC0")->address + 8, 1u << 9);
    in.chip.intc.raise(9);
    ASSERT_TRUE(in.chip.run_until([&] { return !in.chip.resets().empty(); }, ms(10), us(10)));
    const Core &core = core_of(in);
    ASSERT_EQ(core.resets().size(), 1u);
    EXPECT_EQ(core.resets()[0].cause, "software reset (RSWRST) in the handler of interrupt on vector 8");
    EXPECT_TRUE(core.resets()[0].from_exception);
    // (The terminal may see the TX line drop as the UART resets: a break between the two.)
    EXPECT_TRUE(in.chip.run_until(
        [&] {
            const std::size_t second = in.console().rfind(kBanner);
            return second != std::string::npos && second > 0;
        },
        seconds(1), ms(1)))
        << in.console();
    EXPECT_FALSE(core.fault());
}
