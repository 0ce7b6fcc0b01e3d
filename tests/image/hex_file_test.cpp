// Reading the Intel HEX file a programmer is given: what it holds at which address, and every
// way a file is refused, with the file, the line and what is wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hex_writer.h"
#include "test_files.h"
#include "image/hex_file.h"

using namespace sim;

namespace {

using test::hex_record;
std::string record(unsigned type, unsigned address, const std::vector<std::uint8_t> &data)
{
    return hex_record(type, address, data);
}
// A type 4 record gives the upper 16 address bits for the data records after it, high byte first:
// 0x1FC0 becomes the bytes 1F C0. It holds until the next such record, so the order of the pieces
// in a text decides where the data lands.
std::string upper(unsigned address) { return test::hex_record(4, 0, {std::uint8_t(address >> 8), std::uint8_t(address)}); }
std::string data(unsigned address, const std::vector<std::uint8_t> &bytes) { return test::hex_data(address, bytes); }
const std::string kEnd = test::kHexEnd;
// `lui $sp, 0x8000` at the reset address: boot flash, physical 0x1FC00000.
const std::string kResetCode = upper(0x1FC0) + data(0x0000, {0x00, 0x80, 0x1D, 0x3C});

std::string write_hex(const std::string &name, const std::string &text)
{
    return test::write_file(test::test_folder() / name, text);
}

} // namespace

TEST(HexFile, HoldsEachRecordAtItsPhysicalAddressWithItsLine)
{
    // The records by line: 1 upper address, 2 data, 3 and 4 the reset code, 5 the start address, 6
    // upper address, 7 data, 8 the end. The second upper(0x1D00) is needed because kResetCode
    // moved the base to 0x1FC0; without it the last byte would land at 0x1FC00020.
    const std::string path = write_hex(
        "a.hex", upper(0x1D00) + data(0x0010, {1, 2, 3, 4, 5, 6}) + kResetCode +
                     record(5, 0, {0xBF, 0xC0, 0x00, 0x00}) +  // a start address: ignored
                     upper(0x1D00) + data(0x0020, {9}) + kEnd);
    const HexImage image = read_hex_image(path);
    // Blocks are expected in file order, not sorted by address, with `lines` running parallel to
    // them. The assertion ends the test before a shorter vector is indexed.
    ASSERT_EQ(image.blocks.size(), 3u);
    EXPECT_EQ(image.blocks[0].address, 0x1D000010u);
    EXPECT_EQ(image.lines[0], 2);
    EXPECT_EQ(image.blocks[1].address, 0x1FC00000u);
    EXPECT_EQ(image.lines[1], 4);
    EXPECT_EQ(image.blocks[2].address, 0x1D000020u);
    EXPECT_EQ(image.lines[2], 7);
    // 6 + 4 + 1 data bytes; the address and start records add nothing.
    EXPECT_EQ(image.byte_count(), 11u);
    // Words are little-endian: 1, 2, 3, 4 from the lowest address up read as 0x04030201.
    EXPECT_EQ(image.word(0x1D000010), 0x04030201u);
    EXPECT_EQ(image.word(0x1FC00000), 0x3C1D8000u);
    EXPECT_FALSE(image.word(0x1D000014)) << "two of its bytes are in no record";
}

TEST(HexFile, RefusesAFileThatCannotBeFlashedAsItStands)
{
    std::string bad_checksum = kResetCode + data(0x0004, {1, 2, 3, 4}) + kEnd;
    // Finds the record of four bytes at 0x0004, then the last character before its line end, the
    // low digit of the checksum. The bytes sum to 0x12, so the checksum is EE; flipping the lowest
    // bit turns the final E into D. That is still a hex digit, so only the sum is wrong.
    bad_checksum[bad_checksum.find("\r\n", bad_checksum.find(":04000400")) - 1] ^= 1;
    struct Case {
        const char *what;
        std::string text;
        // Matched directly after the path, and it may stop early: ":3: " fixes only the line, and
        // an empty text only the path.
        std::string message;  // after "PATH"
    };
    const Case cases[] = {
        {"bad checksum", bad_checksum, ":3: checksum mismatch"},
        {"not a hex digit", kResetCode + ":04000400XY\r\n" + kEnd, ":3: "},
        {"no end record", kResetCode, ":3: no end-of-file record"},
        {"lines that are no records", "garbage\r\n" + kResetCode + kEnd, ":1: "},
        {"empty", "", ""},
        {"in RAM", kResetCode + upper(0x0000) + data(0x0100, {1, 2, 3, 4}) + kEnd,
         ":4: a record at 0x00000100..0x00000103 lies outside the chip's flash (program flash "
         "0x1D000000..0x1D007FFF, boot flash 0x1FC00000..0x1FC00BFF)"},
        {"at a KSEG0 address", kResetCode + upper(0x9D00) + data(0x0000, {1, 2, 3, 4}) + kEnd,
         ":4: a record at 0x9D000000..0x9D000003 lies outside the chip's flash (program flash "
         "0x1D000000..0x1D007FFF, boot flash 0x1FC00000..0x1FC00BFF); it is a KSEG0/KSEG1 "
         "address, and the file must hold physical ones"},
        {"past the end of program flash", kResetCode + upper(0x1D00) + data(0x7FFE, {1, 2, 3, 4}) + kEnd,
         ":4: a record at 0x1D007FFE..0x1D008001 lies outside the chip's flash"},
        {"past the configuration words", kResetCode + data(0x0BFE, {1, 2, 3, 4}) + kEnd,
         ":3: a record at 0x1FC00BFE..0x1FC00C01 lies outside"},
        {"the same bytes twice", kResetCode + data(0x0010, {1, 2, 3, 4}) + data(0x0002, {5, 6}) + kEnd,
         ":4: a record at 0x1FC00002..0x1FC00003 writes bytes that line 2 wrote already"},
        {"no reset code", upper(0x1D00) + data(0x0000, {1, 2, 3, 4}) + kEnd,
         ":3: the file ends without code at the reset address 0x1FC00000, where the core starts "
         "(0xBFC00000): no record holds it"},
        {"erased reset code", upper(0x1FC0) + data(0x0000, {0xFF, 0xFF, 0xFF, 0xFF}) + kEnd,
         ":3: the file ends without code at the reset address 0x1FC00000, where the core starts "
         "(0xBFC00000): it is erased"},
    };
    for (const Case &c : cases) {
        const std::string path = write_hex("bad.hex", c.text);
        try {
            read_hex_image(path);
            ADD_FAILURE() << c.what << ": read without complaint";
        } catch (const ImageError &e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(path, 0), 0u) << c.what << ": " << message;
            EXPECT_NE(message.find(path + c.message), std::string::npos) << c.what << ": " << message;
        }
    }
}

// What is not a file of records: nothing there, a folder, a device that never ends.
TEST(HexFile, RefusesWhatIsNotAFile)
{
    const std::string missing = (test::test_folder() / "missing.hex").string();
    const std::string folder = test::test_folder().string();
    for (const auto &[path, message] : std::vector<std::pair<std::string, std::string>>{
             {missing, ": cannot be read: No such file or directory"},
             {folder, ": is not a file (a folder, a device or a pipe)"},
             {"/dev/zero", ": is not a file (a folder, a device or a pipe)"},
         }) {
        try {
            read_hex_image(path);
            ADD_FAILURE() << path << " was read";
        } catch (const ImageError &e) {
            // The whole message is compared, so nothing may follow the reason.
            EXPECT_EQ(std::string(e.what()), path + message);
        }
    }
}
