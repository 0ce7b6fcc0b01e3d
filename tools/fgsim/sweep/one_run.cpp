#include "one_run.h"

#include <chrono>
#include <cmath>

#include "bench.h"
#include "core/core_cpu.h"
#include "direct_order.h"
#include "duration.h"
#include "image_report.h"
#include "order_run.h"

namespace fgsim::sweep {

namespace {

End end_of(RunEnd end)
{
    switch (end) {
    case RunEnd::Exact: return End::Exact;
    case RunEnd::ExitTest: return End::ExitTest;
    case RunEnd::Bound: return End::Bound;
    default: return End::TimedOut;
    }
}

// The first thing that went wrong, for a run that still ended.
std::string first_record(const sim::Chip &chip)
{
    if (!chip.resets().empty()) {
        const sim::ResetRecord &r = chip.resets().front();
        return "chip reset at " + duration_text(r.time) + ": " + r.cause;
    }
    if (!chip.faults().empty()) {
        const sim::Finding &f = chip.faults().front();
        return "[" + f.source + "] at " + duration_text(f.time) + ": " + f.message;
    }
    return "";
}

} // namespace

Row blank_row(const Definition &d, std::size_t index)
{
    const RunKey key = run_key(d, index);
    Row row;
    row.order_hz = key.order;
    row.generator = d.generators[key.generator].name;
    row.seed = key.seed;
    row.image = d.image ? d.image->label() : "";
    return row;
}

Row run_one(const Definition &d, std::size_t index)
{
    const auto started = std::chrono::steady_clock::now();
    const RunKey key = run_key(d, index);
    sim::GeneratorParams params = d.generators[key.generator].params;
    params.seed = key.seed;

    const sim::ChipImage *image = d.image ? d.image->loaded.get() : nullptr;
    Bench bench(params, static_cast<sim::Cycles>(std::llround(d.max_time * sim::kSysclkHz)),
                nullptr,
                image ? sim::make_core_cpu(image->hex.blocks) : sim::CpuMaker(sim::make_pc_cpu));
    if (image) {
        bench.stop_when([&] { return core_fault(*image, *core_of(bench)); });
    }
    bench.power_on();
    watch_start_screen(bench);
    Outcome outcome = !d.direct ? dial(bench, key.order, kDialTime, "")
                      : image   ? set_order_directly(bench, key.order, d.image->encoder_count)
                                : set_order_directly(bench, key.order);
    const sim::Cycles pressed = bench.now();
    if (outcome.status == Status::Passed) {
        outcome = press_and_tune(bench, key.order);
    }

    Row row = blank_row(d, index);
    const std::vector<TuningRun> &runs = bench.log().runs();
    if (!runs.empty()) {
        const TuningRun &run = runs.back();
        row.range = run.range;
        row.iterations = static_cast<int>(run.iterations.size());
        row.end = end_of(run.end);
        if (row.ended() && !bench.stopped()) {
            row.final_hz = run.final_hz();
            row.final_vc = run.final_vc;
            row.lock_s = seconds_of(run.finish - pressed);
        }
    }
    const sim::Chip &chip = bench.instrument.chip;
    row.resets = static_cast<int>(chip.resets().size());
    row.faults = static_cast<int>(chip.faults().size());
    row.note = outcome.message.empty() ? first_record(chip) : outcome.message;
    if (bench.stopped()) {
        row.end = End::Crashed;
        row.note = *bench.stopped();
    }
    if (d.timing) {
        row.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    return row;
}

} // namespace fgsim::sweep
