// fgsim sweep --image: the chip image swept on the core model: rows that agree with single
// fgsim --image runs, orders set directly in the image's RAM, a resumed sweep that runs the same
// image and notices another, runs the core cannot carry on from, and images refused before
// anything runs.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "hex_writer.h"
#include "sweep_results.h"

namespace {

namespace fs = std::filesystem;
using fgsim::sweep::End;
using fgsim::sweep::Row;
using test::with;

const std::string kHex = std::string(IMAGE_DIR) + "/firmware.hex";
const std::string kElf = std::string(IMAGE_DIR) + "/firmware.elf";
constexpr fgsim::sweep::Columns kImageRows{true, false};

// An image that jumps into erased flash: the reserved instruction there goes to the bootstrap
// exception vector, which is erased too, and the core cannot carry on.
const std::string kJumpIntoErasedFlash =
    test::hex_file({{0x1FC00000, test::words({0x0B401000, 0})}});  // j 0xBD004000; nop

class SweepImage : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kHex)) {
            GTEST_SKIP() << "no image at " << kHex << ": `make image` builds it";
        }
        folder = test::test_folder();
    }
    fs::path folder;
};

TEST_F(SweepImage, RowsAgreeWithSingleRunsOfTheImage)
{
    const auto r = test::fgsim({"sweep", "--image", kHex, "--orders", "25,440,5000,20000", "--seed", "3",
                                "--jobs", "2", "--out", (folder / "sweep").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("image: " + kHex + ", SHA-256 ", 0), 0u) << r.out;

    const std::vector<Row> rows = test::rows_of(folder / "sweep", kImageRows);
    ASSERT_EQ(rows.size(), 4u);
    const auto summary = nlohmann::json::parse(test::read_file(folder / "sweep" / "summary.json"));
    const std::string sha256 = summary["image"]["sha256"];
    EXPECT_EQ(summary["image"]["hex"], kHex);
    EXPECT_EQ(sha256.size(), 64u);
    for (const Row &row : rows) {
        EXPECT_EQ(row.image, kHex + " sha256:" + sha256.substr(0, 12));
    }
    test::expect_rows_as_single_runs(rows, {"--image", kHex, "--seed", "3"}, folder);
    EXPECT_NE(test::read_file(folder / "sweep" / "report.html").find("the chip image " + kHex + " (SHA-256 " + sha256),
              std::string::npos);
}

// The encoder count poked into the image's RAM between passes of the order loop sets the order
// as the dial does: the same tuning runs on a generator without jitter.
TEST_F(SweepImage, DirectOrdersTuneAsDialledOnes)
{
    const std::vector<std::string> args = {"sweep", "--image", kHex, "--orders", "10,464,4642,46416",
                                           "--generator", "ideal", "--jobs", "2"};
    const auto dialled = test::fgsim(with(args, {"--out", (folder / "dialled").string()}));
    ASSERT_EQ(dialled.code, 0) << dialled.err;
    const auto direct = test::fgsim(with(args, {"--direct", "--out", (folder / "direct").string()}));
    ASSERT_EQ(direct.code, 0) << direct.err;
    test::expect_same_tuning_runs(test::rows_of(folder / "direct", kImageRows),
                                  test::rows_of(folder / "dialled", kImageRows));
}

// A copy of the image's HEX file and ELF, which the test may change.
std::string copy_of_image(const fs::path &folder)
{
    fs::copy_file(kElf, folder / "fw.elf");
    fs::copy_file(kHex, folder / "fw.hex");
    return (folder / "fw.hex").string();
}

// A resumed sweep runs what is missing on the image it started with; it refuses to go on with a
// HEX file that has changed since, and shards of two images do not merge.
TEST_F(SweepImage, ResumeRunsTheSameImageAndNoticesAnother)
{
    const std::string hex = copy_of_image(folder);
    const std::vector<std::string> sweep = {"sweep", "--image", hex, "--orders", "55,2500", "--direct", "--jobs", "1"};
    const auto whole = test::fgsim(with(sweep, {"--out", (folder / "whole").string()}));
    ASSERT_EQ(whole.code, 0) << whole.err;

    const fs::path part = folder / "part";
    fs::copy(folder / "whole", part);
    const std::string csv = test::read_file(part / "runs.csv");
    test::write_file(part / "runs.csv", csv.substr(0, csv.find('\n', csv.find('\n') + 1) + 1));
    const auto resumed = test::fgsim({"sweep", "--resume", part.string(), "--jobs", "2"});
    ASSERT_EQ(resumed.code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, whole.out);
    test::expect_same_files(folder / "whole", part);

    // The same records with other line ends: the same program, but not the same file.
    const std::string text = test::read_file(hex);
    std::string other;
    for (char c : text) {
        other += c == '\r' ? "" : std::string(1, c);
    }
    ASSERT_NE(other, text);
    for (const std::string k : {"1", "2"}) {
        const auto shard = test::fgsim(with(sweep, {"--shard", k + "/2", "--out", (folder / ("shard-" + k)).string()}));
        ASSERT_EQ(shard.code, 0) << shard.err;
        test::write_file(hex, other);
    }
    test::write_file(part / "runs.csv", csv.substr(0, csv.find('\n') + 1));
    const auto changed = test::fgsim({"sweep", "--resume", part.string()});
    EXPECT_EQ(changed.code, 2);
    EXPECT_NE(changed.err.find("fgsim: sweep: --image: " + hex + " is no longer the image this sweep ran: its SHA-256 was "),
              std::string::npos)
        << changed.err;
    EXPECT_EQ(test::rows_of(part, kImageRows).size(), 0u);

    const auto merged = test::fgsim({"sweep", "merge", (folder / "shard-1").string(), (folder / "shard-2").string(),
                                     "--out", (folder / "merged").string()});
    EXPECT_EQ(merged.code, 2);
    EXPECT_NE(merged.err.find("shard-2 holds another sweep than"), std::string::npos) << merged.err;
}

// Where the core cannot carry on, the run is a crashed row that says why, and the sweep goes on
// to the next run.
TEST_F(SweepImage, ARunTheCoreCannotCarryOnFromIsACrashedRow)
{
    const std::string hex = test::write_file(folder / "jump.hex", kJumpIntoErasedFlash);
    const auto r = test::fgsim({"sweep", "--image", hex, "--orders", "10,440", "--jobs", "2",
                                "--out", (folder / "sweep").string()});
    EXPECT_EQ(r.code, 1) << r.err;
    const std::vector<Row> rows = test::rows_of(folder / "sweep", kImageRows);
    ASSERT_EQ(rows.size(), 2u);
    for (const Row &row : rows) {
        EXPECT_EQ(row.end, End::Crashed);
        EXPECT_EQ(row.note, "the core stopped: reserved instruction at the exception vector 0xBFC00380 itself; "
                            "PC 0xBFC00380: .word 0xffffffff (not an instruction)");
        EXPECT_FALSE(row.final_hz);
    }
    EXPECT_NE(r.out.find("nominal: 0 timed out, 2 crashed"), std::string::npos) << r.out;
}

TEST_F(SweepImage, ImagesThatCannotRunAreRefusedBeforeAnythingRuns)
{
    std::string bad_checksum = kJumpIntoErasedFlash;
    bad_checksum[bad_checksum.find("\r\n", 20) - 1] ^= 1;
    const std::string bad = test::write_file(folder / "bad.hex", bad_checksum);
    const std::string no_elf = test::write_file(folder / "alone.hex", test::read_file(kHex));
    const std::string other_elf = test::write_file(folder / "jump.hex", kJumpIntoErasedFlash);
    fs::copy_file(kElf, folder / "jump.elf");
    const std::string out = (folder / "out").string();
    const struct {
        std::vector<std::string> args;
        std::string message;  // after "fgsim: sweep: "
    } cases[] = {
        {{"--image", bad}, "--image: " + bad + ":2: checksum mismatch"},
        {{"--image", (folder / "none.hex").string()}, "--image: " + (folder / "none.hex").string() + ": cannot be read"},
        {{"--image", no_elf, "--direct"},
         "--direct with --image " + no_elf + " needs the address of encorder_count from the ELF beside it: no " +
             (folder / "alone.elf").string()},
        {{"--image", other_elf, "--direct"},
         "--direct with --image " + other_elf + " needs the address of encorder_count from the ELF beside it: " +
             (folder / "jump.elf").string() + " is not the ELF of " + other_elf},
    };
    for (const auto &c : cases) {
        const auto r = test::fgsim(with(with({"sweep", "--orders", "440"}, c.args), {"--out", out}));
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err.rfind("fgsim: sweep: " + c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace
