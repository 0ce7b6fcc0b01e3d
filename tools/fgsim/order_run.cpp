#include "order_run.h"

#include <cstdio>

#include "board/dialer.h"
#include "duration.h"

namespace fgsim {

namespace {
constexpr sim::Cycles kStartScreenWait = sim::seconds(2);
constexpr sim::Cycles kResultWait = sim::seconds(1);

std::string out_of_time(const Bench &bench)
{
    return "the run reached its time limit of " + duration_text(bench.max_time()) +
           " (--max-time)";
}

constexpr sim::Cycles kQuietDisplay = sim::ms(20);

// The result line is drawn a character at a time, and its last character is ")".
bool shows_result(const Bench &bench)
{
    const std::string row = bench.instrument.row(2);
    return (row.rfind("done", 0) == 0 || row.rfind("best", 0) == 0) &&
           row.compare(row.size() - 3, 3, "Hz)") == 0;
}
} // namespace

void watch_start_screen(Bench &bench)
{
    const sim::Ssd1306 &display = bench.instrument.display;
    bench.run_until([&] { return bench.instrument.row(0) == "**** Start *****"; },
                    kStartScreenWait);
    // Then until the firmware has drawn the rest: no transaction for a while.
    std::uint64_t transactions = display.transaction_count();
    sim::Cycles since = bench.now();
    bench.run_until(
        [&] {
            if (display.transaction_count() != transactions) {
                transactions = display.transaction_count();
                since = bench.now();
            }
            return bench.now() - since >= kQuietDisplay;
        },
        kStartScreenWait);
    bench.note("display shows " + quoted(bench.instrument.row(0)) + " / " +
               quoted(bench.instrument.row(2)));
}

Outcome dial(Bench &bench, int hz, sim::Cycles timeout, const std::string &where)
{
    sim::Dialer person(bench.instrument);
    const bool limited = timeout >= bench.remaining();
    const bool shown = person.dial(hz, limited ? bench.remaining() : timeout);
    if (bench.interrupted()) {
        return bench.interruption();
    }
    if (!shown || bench.out_of_time()) {
        if (limited || bench.out_of_time()) {
            return {Status::TimedOut, where + "dial " + std::to_string(hz) + " Hz: " +
                                          out_of_time(bench)};
        }
        return {Status::TimedOut, where + "dial: row 0 did not show " + std::to_string(hz) +
                                      " Hz within " + duration_text(timeout) + "; it shows " +
                                      quoted(bench.instrument.row(0))};
    }
    bench.note("row 0 shows " + quoted(bench.instrument.row(0)) + " after " +
               std::to_string(person.turns()) + " turns");
    return {};
}

Outcome press_and_tune(Bench &bench, int hz)
{
    bench.note("press the switch");
    sim::Dialer(bench.instrument).press();
    const int ended = bench.log().completed();
    const std::string order = "order " + std::to_string(hz) + " Hz: ";
    const Wait run = bench.run_until([&] { return bench.log().completed() > ended; },
                                     bench.remaining());
    if (run == Wait::Interrupted) {
        return bench.interruption();
    }
    if (run != Wait::Met) {
        return {Status::TimedOut, order + "the tuning run did not end: " + out_of_time(bench)};
    }
    // The run has ended once its result is on the display, drawn a character at a time.
    const Wait drawn = bench.run_until([&] { return shows_result(bench); }, kResultWait);
    if (drawn == Wait::Interrupted) {
        return bench.interruption();
    }
    if (drawn == Wait::OutOfTime) {
        return {Status::TimedOut, order + "the result was not drawn yet: " + out_of_time(bench)};
    }
    if (drawn == Wait::TimedOut) {
        return {Status::Failed, order + "row 2 did not show the result within " +
                                    duration_text(kResultWait) + " of \"complete\"; it shows " +
                                    quoted(bench.instrument.row(2))};
    }
    const TuningRun &r = bench.log().runs().back();
    char result[120];
    std::snprintf(result, sizeof result, "tuning run ended (%s) after %zu iterations: %g Hz at vc %d",
                  run_end_name(r.end), r.iterations.size(), r.final_hz(), r.final_vc);
    bench.note(result);
    return {};
}

Outcome run_orders(Bench &bench, const std::vector<int> &orders)
{
    watch_start_screen(bench);
    for (int hz : orders) {
        bench.note("dial " + std::to_string(hz) + " Hz");
        Outcome dialled = dial(bench, hz, kDialTime, "");
        if (dialled.status != Status::Passed) {
            return dialled;
        }
        Outcome tuned = press_and_tune(bench, hz);
        if (tuned.status != Status::Passed) {
            return tuned;
        }
    }
    return {};
}

} // namespace fgsim
