// A trace of a run in the value change dump format, 1 ns a unit (a cycle is 25 ns), for a
// waveform viewer: the board's pins, and the control value, the measured frequency and the
// selected range as values.
//
// Pins that change at discrete moments are recorded as the ports report them. The PWM (RB7),
// the I2C lines (RB8, RB9) and the generator output (RB13) carry waveforms whose edges are not
// events, and a waveform is only known from its last change on: so their edges are laid out
// ahead, a tick of the bench clock, and when the pin reports a change (a new duty, a
// new bus event, a device's answer, a new frequency) the edges laid out from that moment on are
// dropped, the level reported goes in their place (where it is not the level before it) and
// the edges are laid out again from the new waveform. Each such pin's list is so its whole
// course in strict time order, and every other value's changes are in the list of noted
// changes. At every tick everything before it is final and goes to the writer (vcd_writer.h),
// which merges the lists by time alone and writes the text on a thread of its own; the trace
// keeps only what is not final yet.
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
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bench.h"
#include "vcd_writer.h"

namespace fgsim {

class VcdTrace : private sim::Ports::Observer {
public:
    // Watches `bench` from its power-on on; make it before the power-on, and let it go before
    // the bench. Without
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
    using Change = VcdWriter::Change;
    using Edge = sim::WaveformEdge;
    struct Var {
        std::string name;
        char id = '!';
        const char *type = "wire";  // "wire", "integer" or "real"
        int width = 1;
        bool wire = true;
    };
    // A pin whose waveform's edges are laid out ahead. The levels its pin reports go into the
    // same list, at their time: the list is this variable's whole course, in strict time order.
    struct WaveformPin {
        sim::Pin pin;
        std::uint32_t var;
        // Those before `head` are final and the writer's batch's (moved there as the batch is
        // sent); those from it on laid out ahead, in time order.
        std::vector<Edge> edges;
        std::size_t head = 0;
        sim::Cycles horizon = 0;   // edges are laid out up to here
        // The level of the last edge handed to the writer: what it will have written last of
        // the line when it comes to the edges after.
        std::uint32_t handed_level = 0xFFFFFFFF;
    };

    std::uint32_t add_var(const std::string &name, const char *type, int width);
    void pin_changed(sim::Pin pin, int level) override;
    void pins_changed(sim::Pin a, int level_a, sim::Pin b, int level_b) override;
    void trace_pin(sim::Pin pin, int level, sim::Cycles now);
    void retrace(WaveformPin &wave, int level, sim::Cycles now);
    void line_ended(const ConsoleLine &line);
    void tick();
    void sample_vc();
    void record_range();
    void note(sim::Cycles time, std::uint32_t var, std::uint32_t value);
    void note_text(sim::Cycles time, std::uint32_t var, std::string text);
    std::string range_value() const;
    void lay_out(WaveformPin &pin, sim::Cycles from, sim::Cycles to);
    // Hands the changes before `limit` (through it when `inclusive`) to the writer, with a
    // closing stamp at `close` (kNever: none).
    void hand_over(sim::Cycles limit, bool inclusive, sim::Cycles close = sim::kNever);
    // The noted changes before `end` into the writer's batch, the rest kept for later.
    void take_due(sim::Cycles end, VcdWriter::Batch &batch);
    // The edges handed over into the writer's batch, the batch sent, and the lists begun anew.
    void send();

    Bench &bench_;
    std::shared_ptr<VcdTrace *> self_;
    bool active_ = false;
    std::vector<Var> vars_;
    std::vector<int> pin_var_;  // var index by pin number, -1 when not traced
    std::vector<int> waveform_of_;  // waveform pin index by pin number, -1 when none
    std::vector<WaveformPin> waveforms_;
    bool values_;
    std::uint32_t vc_var_ = 0, frequency_var_ = 0, range_var_ = 0;
    std::uint32_t vc_ = 0;
    std::size_t runs_seen_ = 0, iterations_seen_ = 0;
    // The other changes as they are noted (the pins without a waveform and the values), not
    // always in time order (a console line is dated by the end of its last stop bit);
    // `in_order_` says whether they are.
    std::vector<Change> changes_;
    bool in_order_ = true;
    std::vector<std::string> texts_;
    std::unique_ptr<VcdWriter> writer_;
};

} // namespace fgsim
