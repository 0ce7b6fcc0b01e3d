// A sweep's progress on standard error, when that is a terminal: a bar, the runs done of all,
// the rate and the time left, redrawn in place. Off, it writes nothing, so that a sweep's
// output does not depend on where it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace fgsim::sweep {

class Progress {
public:
    // `done` of `total` runs are done already (a resumed sweep).
    Progress(std::ostream &err, bool on, std::size_t total, std::size_t done);

    void run_done();
    // Redraws the line, at most a few times a second.
    void tick();
    // Ends the line with the count, the wall time and the rate.
    void finish(int workers);

private:
    void draw();
    double rate() const;

    std::ostream &err_;
    bool on_;
    std::size_t total_, done_, done_here_ = 0;
    std::chrono::steady_clock::time_point start_, drawn_;
};

// "2h03m", "4m07s", "12s": a span of wall time as people read it.
std::string span_text(double seconds);

// Is standard error a terminal, and is `err` that stream?
bool on_terminal(const std::ostream &err);

} // namespace fgsim::sweep
