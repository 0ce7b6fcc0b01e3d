// One order as a person gives it at the front panel: dial it, press the switch, wait until the
// console says "complete" and display row 2 has been redrawn with the result.
#pragma once

#include <optional>

#include "board/dialer.h"
#include "console_log.h"

namespace test {

struct DialedRun {
    std::vector<ConsoleLine> lines;  // from the order line through "complete"
    sim::Cycles pressed = 0;         // when the switch went down
    sim::Cycles completed = 0;       // when the LF of "complete" arrived
    std::string row0, row2;
    unsigned lines_low = 0;          // bit r: range line r low
};

// On an instrument idle in its order loop; nothing when a step did not happen in time.
inline std::optional<DialedRun> dial_and_tune(sim::Instrument &in, int order,
                                              sim::Cycles run_timeout = sim::seconds(60))
{
    static constexpr sim::Pin kLines[4] = {sim::Pin::RB0, sim::Pin::RB1, sim::Pin::RB14,
                                           sim::Pin::RB15};
    sim::Dialer person(in);
    if (!person.dial(order)) {
        return std::nullopt;
    }
    const std::size_t before = console_lines(in.terminal).size();
    DialedRun run;
    run.pressed = in.chip.now();
    person.press();
    if (!in.chip.run_until(
            [&] {
                const auto lines = console_lines(in.terminal);
                return lines.size() > before && lines.back().text == "complete\r\n";
            },
            run_timeout, sim::ms(1))) {
        return std::nullopt;
    }
    // The result text replaces "** tunning...   " cell by cell, left to right (a cell mid-redraw
    // reads '?'); its last cell is the ')' of "Hz)".
    if (!in.chip.run_until(
            [&] {
                const std::string row = in.row(2);
                return row.find('?') == std::string::npos && row.ends_with("Hz)");
            },
            sim::ms(100), sim::us(200))) {
        return std::nullopt;
    }
    const auto lines = console_lines(in.terminal);
    run.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    run.completed = run.lines.back().end;
    run.row0 = in.row(0);
    run.row2 = in.row(2);
    for (int r = 0; r < 4; ++r) {
        run.lines_low |= (in.chip.ports.level(kLines[r]) == 0 ? 1u : 0u) << r;
    }
    return run;
}

} // namespace test
