/*
 * Gathers the state of a bench and the outcome of its scenario into one JSON object. run_summary
 * takes the tuning runs, the console and the tally of run ends from the bench's log, the resets
 * and faults from the chip, and the display as it stands at the call. Times go through seconds_of,
 * so a reader of the object gets seconds and not cycles.
 */
#include "summary.h"

namespace fgsim {

namespace {

using nlohmann::json;

// With tenths set the value counts tenths of a hertz, so 1234 gives 123.4; otherwise it is whole
// hertz already.
double hertz(const TuningRun &run, int value) { return run.tenths ? value / 10.0 : value; }

json tuning_run(const TuningRun &run)
{
    json iterations = json::array();
    for (const Iteration &it : run.iterations) {
        iterations.push_back({{"time", seconds_of(it.time)}, {"vc", it.vc},
                              {"measured_hz", hertz(run, it.value)}});
    }
    json r = {
        {"order_hz", run.order_hz},
        {"range", run.range},
        {"start_time", seconds_of(run.start)},
        {"iterations", iterations},
        {"end", run_end_name(run.end)},
    };
    // A run still going has no final values, but its keys stay, as null, so that each run has the
    // same fields.
    if (run.end == RunEnd::Running) {
        r["final_vc"] = nullptr;
        r["final_hz"] = nullptr;
        r["end_time"] = nullptr;
    } else {
        r["final_vc"] = run.final_vc;
        r["final_hz"] = run.final_hz();
        r["end_time"] = seconds_of(run.finish);
    }
    return r;
}

const char *end_name(const Bench &bench, Status status)
{
    switch (status) {
    case Status::Passed: return "passed";
    case Status::Failed: return "failed";
    case Status::BadInput: return "bad input";
    case Status::OutputFailed: return "output failed";
    // One status covers two cases: the bench's whole time is used up, or a wait ended while time
    // was left.
    case Status::TimedOut: return bench.out_of_time() ? "time limit" : "timed out";
    case Status::Interrupted: return "interrupted";
    case Status::Fault: return "fault";
    }
    // Reached only by a status that none of the cases names, since each of them returns.
    return "?";
}

} // namespace

json run_summary(const Bench &bench, const Outcome &outcome)
{
    const sim::Instrument &in = bench.instrument;
    // Made an array at once, like the lists below, because a default json would come out as null
    // when there is nothing to add.
    json runs = json::array();
    for (const TuningRun &run : bench.log().runs()) {
        runs.push_back(tuning_run(run));
    }
    json console = json::array();
    for (const ConsoleLine &line : bench.log().lines()) {
        console.push_back({{"time", seconds_of(line.time)}, {"text", line.text}});
    }
    json resets = json::array();
    for (const sim::ResetRecord &r : in.chip.resets()) {
        resets.push_back({{"time", seconds_of(r.time)}, {"cause", r.cause}});
    }
    // Each end in kRunEnds gets its key, whether or not a run ended that way.
    json ends = json::object();
    for (RunEnd end : kRunEnds) {
        ends[run_end_name(end)] = bench.log().ended(end);
    }
    json faults = json::array();
    for (const sim::Finding &f : in.chip.faults()) {
        faults.push_back({{"time", seconds_of(f.time)}, {"source", f.source}, {"message", f.message}});
    }
    // "rows" holds the display's rows 0 and 2, so its second entry is row 2.
    return {
        {"exit_code", exit_code(outcome)},
        {"end", end_name(bench, outcome.status)},
        {"message", outcome.message},
        {"end_time", seconds_of(bench.now())},
        {"max_time", seconds_of(bench.max_time())},
        {"tuning_ends", ends},
        {"runs", runs},
        {"console", console},
        {"console_text", bench.console_text()},
        {"display", {{"rows", {in.display.text(0), in.display.text(2)}},
                     {"lit", in.display.panel_lit()},
                     {"plugged_in", in.display.plugged_in()}}},
        {"resets", resets},
        {"faults", faults},
    };
}

} // namespace fgsim
