// The whole board (chip, generator, front panel, display, terminal) with a main line of the
// test's choosing: bring-up as the firmware does it, then the code under test, then idling.
// For calling the controller's functions one at a time and watching what a person would see.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "board/instrument.h"
#include "console_log.h"
#include "firmware_run.h"
#include "main.h"

namespace test {

// The range lines in range order, and the bit of each in the range-line pattern.
inline constexpr sim::Pin kRangeLines[4] = {sim::Pin::RB0, sim::Pin::RB1, sim::Pin::RB14,
                                            sim::Pin::RB15};

struct BoardRun {
    sim::Instrument in;
    std::shared_ptr<bool> body_done = std::make_shared<bool>(false);

    explicit BoardRun(const sim::GeneratorParams &params = sim::generator_preset("ideal"))
        : in(params)
    {
    }

    // Powers on; the main line runs io_initialize, then `body`, then idles.
    void start(std::function<void()> body)
    {
        auto done = body_done;
        *done = false;
        in.chip.power_on([body, done] {
            io_initialize();
            body();
            *done = true;
            idle_forever();
        });
    }

    // Runs until the console has received `text` (anywhere); false on time-out.
    bool run_until_console(const std::string &text, sim::Cycles timeout = sim::seconds(60))
    {
        return in.chip.run_until(in.terminal.has_received_text(text), timeout);
    }
    // Runs until the console holds `count` iteration lines.
    bool run_until_iterations(std::size_t count, sim::Cycles timeout = sim::seconds(60))
    {
        return in.chip.run_until(
            [&] { return iterations(console_lines(in.terminal)).size() >= count; }, timeout,
            sim::ms(1));
    }
    // Runs until display text row `row` reads `text`.
    bool run_until_row(int row, const std::string &text, sim::Cycles timeout = sim::seconds(1))
    {
        return in.chip.run_until([&] { return in.row(row) == text; }, timeout, sim::us(200));
    }
    // Runs until the body has returned.
    bool run_until_done(sim::Cycles timeout = sim::seconds(60))
    {
        auto done = body_done;
        return in.chip.run_until([done] { return *done; }, timeout, sim::ms(1));
    }

    std::vector<ConsoleLine> lines() const { return console_lines(in.terminal); }
    std::vector<Iteration> logged() const { return iterations(lines()); }

    // A register's value, read from the bench side without costing the firmware time.
    std::uint32_t reg(const char *name)
    {
        return in.chip.bus.read(sim::find_register(name)->address);
    }
    // Bit r set for each range line r that is low now.
    unsigned lines_low() const
    {
        unsigned low = 0;
        for (int r = 0; r < 4; ++r) {
            low |= (in.chip.ports.level(kRangeLines[r]) == 0 ? 1u : 0u) << r;
        }
        return low;
    }
};

} // namespace test
