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
// changes. At every tick everything before it is final and is written: the lists are merged by
// time alone (which list goes first at the same time does not matter, since a moment is
// written by variable, each with its last change at it); the changes of one or two lists before
// any other's are written straight into a buffer, which goes on to the file in big pieces.
//
// vc is OC1RS, read whenever a pin reports and at every tick: every write of OC1RS reports on
// RB7, so its changes carry their exact times. The measured frequency comes from the console's
// iteration lines, at the time each line ended; the range from the four range-select lines:
// the index of the one line that is low, x while none or several are.
//
// A trace for a logic analyser's reader declares the pins alone: such readers take single-bit
// wires only and stop at the first integer or real.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bench.h"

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
    // A value as the trace keeps it: a wire's level, or the text of an integer or a real (an
    // index into texts_).
    struct Change {
        sim::Cycles time;
        std::uint32_t var;
        std::uint32_t value;
    };
    struct Var {
        std::string name;
        char id = '!';
        const char *type = "wire";  // "wire", "integer" or "real"
        int width = 1;
        bool wire = true;
        std::string text;  // the text last written, for an integer or a real
    };
    // A pin whose waveform's edges are laid out ahead. The levels its pin reports go into the
    // same list, at their time: the list is this variable's whole course, in strict time order.
    using Edge = sim::WaveformEdge;
    struct WaveformPin {
        sim::Pin pin;
        std::uint32_t var;
        std::vector<Edge> edges;   // laid out ahead, in time order, from `head` on
        std::size_t head = 0;
        sim::Cycles horizon = 0;   // edges are laid out up to here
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
    // Writes the changes before `limit` (through it when `inclusive`).
    void write_changes(sim::Cycles limit, bool inclusive);
    // Where the changes go while they are written, and what writes their stamps: kept in
    // locals, since a byte written could be anything, as far as the compiler knows.
    struct Pen {
        char *at;
        sim::Cycles stamped;         // the time of the last stamp
        std::uint64_t high;          // the stamps' part above 10^8 ns, in ns
        // "#" and the digits of the high part, copied whole; its first high_size bytes count.
        std::uint64_t prefix[2];
        std::size_t high_size;
    };
    // A source of changes being merged: its next one and its end (a waveform's), its variable
    // and the time of its next change.
    struct Run {
        const Edge *next, *last;
        std::uint32_t var;
        sim::Cycles time;
    };
    Pen pick_up() const;
    void take_high_part(Pen &pen) const;
    void put_down(const Pen &pen);
    Pen stamp_slowly(Pen pen, sim::Cycles time);
    Pen make_room(Pen pen);
    template <bool kTwo>
    Pen write_run(Pen pen, Run &a, Run *b, sim::Cycles stop);
    void take_due(sim::Cycles end);
    void write_moment(sim::Cycles time);
    char *stamp(char *at, sim::Cycles time);
    void new_stamp_high(std::uint64_t ns);
    void flush();

    Bench &bench_;
    std::ostream &out_;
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
    std::vector<Change> batch_;  // the changes being written
    // What the moment being written shows: the last value of each variable changed at it (a
    // bit for each in moment_vars_), and what was last written of each (kUnwritten before).
    static constexpr std::uint32_t kUnwritten = 0xFFFFFFFF;
    std::vector<std::uint32_t> moment_value_;
    std::uint32_t moment_vars_ = 0;
    std::vector<std::uint32_t> written_level_;  // a wire's level last written
    // The end of a stamp and a wire's line of change, '\n', the level, its id and '\n', by
    // variable and level, in the upper half of eight bytes (without its first byte, the line
    // alone).
    std::vector<std::uint64_t> wire_tail_;
    sim::Cycles written_time_ = sim::kNever;  // the time of the last stamp
    // What is written, sent on to the file in big pieces.
    char *room(std::size_t n);  // where to put n more bytes
    void put(const std::string &text);
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    // The part of the time stamps above 10^8 ns, and "#" and its digits.
    std::uint64_t stamp_high_ = 0;
    std::array<char, 16> stamp_high_text_{};  // copied whole, its first stamp_high_size_ count
    std::size_t stamp_high_size_ = 0;
    // A stamp's most bytes as written: the high part's whole copy, then eight digits and '\n'.
    static constexpr std::size_t kMostStampBytes = 16 + 8 + 1;
    static constexpr std::size_t kMostLineBytes = kMostStampBytes + 4;  // with a wire's line
};

} // namespace fgsim
