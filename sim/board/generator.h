// The analog frequency generator on the board, as the firmware sees it.
//
// Inputs: the four range-select lines RB0, RB1, RB14 and RB15 (active low; exactly one low
// selects its range) and the PWM on RB7, whose duty is the control value vc = duty x 8000. The
// duty reaches the oscillator through a first-order filter (a time constant). Output: a
// logic-level square wave on RB13, one rising edge per period.
//
// The frequency follows each range's curve (generator_params.h) at the filtered control value.
// It is held constant in segments: a new segment starts when the filtered value has moved (an
// update every tenth of the time constant until it has settled), when the range or the
// parameters change, and at the drift time. Within a segment the k-th rising edge lies at
//     ideal(k) = ideal(first) + (k - first) x period      (fixed point, 2^-32 cycle)
// displaced by a jitter j(k) drawn from a counter-based random function of (seed, k), so the
// jitter never accumulates and a seed repeats a run exactly. The jitter stays well below half a
// period, so edges keep their order and only the edges next to a time need looking at: edge
// counts and next edges cost the same at 100 kHz as at 10 Hz. At a segment change the phase
// carries on, and a pulse in progress ends at its own falling edge.
//
// The select inputs are pulled up inside the generator, so a line that the chip does not drive
// reads high. No line low is the normal state for a moment while the firmware changes range;
// it is recorded as a fault only if it lasts longer than kUnselectedGrace. Two or more lines
// low are recorded at once. Either way there is no output meanwhile.
//
// Not modelled: the analog waveform (the output is an ideal logic signal), start-up transients
// of the oscillator after a range change (it starts with a whole low period), any ripple of the
// PWM on the control voltage. A period longer than 2^46 cycles (about 20 days, longer than any
// run; only a drift close to -1 gets there) is taken as 2^46 cycles, and times that parameters
// set (the drift moment, the filter's updates) saturate far beyond any run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "chip.h"
#include "generator_params.h"
#include "line_signal.h"

namespace sim {

class Generator : public Signal {
public:
    // How long no range line may be low before that is a fault.
    static constexpr Cycles kUnselectedGrace = ms(1);

    // Connects to the chip's pins; lives no longer than the chip.
    explicit Generator(Chip &chip, const GeneratorParams &params = generator_preset("nominal"));
    ~Generator() override;
    Generator(const Generator &) = delete;
    Generator &operator=(const Generator &) = delete;

    // New parameters from now on; the phase of the output carries on.
    void set_params(const GeneratorParams &params);
    // Applies a JSON object of parameters (see apply_generator_json); throws
    // GeneratorParamsError naming `origin` and the field, and then changes nothing.
    void apply_json(const nlohmann::json &object, const std::string &origin);
    const GeneratorParams &params() const { return params_; }

    // What the generator does now.
    int selected_range() const { return range_; }      // -1 when no single line is low
    double control_vc() const;                          // the filtered control value, counts
    double frequency_hz() const { return segment_.running ? segment_.frequency : 0.0; }

    // The output on RB13.
    int level(Cycles t) const override;
    Cycles next_edge(Cycles t, bool rising) const override;
    std::uint64_t rising_edges(Cycles t) const override;
    double mean_level() const override;
    // Whole periods at a time (a rise, its fall, the next rise from its own draw), with the
    // count of rising edges carried along rather than found again at each edge; edge by edge
    // where a period is not whole before `to`.
    void append_edges(Cycles from, Cycles to, std::vector<WaveformEdge> &out) const override;

private:
    using Fixed = __int128;  // a time in cycles, scaled by 2^32
    static constexpr int kFractionBits = 32;

    struct Segment {
        Cycles start = 0;
        bool running = false;
        double frequency = 0;
        double duty = 0;
        double jitter_fraction = 0;
        std::uint64_t first = 0;  // rising edges before the segment; index of its first edge
        Fixed first_ideal = 0;    // ideal time of edge `first`
        Fixed period = 0;
        Fixed jitter = 0;         // largest displacement of an edge
        std::uint64_t seed = 0;
        Cycles high = 0;          // high time of a pulse, cycles
        Cycles carried_fall = 0;  // a pulse running at `start` falls here (0: none)
    };

    void power_on();
    void attach_output();
    void read_lines();
    void read_control();
    void update();
    void advance_control(Cycles now);
    bool wants_restart(bool running, double frequency) const;
    void start_segment(bool running, double frequency);
    void shape(Segment &s) const;
    void schedule_events();
    Cycles drift_time() const;
    double drift_factor(Cycles now) const;

    Cycles edge_time(const Segment &s, std::uint64_t k) const;
    Cycles edge_at(const Segment &s, std::uint64_t k, Fixed ideal) const;
    std::uint64_t edges_through(const Segment &s, Cycles t) const;

    // Where the last append_edges ended, for the next one, which most often starts there (a
    // trace lays a tick out after the one before): the walk's state at `at` in that segment.
    struct WalkState {
        bool valid = false;
        Cycles at = 0;
        Segment segment;  // the segment it was in, compared with the one now
        std::uint64_t n = 0;
        Fixed ideal = 0;
        Cycles rise = 0, last_rise = 0;
        int level = 0;
    };
    bool same_segment(const Segment &a, const Segment &b) const;

    Chip &chip_;
    GeneratorParams params_;
    mutable WalkState walked_;
    std::shared_ptr<Generator *> self_;  // listeners given to the chip reach us through this
    std::array<LevelSignal, 4> pull_ups_{LevelSignal(1), LevelSignal(1), LevelSignal(1),
                                         LevelSignal(1)};
    Event settle_event_;
    Event drift_event_;
    Event unselected_event_;

    unsigned lines_low_ = 0;  // bit i: range line i reads low
    int range_ = -1;
    double target_vc_ = 0;   // the duty on RB7 now, in counts
    double control_ = 0;     // the filtered control value at control_time_, in counts
    Cycles control_time_ = 0;
    Segment segment_;
};

} // namespace sim
