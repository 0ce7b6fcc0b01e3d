#include "vcd_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fgsim {

namespace {

using sim::Pin;

constexpr std::uint64_t kNanosecondsPerCycle = 1'000'000'000ull / sim::kSysclkHz;
// How far ahead the edges of a waveform are laid out: through the next tick (which comes a
// tick later exactly), so that a change up to it, also one at its moment before the tick
// itself, finds the old waveform's edges before it laid out. Every edge laid out past a
// change is laid out again, so further would cost more.
constexpr sim::Cycles kLookAhead = Bench::kTick;

struct TracedPin {
    Pin pin;
    const char *name;
    bool fast;      // left out by --vcd-no-fast
    bool waveform;  // its edges are laid out from the pin's signal
};
constexpr TracedPin kPins[] = {
    {Pin::RA0, "RA0_U1TX", false, false},      {Pin::RB2, "RB2_U1RX", false, false},
    {Pin::RB0, "RB0_RANGE0", false, false},    {Pin::RB1, "RB1_RANGE1", false, false},
    {Pin::RB14, "RB14_RANGE2", false, false},  {Pin::RB15, "RB15_RANGE3", false, false},
    {Pin::RB3, "RB3_ENCODER_A", false, false}, {Pin::RB4, "RB4_ENCODER_B", false, false},
    {Pin::RB5, "RB5_SWITCH", false, false},    {Pin::RB7, "RB7_PWM", true, true},
    {Pin::RB8, "RB8_SCL1", false, true},       {Pin::RB9, "RB9_SDA1", false, true},
    {Pin::RB13, "RB13_GENERATOR", true, true}, {Pin::RA4, "RA4", false, false},
};
constexpr Pin kRangePins[4] = {Pin::RB0, Pin::RB1, Pin::RB14, Pin::RB15};
constexpr std::uint32_t kRangePinSet = [] {
    std::uint32_t set = 0;
    for (Pin p : kRangePins) {
        set |= 1u << static_cast<int>(p);
    }
    return set;
}();

std::string binary(std::uint64_t v)
{
    std::string bits;
    do {
        bits.insert(bits.begin(), static_cast<char>('0' + (v & 1)));
        v >>= 1;
    } while (v != 0);
    return "b" + bits;
}

// A logged measurement as a real, written as the firmware logged it.
std::string measured_value(const TuningRun &run, int value)
{
    char text[32];
    if (run.tenths) {
        std::snprintf(text, sizeof text, "r%s%d.%d", value < 0 ? "-" : "", std::abs(value) / 10,
                      std::abs(value) % 10);
    } else {
        std::snprintf(text, sizeof text, "r%d", value);
    }
    return text;
}

} // namespace

VcdTrace::VcdTrace(Bench &bench, std::ostream &out, bool fast_signals, bool values)
    : bench_(bench), self_(std::make_shared<VcdTrace *>(this)), pin_var_(32, -1),
      waveform_of_(32, -1), values_(values)
{
    for (const TracedPin &p : kPins) {
        if (p.fast && !fast_signals) {
            continue;
        }
        const std::uint32_t var = add_var(p.name, "wire", 1);
        pin_var_[static_cast<int>(p.pin)] = static_cast<int>(var);
        if (p.waveform) {
            waveform_of_[static_cast<int>(p.pin)] = static_cast<int>(waveforms_.size());
            waveforms_.push_back(WaveformPin{p.pin, var, {}, 0, 0, 0xFFFFFFFF});
        }
    }
    if (values_) {
        vc_var_ = add_var("vc", "integer", 32);
        frequency_var_ = add_var("measured_hz", "real", 64);
        range_var_ = add_var("range", "integer", 32);
    }
    std::vector<VcdWriter::Var> ids;
    for (const Var &v : vars_) {
        ids.push_back(VcdWriter::Var{v.id, v.wire});
    }
    std::vector<std::uint32_t> waveform_vars;
    for (const WaveformPin &w : waveforms_) {
        waveform_vars.push_back(w.var);
    }
    writer_ = std::make_unique<VcdWriter>(out, std::move(ids), std::move(waveform_vars));

    // Listeners stay with the chip and the bench, which may outlive the trace; the pins'
    // observer is taken off when the trace goes.
    std::shared_ptr<VcdTrace *> self = self_;
    bench.instrument.chip.ports.add_observer(*this);
    bench.on_line([self](const ConsoleLine &line) {
        if (*self != nullptr) {
            (*self)->line_ended(line);
        }
    });
    bench.on_tick([self] {
        if (*self != nullptr) {
            (*self)->tick();
        }
    });
}

VcdTrace::~VcdTrace()
{
    bench_.instrument.chip.ports.remove_observer(*this);
    *self_ = nullptr;
    if (!writer_->filling().parts.empty()) {
        send();
    }
    writer_.reset();  // what was handed over written
}

std::uint32_t VcdTrace::add_var(const std::string &name, const char *type, int width)
{
    Var v;
    v.name = name;
    v.id = static_cast<char>('!' + vars_.size());
    v.type = type;
    v.width = width;
    v.wire = std::string(type) == "wire";
    vars_.push_back(std::move(v));
    return static_cast<std::uint32_t>(vars_.size() - 1);
}

void VcdTrace::start()
{
    std::string header = "$version\n   fgsim, the frequency generator controller on a virtual chip\n$end\n"
                         "$timescale 1ns $end\n"
                         "$scope module instrument $end\n";
    for (const Var &v : vars_) {
        header += "$var " + std::string(v.type) + ' ' + std::to_string(v.width) + ' ' + v.id + ' ' +
                  v.name + " $end\n";
    }
    header += "$upscope $end\n$enddefinitions $end\n";

    sim::Chip &chip = bench_.instrument.chip;
    const sim::Cycles now = chip.now();
    header += '#' + std::to_string(now * kNanosecondsPerCycle) + "\n$dumpvars\n";
    std::vector<std::uint32_t> levels(vars_.size());
    std::vector<std::string> texts(vars_.size());
    for (const TracedPin &p : kPins) {
        const int var = pin_var_[static_cast<int>(p.pin)];
        if (var >= 0) {
            levels[var] = chip.ports.level(p.pin) ? 1 : 0;
        }
    }
    if (values_) {
        vc_ = chip.oc1.rs();
        texts[vc_var_] = binary(vc_);
        texts[frequency_var_] = "r0";
        texts[range_var_] = range_value();
    }
    for (std::size_t var = 0; var < vars_.size(); ++var) {
        const Var &v = vars_[var];
        if (v.wire) {
            header += static_cast<char>('0' + levels[var]) + std::string(1, v.id) + '\n';
        } else {
            header += texts[var] + ' ' + v.id + '\n';
        }
    }
    header += "$end\n";
    writer_->put(header);
    active_ = true;
    for (WaveformPin &w : waveforms_) {
        w.handed_level = levels[w.var];
        w.horizon = now;
        lay_out(w, now, now + kLookAhead);
    }
    writer_->begin(std::move(levels), std::move(texts), now);
}

void VcdTrace::pin_changed(Pin pin, int level)
{
    if (active_) {
        trace_pin(pin, level, bench_.now());
    }
}

// A bus's lines told at once: each as pin_changed would take it, one after the other.
void VcdTrace::pins_changed(Pin a, int level_a, Pin b, int level_b)
{
    if (!active_) {
        return;
    }
    const sim::Cycles now = bench_.now();
    const int wave_a = waveform_of_[static_cast<int>(a)], wave_b = waveform_of_[static_cast<int>(b)];
    if (wave_a >= 0 && wave_b >= 0) {
        // A bus's lines, both waveforms: as trace_pin takes them, with what it looks at for
        // any pin looked at once (neither selects a range, and OC1RS cannot change between).
        retrace(waveforms_[static_cast<std::size_t>(wave_a)], level_a, now);
        retrace(waveforms_[static_cast<std::size_t>(wave_b)], level_b, now);
        if (values_ && bench_.instrument.chip.oc1.rs() != vc_) {
            sample_vc();
        }
        return;
    }
    trace_pin(a, level_a, now);
    trace_pin(b, level_b, now);
}

// The waveform is new from now on: what was laid out from the old one is void.
void VcdTrace::retrace(WaveformPin &wave, int level, sim::Cycles now)
{
    const auto l = static_cast<std::uint8_t>(level ? 1 : 0);
    while (wave.edges.size() > wave.head && wave.edges.back().time >= now) {
        wave.edges.pop_back();
    }
    // The level reported counts only where it is not the level before it: a moment writes
    // each value's last change at it, and only when it differs.
    const std::uint32_t before = wave.edges.size() > wave.head ? wave.edges.back().level
                                                               : wave.handed_level;
    if (l != before) {
        wave.edges.push_back(Edge{now, l});
    }
    // Laid out from the last tick up to past the next: up to now at least, whatever the
    // ticks, so that the list stays in time order.
    wave.horizon = std::max(wave.horizon, now);
    lay_out(wave, now, wave.horizon);
}

void VcdTrace::trace_pin(Pin pin, int level, sim::Cycles now)
{
    const int var = pin_var_[static_cast<int>(pin)];
    if (var >= 0) {
        const auto l = static_cast<std::uint8_t>(level ? 1 : 0);
        const int w = waveform_of_[static_cast<int>(pin)];
        if (w >= 0) {
            retrace(waveforms_[static_cast<std::size_t>(w)], level, now);
        } else {
            note(now, static_cast<std::uint32_t>(var), l);
        }
    }
    if ((kRangePinSet >> static_cast<int>(pin)) & 1u) {
        record_range();
    }
    if (values_ && bench_.instrument.chip.oc1.rs() != vc_) {
        sample_vc();
    }
}

void VcdTrace::note(sim::Cycles time, std::uint32_t var, std::uint32_t value)
{
    in_order_ = in_order_ && (changes_.empty() || changes_.back().time <= time);
    changes_.push_back(Change{time, var, value});
}

void VcdTrace::note_text(sim::Cycles time, std::uint32_t var, std::string text)
{
    texts_.push_back(std::move(text));
    note(time, var, static_cast<std::uint32_t>(texts_.size() - 1));
}

void VcdTrace::line_ended(const ConsoleLine &line)
{
    if (!active_ || !values_) {
        return;
    }
    const auto &runs = bench_.log().runs();
    if (runs.empty()) {
        return;
    }
    if (runs.size() != runs_seen_) {
        runs_seen_ = runs.size();
        iterations_seen_ = 0;
    }
    const TuningRun &run = runs.back();
    if (run.iterations.size() > iterations_seen_) {
        iterations_seen_ = run.iterations.size();
        note_text(line.time, frequency_var_, measured_value(run, run.iterations.back().value));
    }
}

void VcdTrace::tick()
{
    sample_vc();
    const sim::Cycles now = bench_.now();
    for (WaveformPin &w : waveforms_) {
        lay_out(w, w.horizon, now + kLookAhead);
    }
    hand_over(now, false);
}

void VcdTrace::finish()
{
    bench_.read_console();
    sample_vc();
    const sim::Cycles now = bench_.now();
    hand_over(now, true, now);
    send();
    writer_->sync();
    active_ = false;
}

void VcdTrace::sample_vc()
{
    if (!values_) {
        return;
    }
    const std::uint32_t vc = bench_.instrument.chip.oc1.rs();
    if (vc != vc_) {
        vc_ = vc;
        note_text(bench_.now(), vc_var_, binary(vc));
    }
}

void VcdTrace::record_range()
{
    if (values_) {
        note_text(bench_.now(), range_var_, range_value());
    }
}

std::string VcdTrace::range_value() const
{
    int selected = -1, low = 0;
    for (int r = 0; r < 4; ++r) {
        if (bench_.instrument.chip.ports.level(kRangePins[r]) == 0) {
            selected = r;
            ++low;
        }
    }
    return low == 1 ? binary(static_cast<std::uint64_t>(selected)) : "bx";
}

// The waveform's edges after `from` up to `to`, from the signal (in bulk where it knows them).
void VcdTrace::lay_out(WaveformPin &w, sim::Cycles from, sim::Cycles to)
{
    bench_.instrument.chip.ports.signal(w.pin).append_edges(from, to, w.edges);
    w.horizon = std::max(w.horizon, to);
}

// The noted changes before `end` into the batch, in the order noted, the rest kept for later;
// a value's text goes with its change.
void VcdTrace::take_due(sim::Cycles end, VcdWriter::Batch &batch)
{
    const auto take = [&](Change c) {
        if (!vars_[c.var].wire) {
            batch.texts.push_back(std::move(texts_[c.value]));
            c.value = static_cast<std::uint32_t>(batch.texts.size() - 1);
        }
        batch.changes.push_back(c);
    };
    std::size_t n = 0;
    if (in_order_) {
        while (n < changes_.size() && changes_[n].time < end) {
            take(changes_[n++]);
        }
        changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
        auto rest = std::stable_partition(changes_.begin(), changes_.end(),
                                          [&](const Change &c) { return c.time < end; });
        n = static_cast<std::size_t>(rest - changes_.begin());
        std::for_each(changes_.begin(), rest, take);
        changes_.erase(changes_.begin(), rest);
        in_order_ = std::is_sorted(changes_.begin(), changes_.end(),
                                   [](const Change &a, const Change &b) { return a.time < b.time; });
    }
    batch.parts.back().changes = static_cast<std::uint32_t>(n);
    batch.items += n;
}

void VcdTrace::hand_over(sim::Cycles limit, bool inclusive, sim::Cycles close)
{
    const sim::Cycles end = inclusive ? limit + 1 : limit;  // changes before it are due
    VcdWriter::Batch &batch = writer_->filling();
    batch.parts.emplace_back();
    batch.parts.back().close = close;
    if (!changes_.empty()) {
        take_due(end, batch);
    }
    for (std::size_t i = 0; i < waveforms_.size(); ++i) {
        WaveformPin &w = waveforms_[i];
        const auto first = w.edges.begin() + static_cast<std::ptrdiff_t>(w.head);
        const auto e = std::partition_point(first, w.edges.end(),
                                            [&](const Edge &x) { return x.time < end; });
        const auto n = static_cast<std::size_t>(e - first);
        if (n != 0) {
            w.handed_level = e[-1].level;
            w.head += n;
            batch.parts.back().edges[i] = static_cast<std::uint32_t>(n);
            batch.items += n;
        }
    }
    if (changes_.empty()) {
        texts_.clear();
    }
    if (writer_->full()) {
        send();
    }
}

// The lists' edges before their heads are the batch's: the lists themselves go with it, and
// what is laid out past the heads is copied to a list of the batch's before (a tick's edges).
void VcdTrace::send()
{
    VcdWriter::Batch &batch = writer_->filling();
    for (std::size_t i = 0; i < waveforms_.size(); ++i) {
        WaveformPin &w = waveforms_[i];
        std::vector<Edge> &handed = batch.edges[i];
        handed.reserve(VcdWriter::kFullBatch + 1024);  // once for each list: none grows after
        handed.assign(w.edges.begin() + static_cast<std::ptrdiff_t>(w.head), w.edges.end());
        std::swap(handed, w.edges);
        handed.resize(w.head);
        w.head = 0;
    }
    writer_->send();
}

} // namespace fgsim
