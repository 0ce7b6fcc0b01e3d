// The chip image as built by scripts/build-image (the CTest fixture chip_image_build, which
// compiles with warnings as errors, so an image that exists was built without any): where its
// pieces lie, what its vectors and configuration words hold, and that it fits the chip.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "devcfg.h"
#include "image.h"

namespace {

constexpr std::uint32_t PROGRAM_FLASH = 0x1D000000, PROGRAM_FLASH_END = 0x1D008000;
constexpr std::uint32_t BOOT_FLASH = 0x1FC00000, CONFIG_WORDS = 0x1FC00BF0, BOOT_FLASH_END = 0x1FC00C00;
constexpr std::uint32_t RAM = 0x80000000, RAM_END = 0x80002000;  // KSEG0
constexpr std::uint32_t EBASE = 0x9D000000;
constexpr unsigned VECTOR_COUNT = 44;

std::string hex32(std::uint32_t v)
{
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

bool inside(std::uint32_t from, std::uint32_t to, std::uint32_t lo, std::uint32_t hi)
{
    return from >= lo && to <= hi;
}

std::uint32_t symbol_address(const std::map<std::string, image::Symbol> &table,
                             const std::string &name)
{
    auto it = table.find(name);
    return it == table.end() ? 0 : it->second.address;
}

class ChipImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        hex = image::read_hex(image::hex_path);
        ASSERT_TRUE(hex.errors.empty() || hex.errors[0].rfind("cannot open", 0) != 0)
            << "no image at " << image::hex_path << ": build it with `make image`";
    }

    // The word the chip would fetch at a KSEG0/KSEG1 address, from the HEX file.
    std::uint32_t fetch(std::uint32_t address) const
    {
        auto w = hex.word(address & 0x1FFFFFFF);
        return w ? *w : 0xFFFFFFFF;  // erased flash
    }

    image::Hex hex;
};

TEST_F(ChipImage, FitsProgramFlashBootFlashAndRamWithTheStackReserve)
{
    auto symbols = image::symbols();
    ASSERT_TRUE(symbols.count("_stack_reserve"));
    std::uint32_t stack_reserve = symbols["_stack_reserve"].address;
    EXPECT_GE(stack_reserve, 1024u);

    std::uint32_t ram_end = RAM;
    for (const image::Section &s : image::sections()) {
        if (!s.has("ALLOC") || s.size == 0) {
            continue;
        }
        std::uint32_t end = s.lma + s.size;
        if (s.has("LOAD")) {
            bool placed = inside(s.lma, end, PROGRAM_FLASH, PROGRAM_FLASH_END) ||
                          inside(s.lma, end, BOOT_FLASH, CONFIG_WORDS) ||
                          (s.name == ".devcfg" && s.lma == CONFIG_WORDS && end == BOOT_FLASH_END);
            EXPECT_TRUE(placed) << s.name << " loads at " << hex32(s.lma) << ".." << hex32(end);
        }
        if (s.vma >= RAM && s.vma < RAM_END) {
            ram_end = std::max(ram_end, s.vma + s.size);
        }
    }
    EXPECT_LE(ram_end + stack_reserve, RAM_END)
        << "data and bss end at " << hex32(ram_end) << ", stack reserve " << stack_reserve;
}

TEST_F(ChipImage, HexHoldsEveryLoadedSectionAndNothingOutsideTheChipsFlash)
{
    EXPECT_TRUE(hex.errors.empty()) << hex.errors.front();
    std::set<unsigned> types;
    for (const image::HexRecord &r : hex.records) {
        types.insert(r.type);
        if (r.type != 0x00) {
            continue;
        }
        std::uint32_t end = r.address + std::uint32_t(r.data.size());
        EXPECT_TRUE(inside(r.address, end, PROGRAM_FLASH, PROGRAM_FLASH_END) ||
                    inside(r.address, end, BOOT_FLASH, CONFIG_WORDS) ||
                    inside(r.address, end, CONFIG_WORDS, BOOT_FLASH_END))
            << "record at " << hex32(r.address) << ".." << hex32(end);
    }
    EXPECT_EQ(types.count(0x03) + types.count(0x05), 0u) << "a start-address record";

    // The HEX is the ELF's loadable content at its physical addresses, the initial data image
    // (the fonts) included.
    for (const image::Section &s : image::sections()) {
        if (!s.has("LOAD") || s.size == 0) {
            continue;
        }
        std::uint32_t missing = 0;
        for (std::uint32_t a = s.lma; a < s.lma + s.size; a++) {
            missing += hex.bytes.count(a) == 0;
        }
        EXPECT_EQ(missing, 0u) << s.name << " at " << hex32(s.lma);
    }
}

TEST_F(ChipImage, SrecordReadsTheHexWithoutComplaint)
{
    image::CommandResult info = image::run("srec_info " + image::hex_path + " -intel");
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(info.output.find("arning"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("1FC00BF0 - 1FC00BFF"), std::string::npos) << info.output;
}

TEST_F(ChipImage, EachInterruptVectorJumpsToItsHandlerOrToTheReset)
{
    auto symbols = image::symbols();
    auto bindings = image::vector_bindings();
    ASSERT_FALSE(bindings.empty());
    std::uint32_t reset = symbol_address(symbols, "_DefaultInterrupt");
    ASSERT_NE(reset, 0u);

    for (unsigned n = 0; n < VECTOR_COUNT; n++) {
        std::uint32_t at = EBASE + 0x200 + n * 32;
        std::uint32_t expected = reset;
        std::string handler = "_DefaultInterrupt";
        if (bindings.count(n)) {
            handler = bindings[n];
            ASSERT_TRUE(symbols.count(handler)) << handler;
            // A handler the firmware does not define yet is a weak alias of the reset.
            expected = symbols[handler].address;
        }
        EXPECT_EQ(image::jump_target(at, fetch(at)), expected)
            << "vector " << n << " at " << hex32(at) << " should go to " << handler;
    }
}

TEST_F(ChipImage, ExceptionsResetTheChipAndResetEntersTheStartupCode)
{
    auto symbols = image::symbols();
    std::uint32_t reset = symbol_address(symbols, "_DefaultInterrupt");
    ASSERT_NE(reset, 0u);
    EXPECT_EQ(image::jump_target(EBASE + 0x180, fetch(EBASE + 0x180)), reset)
        << "general exception";

    // Bootstrap vectors, taken while Status.BEV is set: TLB refill, cache error, general
    // exception, interrupt, debug.
    for (std::uint32_t at : {0xBFC00200u, 0xBFC00300u, 0xBFC00380u, 0xBFC00400u, 0xBFC00480u}) {
        EXPECT_EQ(image::jump_through_k0(fetch(at), fetch(at + 4), fetch(at + 8)), reset)
            << "bootstrap vector at " << hex32(at);
    }

    EXPECT_EQ(image::entry_point(), 0xBFC00000u);
    EXPECT_EQ(symbol_address(symbols, "_reset"), 0xBFC00000u);
    EXPECT_TRUE(symbols.count("main"));
}

TEST_F(ChipImage, EveryHandlerTheFirmwareDefinesIsBoundAndReturnsWithEret)
{
    std::set<std::string> bound;
    for (const auto &[number, handler] : image::vector_bindings()) {
        bound.insert(handler);
    }
    // A handler on no vector would be dropped from the image without a word.
    for (const std::string &name : image::declared_handlers()) {
        EXPECT_TRUE(bound.count(name)) << name << " is on no vector in vectors.def";
    }
    // What a vector jumps to returns from the exception, not to a caller: it was declared as a
    // handler.
    for (const auto &[name, symbol] : image::symbols()) {
        if (bound.count(name) && symbol.type == 'T') {
            EXPECT_NE(image::disassembly(name).find("\teret"), std::string::npos) << name;
        }
    }
}

TEST_F(ChipImage, ConfigurationWordsReadBackFieldByField)
{
    const std::uint32_t expected[4] = {0x0FFFFFFF, 0xFFF9FCDC, 0xFF60CE5B, 0x7FFFFFFB};
    for (unsigned i = 0; i < 4; i++) {
        const devcfg::Word &word = devcfg::WORDS[i];
        ASSERT_EQ(word.address, 0xBFC00BF0u + 4 * i);
        auto value = hex.word(word.address & 0x1FFFFFFF);
        ASSERT_TRUE(value) << word.name << " missing from the HEX";
        EXPECT_EQ(*value, expected[i]) << word.name;
        for (unsigned f = 0; f < word.field_count; f++) {
            const devcfg::Field &field = word.fields[f];
            std::uint32_t code = (*value & devcfg::field_mask(field)) >> field.lsb;
            EXPECT_EQ(code, field.code) << word.name << "." << field.name;
        }
    }
}

TEST_F(ChipImage, NothingRunsBeforeMainAndNothingWritableLiesOutsideRam)
{
    for (const image::Section &s : image::sections()) {
        for (const char *run_at_start : {".init_array", ".preinit_array", ".ctors"}) {
            EXPECT_NE(s.name.rfind(run_at_start, 0), 0u) << s.name;
        }
        if (s.has("ALLOC") && !s.has("READONLY") && s.size > 0) {
            EXPECT_TRUE(s.vma >= RAM && s.vma + s.size <= RAM_END)
                << s.name << " is writable at " << hex32(s.vma);
        }
    }
}

TEST_F(ChipImage, MemoryFunctionsDoNotCallThemselves)
{
    auto symbols = image::symbols();
    for (const char *name : {"memset", "memcpy", "memmove", "strlen"}) {
        if (!symbols.count(name)) {
            continue;  // not used by the firmware as it stands
        }
        std::string self = "<" + std::string(name) + ">";
        std::string code = image::disassembly(name);
        std::istringstream lines(code);
        std::string line;
        while (std::getline(lines, line)) {
            bool call = line.find("\tjal\t") != std::string::npos ||
                        line.find("\tj\t") != std::string::npos;
            EXPECT_FALSE(call && line.find(self) != std::string::npos) << line;
        }
    }
}

} // namespace
