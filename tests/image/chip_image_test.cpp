// The image that `make image` builds, read as fgsim --image reads it: the HEX file, the ELF
// beside it and its symbols, and what happens when the ELF is missing, broken or another one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "image/chip_image.h"
#include "image/disassembler.h"
#include "test_files.h"

using namespace sim;

namespace {

const std::string kHex = std::string(IMAGE_DIR) + "/firmware.hex";
const std::string kElf = std::string(IMAGE_DIR) + "/firmware.elf";

class BuiltImage : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kHex)) {
            GTEST_SKIP() << "no image at " << kHex << ": `make image` builds it";
        }
    }
};

} // namespace

TEST_F(BuiltImage, LoadsWithTheSymbolsOfItsElf)
{
    const ChipImage image = load_chip_image(kHex);
    ASSERT_TRUE(image.elf) << image.elf_note;
    EXPECT_EQ(image.elf->path(), kElf);

    // Code by its name, demangled, in KSEG0 and KSEG1 alike, and labels of the assembly code.
    const std::uint32_t main = *image.symbol("main");
    EXPECT_EQ(image.describe(main), "main");
    EXPECT_EQ(image.describe(main + 8), "main+0x8");
    EXPECT_EQ(image.describe(main + 8 + 0x20000000), "main+0x8");
    EXPECT_EQ(image.describe(*image.symbol("_Z13freq_low_tuneii") + 4), "freq_low_tune(int, int)+0x4");
    EXPECT_EQ(image.describe(0x9D000180), "general_exception");
    EXPECT_EQ(image.describe(0xBFC00010), "_reset+0x10");
    EXPECT_EQ(image.describe(*image.symbol("MeasDone") + 2), "MeasDone+0x2");
    EXPECT_EQ(image.describe(0x9D007FFC), "") << "free flash after the initial data";

    // The linker's own numbers, for the stack figures.
    EXPECT_EQ(image.symbol("_stack_reserve"), 1536u);
    EXPECT_EQ(image.symbol("_stack_top"), 0x80002000u);
    EXPECT_GT(*image.symbol("_bss_end"), 0x80000000u);

    // The reset vector holds the startup code's first instruction, as the ELF says.
    const std::uint32_t first = *image.hex.word(kResetAddress);
    EXPECT_EQ(disassemble(first, 0xBFC00000).rfind("lui $sp, ", 0), 0u) << disassemble(first, 0xBFC00000);
}

TEST_F(BuiltImage, RunsWithoutSymbolsWhenTheElfIsMissingBrokenOrAnotherOne)
{
    const auto folder = test::test_folder();
    const std::string hex = (folder / "firmware.hex").string();
    std::filesystem::copy_file(kHex, hex);
    const std::string elf = elf_beside(hex);
    EXPECT_EQ(elf, (folder / "firmware.elf").string());

    ChipImage image = load_chip_image(hex);
    EXPECT_FALSE(image.elf);
    EXPECT_EQ(image.elf_note, "no " + elf);
    EXPECT_EQ(image.describe(0x9D000180), "");

    test::write_file(elf, "not an ELF");
    image = load_chip_image(hex);
    EXPECT_FALSE(image.elf);
    EXPECT_EQ(image.elf_note.rfind(elf + ": not an ELF file", 0), 0u) << image.elf_note;

    // The right ELF, and a HEX file with one byte of its code changed: not the ELF's image.
    std::filesystem::copy_file(kElf, elf, std::filesystem::copy_options::overwrite_existing);
    std::string text = test::read_file(hex);
    const std::size_t second_record = text.find(":10", text.find(":10") + 1);
    // Its first data byte one more, and its checksum one less.
    const auto bump = [&](std::size_t at, int by) {
        const int byte = std::stoi(text.substr(at, 2), nullptr, 16) + by;
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte & 0xFF);
        text.replace(at, 2, digits);
    };
    bump(second_record + 9, +1);
    bump(second_record + 41, -1);
    test::write_file(hex, text);
    image = load_chip_image(hex);
    EXPECT_FALSE(image.elf);
    EXPECT_NE(image.elf_note.find(elf + " is not the ELF of " + hex + ": 0x1D000010 holds"),
              std::string::npos)
        << image.elf_note;
}

TEST(Disassembler, ShowsMips32r2InstructionsAtTheirAddress)
{
    struct Case {
        std::uint32_t word, address;
        const char *text;
    };
    for (const Case c : {
             Case{0x27BDFFE8, 0x9D000780, "addiu $sp, $sp, -0x18"},
             Case{0x10000003, 0x9D000100, "b 0x9d000110"},         // target from the delay slot
             Case{0x0F400060, 0x9D000100, "jal 0x9d000180"},
             Case{0x7CA4F000, 0, "ext $a0, $a1, 0, 0x1f"},            // release 2
             Case{0x7C052420, 0, "seb $a0, $a1"},
             Case{0x41606000, 0, "di"},
             Case{0x42000018, 0, "eret"},
             Case{0x42000020, 0, "wait"},
             Case{0xFFFFFFFF, 0, ".word 0xffffffff (not an instruction)"},
         }) {
        EXPECT_EQ(disassemble(c.word, c.address), c.text) << std::hex << c.word;
    }
}
