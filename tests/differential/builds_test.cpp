// The two builds held against each other: every example scenario, an order in each range, the
// runs that end at the tuning loop's bound (the dead generator, the ideal one at 440 Hz) and a
// person's random use, each run on the firmware built for the PC and on the chip image
// (build/chip/firmware.hex on the core model). What a person and the wires see must be the same;
// times may differ by kTolerance.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "comparison.h"
#include "core/core_cpu.h"
#include "image/chip_image.h"
#include "runs.h"
#include "test_files.h"

using namespace differential;

namespace {

const std::string kHex = std::string(IMAGE_DIR) + "/firmware.hex";

// The image runs behind the PC build by the computation the PC build does in no time
// (parting.h): 4.4 ms from the font rotation at bring-up, and about 6 ms once the order loop has
// drawn its rows for a while; the waits on the 1 ms tick keep it from growing further.
const Tolerance kTolerance{sim::ms(10), 0.0};

// The instrument tests' orders, the bound runs and three seeds of random use. With the jitter
// of the nominal generator, most measurements depend on their phase and those runs part early;
// the ideal generator and the dead one (no reading at all) keep a run in each range whole.
const RunCase kCases[] = {
    {.name = "example_dial_440", .scenario_file = "examples/dial-440.yaml"},
    {.name = "example_retune_after_drift", .scenario_file = "examples/retune-after-drift.yaml"},
    {.name = "example_display_unplugged", .scenario_file = "examples/display-unplugged.yaml"},
    {.name = "example_fails_on_drifted_generator",
     .scenario_file = "examples/fails-on-drifted-generator.yaml"},
    {.name = "nominal_10", .orders = {10}},
    {.name = "nominal_55", .orders = {55}},
    {.name = "nominal_440", .orders = {440}},
    {.name = "nominal_777", .orders = {777}},
    {.name = "nominal_2500", .orders = {2500}},
    {.name = "nominal_5000", .orders = {5000}},
    {.name = "nominal_50000", .orders = {50000}},
    {.name = "nominal_100000", .orders = {100000}},
    {.name = "dead_440", .generator = "dead", .orders = {440}},
    {.name = "ideal_440", .generator = "ideal", .orders = {440}},
    {.name = "ideal_50000", .generator = "ideal", .orders = {50000}},
    {.name = "two_orders", .orders = {5000, 440}},
    {.name = "random_use_1", .scenario_text = random_use(1)},
    {.name = "random_use_2", .scenario_text = random_use(2)},
    {.name = "random_use_3", .scenario_text = random_use(3)},
};

class Builds : public testing::TestWithParam<RunCase> {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kHex)) {
            GTEST_SKIP() << "no image at " << kHex << ": `make image` builds it";
        }
        std::filesystem::current_path(test::test_folder());
    }

    static const sim::CpuMaker &image_cpu()
    {
        static const sim::CpuMaker make = sim::make_core_cpu(sim::read_hex_image(kHex).blocks);
        return make;
    }
};

} // namespace

TEST_P(Builds, ShowTheSameRun)
{
    const RunCase &run = GetParam();
    const Recording pc = record(run, sim::make_pc_cpu, "PC build");
    const Recording image = record(run, image_cpu(), "image");
    EXPECT_FALSE(pc.console.empty());
    const Verdict verdict = compare(pc, image, kTolerance);
    if (!verdict.difference.empty()) {
        ADD_FAILURE() << verdict.difference << (run.scenario_text.empty() ? "" : "\nthe scenario:\n")
                      << run.scenario_text;
    } else if (!verdict.parting.empty()) {
        std::printf("%s\n", verdict.parting.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Builds, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RunCase> &info) { return info.param.name; });
