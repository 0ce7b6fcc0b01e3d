// Reads the console transcript as it arrives and turns it into tuning runs: each order, its
// range, every iteration with the time its line ended, and how the run ended. The console is
// the instrument's only log, so this is exactly what a person at the terminal could tell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "virtual_time.h"

namespace fgsim {

struct Iteration {
    sim::Cycles time;  // when the line's LF arrived
    int vc;
    int value;         // as logged: tenths of a hertz (low ranges) or hertz (high ranges)
};

enum class RunEnd { Running, Exact, ExitTest, Bound };
const char *run_end_name(RunEnd end);
inline constexpr RunEnd kRunEnds[] = {RunEnd::Exact, RunEnd::ExitTest, RunEnd::Bound, RunEnd::Running};

struct TuningRun {
    int order_hz = 0;
    std::string range;
    bool tenths = false;  // values in tenths of a hertz
    std::vector<Iteration> iterations;
    RunEnd end = RunEnd::Running;
    int final_vc = 0;
    int final_value = 0;
    sim::Cycles start = 0;  // the order line
    sim::Cycles finish = 0; // the "complete" line

    // The final frequency in hertz.
    double final_hz() const { return tenths ? final_value / 10.0 : final_value; }
};

struct ConsoleLine {
    sim::Cycles time;
    std::string text;  // without CR LF
};

class RunLog {
public:
    // One byte from the console, with the time its stop bit ended.
    void byte(unsigned char b, sim::Cycles time);

    const std::vector<ConsoleLine> &lines() const { return lines_; }
    const std::vector<TuningRun> &runs() const { return runs_; }
    // Number of runs that have logged "complete".
    int completed() const;
    // Number of runs that ended so (or are still running).
    int ended(RunEnd end) const;
    // How the tuning runs ended, for the end of a transcript: "1 exact", "2 exact, 1 on the
    // iteration bound (its best try kept)", "none".
    std::string ends_text() const;
    // Called with each complete line.
    void on_line(std::function<void(const ConsoleLine &)> listener) { listener_ = std::move(listener); }

private:
    void line(const ConsoleLine &l);

    std::string partial_;
    std::vector<ConsoleLine> lines_;
    std::vector<TuningRun> runs_;
    std::optional<Iteration> best_;
    std::function<void(const ConsoleLine &)> listener_;
};

} // namespace fgsim
