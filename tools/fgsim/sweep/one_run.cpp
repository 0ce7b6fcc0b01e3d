#include "one_run.h"

#include <chrono>
#include <cmath>

#include "bench.h"
#include "direct_order.h"
#include "duration.h"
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

Row run_one(const Definition &d, std::size_t index)
{
    const auto started = std::chrono::steady_clock::now();
    const RunKey key = run_key(d, index);
    sim::GeneratorParams params = d.generators[key.generator].params;
    params.seed = key.seed;

    // The CPU is the PC build's; a run of the chip image would choose the core model here.
    Bench bench(params, static_cast<sim::Cycles>(std::llround(d.max_time * sim::kSysclkHz)),
                nullptr, sim::make_pc_cpu);
    bench.power_on();
    watch_start_screen(bench);
    Outcome outcome = d.direct ? set_order_directly(bench, key.order)
                               : dial(bench, key.order, kDialTime, "");
    const sim::Cycles pressed = bench.now();
    if (outcome.status == Status::Passed) {
        outcome = press_and_tune(bench, key.order);
    }

    Row row;
    row.order_hz = key.order;
    row.generator = d.generators[key.generator].name;
    row.seed = key.seed;
    const std::vector<TuningRun> &runs = bench.log().runs();
    if (!runs.empty()) {
        const TuningRun &run = runs.back();
        row.range = run.range;
        row.iterations = static_cast<int>(run.iterations.size());
        row.end = end_of(run.end);
        if (row.ended()) {
            row.final_hz = run.final_hz();
            row.final_vc = run.final_vc;
            row.lock_s = seconds_of(run.finish - pressed);
        }
    }
    const sim::Chip &chip = bench.instrument.chip;
    row.resets = static_cast<int>(chip.resets().size());
    row.faults = static_cast<int>(chip.faults().size());
    row.note = outcome.message.empty() ? first_record(chip) : outcome.message;
    if (d.timing) {
        row.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    return row;
}

} // namespace fgsim::sweep
