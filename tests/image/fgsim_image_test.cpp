// fgsim --image: the chip image on the whole instrument with fgsim's options, the run report and
// summary of what the image reveals, the files it refuses, and the faults that end a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "fgsim_run.h"
#include "hex_writer.h"
#include "image/chip_image.h"

using nlohmann::json;

namespace {

const std::string kHex = std::string(IMAGE_DIR) + "/firmware.hex";
const std::string kElf = std::string(IMAGE_DIR) + "/firmware.elf";

class FgsimImage : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kHex)) {
            GTEST_SKIP() << "no image at " << kHex << ": `make image` builds it";
        }
        folder = test::test_folder();
    }
    std::filesystem::path folder;
};

// The console's lines without their times, as the transcript prints them.
std::vector<std::string> console_lines(const std::string &transcript)
{
    std::vector<std::string> lines;
    std::istringstream in(transcript);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 15 && line[0] == '[' && line.compare(15, 2, ">>") != 0) {
            lines.push_back(line.substr(15));
        }
    }
    return lines;
}

// The image's HEX file and its ELF with one word changed alike, in `folder`.
std::string patched_image(const std::filesystem::path &folder, std::uint32_t address, std::uint32_t word)
{
    const sim::ChipImage image = sim::load_chip_image(kHex);
    std::vector<test::HexBlock> blocks;
    for (const sim::MemoryBlock &b : image.hex.blocks) {
        blocks.push_back({b.address, b.bytes});
    }
    std::string elf = test::read_file(kElf);
    const std::uint32_t physical = address & 0x1FFFFFFF;
    for (test::HexBlock &b : blocks) {
        if (physical - b.address < b.bytes.size()) {
            // The ELF's segment holds the record's bytes too: its copy of the word is there.
            const std::size_t at = physical - b.address;
            const std::size_t in_elf = elf.find(std::string(b.bytes.begin(), b.bytes.end()));
            for (int i = 0; i < 4; ++i) {
                b.bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
                elf[in_elf + at + i] = static_cast<char>(word >> (8 * i));
            }
        }
    }
    test::write_file(folder / "patched.elf", elf);
    return test::write_file(folder / "patched.hex", test::hex_file(blocks));
}

} // namespace

TEST_F(FgsimImage, RunsOrdersWithEveryOutputAndReportsWhatTheImageReveals)
{
    const std::string json_path = (folder / "s.json").string();
    const std::string vcd = (folder / "t.vcd").string(), png = (folder / "d.png").string();
    const test::FgsimResult image = test::fgsim(
        {"--image", kHex, "--generator", "ideal", "--order", "440", "--json", json_path, "--vcd", vcd, "--png", png});
    ASSERT_EQ(image.code, 0) << image.err;
    const test::FgsimResult pc = test::fgsim({"--generator", "ideal", "--order", "440"});
    EXPECT_EQ(console_lines(image.out), console_lines(pc.out));
    EXPECT_NE(image.out.find("display:\n  row 0: \"order:    440Hz \"\n  row 2: \"best(   440.1Hz)\""),
              std::string::npos);
    EXPECT_GT(std::filesystem::file_size(vcd), 10000u);
    EXPECT_GT(std::filesystem::file_size(png), 100u);

    // The report, after the display.
    EXPECT_NE(image.out.find("\nimage: " + kHex + ", symbols from " + kElf + "\n"), std::string::npos) << image.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(image.out, m,
                                  std::regex(R"(stack: deepest (\d+) bytes below 0x80002000 \(\$sp 0x8000[0-9A-F]{4}, set at 0x9D[0-9A-F]{6} \([^)]+\)\), within the linker's reserve of 1536 bytes; (\d+) bytes above the end of \.bss)")))
        << image.out;
    const int deepest = std::stoi(m[1]);
    EXPECT_GT(deepest, 100);
    EXPECT_TRUE(std::regex_search(image.out, std::regex(R"(\n    vector  4 _T1Interrupt +\d+ +\d+\.\d\d % +\d+ +\d+\.\d{3} us\n)")))
        << image.out;

    const json s = json::parse(test::read_file(json_path));
    const json &r = s["image"];
    EXPECT_EQ(r["hex"], kHex);
    EXPECT_EQ(r["elf"], kElf);
    EXPECT_EQ(r["stack"]["deepest_bytes"], deepest);
    EXPECT_EQ(r["stack"]["reserve_bytes"], 1536);
    EXPECT_FALSE(r["stack"]["left_ram"]);
    double shares = r["cpu"]["main_line"]["share"].get<double>() + r["cpu"]["general_exceptions"]["share"].get<double>();
    bool tick = false;
    for (const json &v : r["cpu"]["vectors"]) {
        shares += v["share"].get<double>();
        if (v["vector"] == 4) {
            tick = v["handler"] == "_T1Interrupt" && v["entries"].get<int>() > 1000 &&
                   v["longest_latency_cycles"].get<int>() > 0;
        }
    }
    EXPECT_TRUE(tick) << r["cpu"].dump();
    EXPECT_NEAR(shares, 1.0, 1e-9);
    EXPECT_EQ(r["reserved_instructions"], 0);
    EXPECT_TRUE(r["resets"].empty());
    EXPECT_TRUE(r["fault"].is_null());
}

TEST_F(FgsimImage, RunsAScenario)
{
    const test::FgsimResult r =
        test::fgsim({"--image", kHex, "--script", std::string(SOURCE_DIR) + "/examples/display-unplugged.yaml"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(">> scenario passed"), std::string::npos);
}

TEST_F(FgsimImage, RefusesAnImageThatCannotBeFlashedAndRunsNothing)
{
    const std::string reset = test::hex_upper(0x1FC00000) + test::hex_data(0, test::words({0x3C1D8000}));
    std::string bad_checksum = reset + test::kHexEnd;
    bad_checksum[bad_checksum.find("\r\n", 20) - 1] ^= 1;
    struct Case {
        const char *what;
        std::string text;
        std::string message;  // after "fgsim: --image: PATH"
    };
    for (const Case &c : {
             Case{"a bad checksum", bad_checksum, ":2: checksum mismatch"},
             Case{"a record in RAM", reset + test::hex_upper(0) + test::hex_data(0x100, {1}) + test::kHexEnd,
                  ":4: a record at 0x00000100..0x00000100 lies outside the chip's flash"},
             Case{"no reset code", test::hex_upper(0x1D000000) + test::hex_data(0, {1, 2, 3, 4}) + test::kHexEnd,
                  ":3: the file ends without code at the reset address 0x1FC00000"},
         }) {
        const std::string path = test::write_file(folder / "bad.hex", c.text);
        const std::string json_path = (folder / "s.json").string();
        std::filesystem::remove(json_path);
        const test::FgsimResult r = test::fgsim({"--image", path, "--json", json_path});
        EXPECT_EQ(r.code, 2) << c.what;
        EXPECT_EQ(r.err.rfind("fgsim: --image: " + path + c.message, 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_FALSE(std::filesystem::exists(json_path)) << c.what;
    }
    const test::FgsimResult missing = test::fgsim({"--image", (folder / "none.hex").string()});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("none.hex: cannot be read"), std::string::npos) << missing.err;
}

// An image that jumps into erased flash: the reserved instruction there goes to the bootstrap
// exception vector, which is erased too, and the core cannot carry on.
TEST_F(FgsimImage, EndsARunWithExitThreeWhereTheCoreCannotCarryOn)
{
    const std::string path = test::write_file(
        folder / "jump.hex",
        test::hex_file({{0x1FC00000, test::words({0x0B401000, 0})}}));  // j 0xBD004000; nop
    const std::string json_path = (folder / "s.json").string();
    const test::FgsimResult r = test::fgsim({"--image", path, "--json", json_path});
    EXPECT_EQ(r.code, 3);
    const std::string cause = "the core stopped: reserved instruction at the exception vector 0xBFC00380 itself; "
                              "PC 0xBFC00380: .word 0xffffffff (not an instruction)";
    EXPECT_EQ(r.err, "fgsim: " + cause + "\n");
    EXPECT_NE(r.out.find(">> FAULT: " + cause), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("note [   0.000000] 0xBD004000: .word 0xffffffff (not an instruction): reserved instruction"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("image: " + path + ", no symbols: no " + (folder / "jump.elf").string()), std::string::npos);
    const json s = json::parse(test::read_file(json_path));
    EXPECT_EQ(s["exit_code"], 3);
    EXPECT_EQ(s["image"]["fault"]["pc"], "0xBFC00380");
    EXPECT_EQ(s["image"]["fault"]["instruction"], ".word 0xffffffff (not an instruction)");
    EXPECT_EQ(s["image"]["reserved_instructions"], 2);
}

// A stack that runs below RAM: the report says so, and the store there is a bus error whose
// vector is erased.
TEST_F(FgsimImage, ReportsAStackThatLeftRam)
{
    const std::string path = test::write_file(
        folder / "stack.hex",
        test::hex_file({{0x1FC00000, test::words({0x3C1D8000,    // lui $sp, 0x8000 (the bottom of RAM)
                                                  0x27BDFFF0,    // addiu $sp, $sp, -16
                                                  0xAFA00000})}}));  // sw $zero, 0($sp)
    const test::FgsimResult r = test::fgsim({"--image", path});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.out.find("stack: deepest 8208 bytes below 0x80002000 ($sp 0x7FFFFFF0, set at 0xBFC00004), the "
                         "linker's reserve unknown without the ELF; the stack pointer LEFT RAM"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("note [   0.000000] 0xBFC00004: addiu $sp, $sp, -0x10: the stack pointer left RAM"),
              std::string::npos);
}

// One instruction of main made invalid: the image's own exception path resets the chip, again
// and again, and the report names the place with the ELF's symbols.
TEST_F(FgsimImage, ReportsTheResetsOfTheImagesOwnExceptionPathWithSymbols)
{
    const std::uint32_t main = *sim::load_chip_image(kHex).symbol("main");
    const std::string path = patched_image(folder, main + 8, 0xFFFFFFFF);
    const test::FgsimResult r = test::fgsim({"--image", path, "--max-time", "1"});
    EXPECT_EQ(r.code, 3);
    char at[16];
    std::snprintf(at, sizeof at, "0x%08X", main + 8);
    const std::string reset = "software reset (RSWRST) in the handler of reserved instruction at " +
                              std::string(at) + " (instruction 0xFFFFFFFF)";
    EXPECT_NE(r.out.find("chip reset [   0.000137]: software reset (RSWRST)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  reset [   0.000137]: " + reset + " (main+0x8)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  fault [   0.000275]: the core stopped: the chip resets over and over: " + reset +
                         "; PC " + at + " (main+0x8): .word 0xffffffff (not an instruction)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("symbols from " + (folder / "patched.elf").string()), std::string::npos);
}
