// A trace of a run in the value change dump format, 1 ns a unit (a cycle is 25 ns), for a
// waveform viewer: the board's pins, and the control value, the measured frequency and the
// selected range as values.
//
// Pins that change at discrete moments are recorded as the ports report them. The PWM (RB7) and
// the generator output (RB13) carry waveforms whose edges are not events, and a waveform is
// only known from its last change on: so their edges are laid out ahead, up to two ticks of the
// bench clock, and when the pin reports a change (a new duty, a new frequency) the edges laid
// out from that moment on are dropped and laid out again from the new waveform. At every tick
// everything before it is final and is written, in time order.
//
// vc is OC1RS, read whenever a pin reports and at every tick: every write of OC1RS reports on
// RB7, so its changes carry their exact times. The measured frequency comes from the console's
// iteration lines, at the time each line ended; the range from the four range-select lines:
// the index of the one line that is low, x while none or several are.
//
// A trace for a logic analyser's reader declares the pins alone: such readers take single-bit
// wires only and stop at the first integer or real.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bench.h"

namespace fgsim {

class VcdTrace {
public:
    // Watches `bench` from its power-on on; make it before the power-on. Without
    // `fast_signals` the PWM and the generator output are left out, for long runs; without
    // `values`, vc, the measured frequency and the range.
    VcdTrace(Bench &bench, std::ostream &out, bool fast_signals, bool values = true);
    ~VcdTrace();
    VcdTrace(const VcdTrace &) = delete;
    VcdTrace &operator=(const VcdTrace &) = delete;

    // Writes the header and the values at power-on; call right after the power-on.
    void start();
    // Writes everything up to now and a closing time stamp.
    void finish();

private:
    struct Var {
        std::string name;
        std::string id;
        const char *type;  // "wire", "integer" or "real"
        int width;
        std::string written;  // the value last written, "" before any
    };
    struct Change {
        sim::Cycles time;
        std::size_t var;
        std::string value;
    };
    struct FastPin {
        sim::Pin pin;
        std::size_t var;
        std::deque<Change> edges;  // laid out ahead, in time order
        sim::Cycles horizon = 0;   // edges are laid out up to here
    };

    std::size_t add_var(const std::string &name, const char *type, int width);
    void pin_changed(sim::Pin pin, int level);
    void line_ended(const ConsoleLine &line);
    void tick();
    void sample_vc();
    void record_range();
    std::string range_value() const;
    void lay_out(FastPin &fast, sim::Cycles from, sim::Cycles to);
    // Writes the changes before `limit` (through it when `inclusive`).
    void write_changes(sim::Cycles limit, bool inclusive);
    std::string format(const Var &var, const std::string &value) const;

    Bench &bench_;
    std::ostream &out_;
    std::shared_ptr<VcdTrace *> self_;
    bool active_ = false;
    std::vector<Var> vars_;
    std::vector<int> pin_var_;  // var index by pin number, -1 when not traced
    std::vector<FastPin> fast_;
    bool values_;
    std::size_t vc_var_ = 0, frequency_var_ = 0, range_var_ = 0;
    std::uint32_t vc_ = 0;
    std::size_t runs_seen_ = 0, iterations_seen_ = 0;
    std::vector<Change> changes_;
    sim::Cycles written_time_ = 0;
    bool time_written_ = false;
};

} // namespace fgsim
