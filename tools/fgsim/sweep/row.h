// One run of a sweep as a row of runs.csv: what was run, how it ended and what it measured.
// Rows travel from the workers as their CSV text, and everything the sweep writes is computed
// from that text, so that a sweep, a resumed sweep and merged shards agree to the byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fgsim::sweep {

// How a run ended: the tuning run's own three ends, or it did not end.
enum class End { Exact, ExitTest, Bound, TimedOut, Crashed };
const char *end_name(End end);

struct Row {
    int order_hz = 0;
    std::string generator;
    std::uint64_t seed = 0;
    std::string range;                // as the firmware logged it; empty before it did
    End end = End::TimedOut;
    int iterations = 0;               // measurements logged, the best try's line not counted
    std::optional<double> final_hz;   // the reading the run ended on
    std::optional<int> final_vc;
    std::optional<double> lock_s;     // virtual seconds from the press to "complete"
    int resets = 0;                   // software resets of the chip during the run
    int faults = 0;                   // what the models noticed
    std::string note;                 // why a run did not end, or the first reset or fault
    std::string image;                // the chip image that ran, in a sweep of one
    std::optional<double> wall_s;     // wall time of the run, with --timing only

    bool ended() const { return end != End::TimedOut && end != End::Crashed; }
    // Did the run go as a run should: ended, no reset, no fault?
    bool clean() const { return ended() && resets == 0 && faults == 0; }
    std::optional<double> error_hz() const;
    std::optional<double> error_ppm() const;
};

// The columns a sweep's rows have beyond those of every sweep, last, in this order.
struct Columns {
    bool image = false;   // image: a sweep of the chip image
    bool timing = false;  // wall_s: with --timing
};

std::string csv_header(Columns columns);
// The row as one line of CSV, without the line feed. Control characters in the texts become
// spaces.
std::string csv_line(const Row &row, Columns columns);
// Reads a line that csv_line wrote; nothing for a line it could not have written.
std::optional<Row> parse_csv_line(const std::string &line, Columns columns);

} // namespace fgsim::sweep
