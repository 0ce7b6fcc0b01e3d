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

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        char esc[8];
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                std::snprintf(esc, sizeof esc, "\\x%02X", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void watch_start_screen(Bench &bench)
{
    const sim::Ssd1306 &display = bench.instrument.display;
    bench.run_until([&] { return bench.instrument.row(0) == "**** Start *****"; },
                    kStartScreenWait);
    // Then until the firmware has drawn the rest: no transaction for a while.
    std::size_t transactions = display.log().size();
    sim::Cycles since = bench.now();
    bench.run_until(
        [&] {
            if (display.log().size() != transactions) {
                transactions = display.log().size();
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
    const Wait run = bench.run_until([&] { return bench.log().completed() > ended; },
                                     bench.remaining());
    if (run != Wait::Met) {
        return {Status::TimedOut, "order " + std::to_string(hz) + " Hz: the tuning run " +
                                      "did not end: " + out_of_time(bench)};
    }
    bench.run_until([&] { return shows_result(bench); }, kResultWait);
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
