#include "vcd_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fgsim {

namespace {

using sim::Pin;

constexpr std::uint64_t kNanosecondsPerCycle = 1'000'000'000ull / sim::kSysclkHz;
// How far ahead the edges of a waveform are laid out: past the next tick, whatever the order
// in which the tick and the changes at the same moment come.
constexpr sim::Cycles kLookAhead = 2 * Bench::kTick;

struct TracedPin {
    Pin pin;
    const char *name;
    bool fast;
};
constexpr TracedPin kPins[] = {
    {Pin::RA0, "RA0_U1TX", false},      {Pin::RB2, "RB2_U1RX", false},
    {Pin::RB0, "RB0_RANGE0", false},    {Pin::RB1, "RB1_RANGE1", false},
    {Pin::RB14, "RB14_RANGE2", false},  {Pin::RB15, "RB15_RANGE3", false},
    {Pin::RB3, "RB3_ENCODER_A", false}, {Pin::RB4, "RB4_ENCODER_B", false},
    {Pin::RB5, "RB5_SWITCH", false},    {Pin::RB7, "RB7_PWM", true},
    {Pin::RB8, "RB8_SCL1", false},      {Pin::RB9, "RB9_SDA1", false},
    {Pin::RB13, "RB13_GENERATOR", true}, {Pin::RA4, "RA4", false},
};
constexpr Pin kRangePins[4] = {Pin::RB0, Pin::RB1, Pin::RB14, Pin::RB15};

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
    : bench_(bench), out_(out), self_(std::make_shared<VcdTrace *>(this)), pin_var_(32, -1),
      values_(values)
{
    for (const TracedPin &p : kPins) {
        if (p.fast && !fast_signals) {
            continue;
        }
        const std::size_t var = add_var(p.name, "wire", 1);
        pin_var_[static_cast<int>(p.pin)] = static_cast<int>(var);
        if (p.fast) {
            fast_.push_back(FastPin{p.pin, var, {}, 0});
        }
    }
    if (values_) {
        vc_var_ = add_var("vc", "integer", 32);
        frequency_var_ = add_var("measured_hz", "real", 64);
        range_var_ = add_var("range", "integer", 32);
    }

    // Listeners stay with the chip and the bench, which may outlive the trace.
    std::shared_ptr<VcdTrace *> self = self_;
    bench.instrument.chip.ports.add_observer([self](Pin p, int level) {
        if (*self != nullptr) {
            (*self)->pin_changed(p, level);
        }
    });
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

VcdTrace::~VcdTrace() { *self_ = nullptr; }

std::size_t VcdTrace::add_var(const std::string &name, const char *type, int width)
{
    const std::string id(1, static_cast<char>('!' + vars_.size()));
    vars_.push_back(Var{name, id, type, width, ""});
    return vars_.size() - 1;
}

void VcdTrace::start()
{
    out_ << "$version\n   fgsim, the frequency generator controller on a virtual chip\n$end\n"
         << "$timescale 1ns $end\n"
         << "$scope module instrument $end\n";
    for (const Var &v : vars_) {
        out_ << "$var " << v.type << ' ' << v.width << ' ' << v.id << ' ' << v.name << " $end\n";
    }
    out_ << "$upscope $end\n$enddefinitions $end\n";

    sim::Chip &chip = bench_.instrument.chip;
    const sim::Cycles now = chip.now();
    out_ << "#" << now * kNanosecondsPerCycle << "\n$dumpvars\n";
    std::vector<std::string> initial(vars_.size());
    for (const TracedPin &p : kPins) {
        const int var = pin_var_[static_cast<int>(p.pin)];
        if (var >= 0) {
            initial[var] = chip.ports.level(p.pin) ? "1" : "0";
        }
    }
    if (values_) {
        vc_ = chip.oc1.rs();
        initial[vc_var_] = binary(vc_);
        initial[frequency_var_] = "r0";
        initial[range_var_] = range_value();
    }
    for (std::size_t i = 0; i < vars_.size(); ++i) {
        out_ << format(vars_[i], initial[i]) << '\n';
        vars_[i].written = initial[i];
    }
    out_ << "$end\n";
    written_time_ = now;
    time_written_ = true;
    active_ = true;
    for (FastPin &f : fast_) {
        f.horizon = now;
        lay_out(f, now, now + kLookAhead);
    }
}

void VcdTrace::pin_changed(Pin pin, int level)
{
    if (!active_) {
        return;
    }
    const sim::Cycles now = bench_.now();
    const int var = pin_var_[static_cast<int>(pin)];
    if (var >= 0) {
        FastPin *fast = nullptr;
        for (FastPin &f : fast_) {
            if (f.pin == pin) {
                fast = &f;
            }
        }
        if (fast != nullptr) {
            // The waveform is new from now on: what was laid out from the old one is void.
            while (!fast->edges.empty() && fast->edges.back().time >= now) {
                fast->edges.pop_back();
            }
        }
        changes_.push_back(Change{now, static_cast<std::size_t>(var), level ? "1" : "0"});
        if (fast != nullptr) {
            lay_out(*fast, now, fast->horizon);
        }
    }
    if (std::find(std::begin(kRangePins), std::end(kRangePins), pin) != std::end(kRangePins)) {
        record_range();
    }
    sample_vc();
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
        changes_.push_back(Change{line.time, frequency_var_,
                                  measured_value(run, run.iterations.back().value)});
    }
}

void VcdTrace::tick()
{
    sample_vc();
    const sim::Cycles now = bench_.now();
    for (FastPin &f : fast_) {
        lay_out(f, f.horizon, now + kLookAhead);
    }
    write_changes(now, false);
}

void VcdTrace::finish()
{
    bench_.read_console();
    sample_vc();
    const sim::Cycles now = bench_.now();
    write_changes(now, true);
    if (!time_written_ || written_time_ < now) {
        out_ << "#" << now * kNanosecondsPerCycle << '\n';
    }
    out_.flush();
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
        changes_.push_back(Change{bench_.now(), vc_var_, binary(vc)});
    }
}

void VcdTrace::record_range()
{
    if (values_) {
        changes_.push_back(Change{bench_.now(), range_var_, range_value()});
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

void VcdTrace::lay_out(FastPin &fast, sim::Cycles from, sim::Cycles to)
{
    const sim::Ports &ports = bench_.instrument.chip.ports;
    sim::Cycles t = from;
    for (;;) {
        const sim::Cycles rise = ports.next_edge(fast.pin, t, true);
        const sim::Cycles fall = ports.next_edge(fast.pin, t, false);
        const sim::Cycles edge = std::min(rise, fall);
        if (edge == sim::kNever || edge > to) {
            break;
        }
        fast.edges.push_back(Change{edge, fast.var, edge == rise ? "1" : "0"});
        t = edge;
    }
    fast.horizon = std::max(fast.horizon, to);
}

void VcdTrace::write_changes(sim::Cycles limit, bool inclusive)
{
    auto due = [&](sim::Cycles t) { return inclusive ? t <= limit : t < limit; };
    // Changes are noted as they are seen, which is not always in time order (a console line is
    // dated by the end of its last stop bit): take every one that is due, wherever it stands.
    std::vector<Change> batch;
    auto rest = std::stable_partition(changes_.begin(), changes_.end(),
                                      [&](const Change &c) { return due(c.time); });
    batch.assign(std::make_move_iterator(changes_.begin()), std::make_move_iterator(rest));
    changes_.erase(changes_.begin(), rest);
    for (FastPin &f : fast_) {
        while (!f.edges.empty() && due(f.edges.front().time)) {
            batch.push_back(std::move(f.edges.front()));
            f.edges.pop_front();
        }
    }
    // A change seen only after later times were written goes out at the last time written.
    for (Change &c : batch) {
        if (time_written_ && c.time < written_time_) {
            c.time = written_time_;
        }
    }
    std::stable_sort(batch.begin(), batch.end(),
                     [](const Change &a, const Change &b) { return a.time < b.time; });

    // Several changes of one value at one moment: the last one is what the moment shows.
    std::vector<const std::string *> at_moment(vars_.size(), nullptr);
    std::vector<std::size_t> touched;
    for (std::size_t i = 0; i < batch.size();) {
        const sim::Cycles t = batch[i].time;
        touched.clear();
        for (; i < batch.size() && batch[i].time == t; ++i) {
            if (at_moment[batch[i].var] == nullptr) {
                touched.push_back(batch[i].var);
            }
            at_moment[batch[i].var] = &batch[i].value;
        }
        std::sort(touched.begin(), touched.end());
        bool stamped = false;
        for (std::size_t var : touched) {
            const std::string &value = *at_moment[var];
            at_moment[var] = nullptr;
            if (value == vars_[var].written) {
                continue;
            }
            if (!stamped && (!time_written_ || t != written_time_)) {
                out_ << '#' << t * kNanosecondsPerCycle << '\n';
                written_time_ = t;
                time_written_ = true;
            }
            stamped = true;
            out_ << format(vars_[var], value) << '\n';
            vars_[var].written = value;
        }
    }
}

std::string VcdTrace::format(const Var &var, const std::string &value) const
{
    if (var.width == 1 && std::string(var.type) == "wire") {
        return value + var.id;
    }
    return value + " " + var.id;
}

} // namespace fgsim
