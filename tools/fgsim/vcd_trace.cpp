#include "vcd_trace.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fgsim {

namespace {

using sim::Pin;

constexpr std::uint64_t kNanosecondsPerCycle = 1'000'000'000ull / sim::kSysclkHz;
// How far ahead the edges of a waveform are laid out: past the next tick, whatever the order
// in which the tick and the changes at the same moment come.
constexpr sim::Cycles kLookAhead = 2 * Bench::kTick;
// What is written goes on to the file in pieces of about this size.
constexpr std::size_t kBufferSize = 1 << 20;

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

// "0000" to "9999", four characters each: half of a time stamp's eight low digits in one copy.
constexpr auto kQuads = [] {
    std::array<char, 4 * 10000> quads{};
    for (int i = 0; i < 10000; ++i) {
        quads[4 * i] = static_cast<char>('0' + i / 1000);
        quads[4 * i + 1] = static_cast<char>('0' + i / 100 % 10);
        quads[4 * i + 2] = static_cast<char>('0' + i / 10 % 10);
        quads[4 * i + 3] = static_cast<char>('0' + i % 10);
    }
    return quads;
}();

} // namespace

VcdTrace::VcdTrace(Bench &bench, std::ostream &out, bool fast_signals, bool values)
    : bench_(bench), out_(out), self_(std::make_shared<VcdTrace *>(this)), pin_var_(32, -1),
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
            waveforms_.push_back(WaveformPin{p.pin, var, {}, 0, 0});
        }
    }
    if (values_) {
        vc_var_ = add_var("vc", "integer", 32);
        frequency_var_ = add_var("measured_hz", "real", 64);
        range_var_ = add_var("range", "integer", 32);
    }
    moment_.resize(vars_.size());
    buffer_ = std::make_unique<char[]>(kBufferSize);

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

VcdTrace::~VcdTrace()
{
    *self_ = nullptr;
    flush();
}

std::uint32_t VcdTrace::add_var(const std::string &name, const char *type, int width)
{
    const std::string id(1, static_cast<char>('!' + vars_.size()));
    Var v;
    v.name = name;
    v.id = id;
    v.type = type;
    v.width = width;
    vars_.push_back(std::move(v));
    return static_cast<std::uint32_t>(vars_.size() - 1);
}

void VcdTrace::start()
{
    put("$version\n   fgsim, the frequency generator controller on a virtual chip\n$end\n"
        "$timescale 1ns $end\n"
        "$scope module instrument $end\n");
    for (const Var &v : vars_) {
        put("$var " + std::string(v.type) + ' ' + std::to_string(v.width) + ' ' + v.id + ' ' +
            v.name + " $end\n");
    }
    put("$upscope $end\n$enddefinitions $end\n");

    sim::Chip &chip = bench_.instrument.chip;
    const sim::Cycles now = chip.now();
    put('#' + std::to_string(now * kNanosecondsPerCycle) + "\n$dumpvars\n");
    for (const TracedPin &p : kPins) {
        const int var = pin_var_[static_cast<int>(p.pin)];
        if (var >= 0) {
            vars_[var].level = chip.ports.level(p.pin) ? 1 : 0;
        }
    }
    if (values_) {
        vc_ = chip.oc1.rs();
        vars_[vc_var_].text = binary(vc_);
        vars_[frequency_var_].text = "r0";
        vars_[range_var_].text = range_value();
    }
    for (Var &v : vars_) {
        if (std::string(v.type) == "wire") {
            put(static_cast<char>('0' + v.level) + v.id + '\n');
        } else {
            put(v.text + ' ' + v.id + '\n');
        }
        v.written = true;
    }
    put("$end\n");
    written_time_ = now;
    time_written_ = true;
    active_ = true;
    for (WaveformPin &w : waveforms_) {
        w.horizon = now;
        lay_out(w, now, now + kLookAhead);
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
        const int w = waveform_of_[static_cast<int>(pin)];
        if (w >= 0) {
            // The waveform is new from now on: what was laid out from the old one is void.
            WaveformPin &wave = waveforms_[w];
            while (wave.edges.size() > wave.head && wave.edges.back().time >= now) {
                wave.edges.pop_back();
            }
        }
        in_order_ = in_order_ && (changes_.empty() || changes_.back().time <= now);
        changes_.push_back(
            Change{now, static_cast<std::uint32_t>(var), kLevel, static_cast<std::uint8_t>(level ? 1 : 0)});
        if (w >= 0) {
            lay_out(waveforms_[w], now, waveforms_[w].horizon);
        }
    }
    if (std::find(std::begin(kRangePins), std::end(kRangePins), pin) != std::end(kRangePins)) {
        record_range();
    }
    sample_vc();
}

void VcdTrace::note_text(sim::Cycles time, std::uint32_t var, std::string text)
{
    in_order_ = in_order_ && (changes_.empty() || changes_.back().time <= time);
    texts_.push_back(std::move(text));
    changes_.push_back(Change{time, var, static_cast<std::uint32_t>(texts_.size() - 1), 0});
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
    write_changes(now, false);
}

void VcdTrace::finish()
{
    bench_.read_console();
    sample_vc();
    const sim::Cycles now = bench_.now();
    write_changes(now, true);
    if (!time_written_ || written_time_ < now) {
        put('#' + std::to_string(now * kNanosecondsPerCycle) + '\n');
    }
    flush();
    out_.flush();
    active_ = false;
}

void VcdTrace::flush()
{
    out_.write(buffer_.get(), static_cast<std::streamsize>(used_));
    used_ = 0;
}

char *VcdTrace::room(std::size_t n)
{
    if (used_ + n > kBufferSize) {
        flush();
    }
    return buffer_.get() + used_;
}

void VcdTrace::put(const std::string &text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min(text.size() - at, kBufferSize / 2);
        std::copy_n(text.data() + at, n, room(n));
        used_ += n;
        at += n;
    }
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

void VcdTrace::write_changes(sim::Cycles limit, bool inclusive)
{
    auto due = [&](sim::Cycles t) { return inclusive ? t <= limit : t < limit; };
    // The changes that are due, in the order they were noted, and those that wait.
    std::vector<Change> batch;
    if (in_order_) {
        std::size_t n = 0;
        while (n < changes_.size() && due(changes_[n].time)) {
            ++n;
        }
        batch.assign(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(n));
        changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
        auto rest = std::stable_partition(changes_.begin(), changes_.end(),
                                          [&](const Change &c) { return due(c.time); });
        batch.assign(changes_.begin(), rest);
        changes_.erase(changes_.begin(), rest);
        in_order_ = std::is_sorted(changes_.begin(), changes_.end(),
                                   [](const Change &a, const Change &b) { return a.time < b.time; });
    }
    // A change seen only after later times were written goes out at the last time written.
    const sim::Cycles floor = time_written_ ? written_time_ : 0;
    for (Change &c : batch) {
        c.time = std::max(c.time, floor);
    }
    const auto by_time = [](const Change &a, const Change &b) { return a.time < b.time; };
    if (!std::is_sorted(batch.begin(), batch.end(), by_time)) {
        std::stable_sort(batch.begin(), batch.end(), by_time);
    }

    // Merged in time order with the waveforms' edges that are due; at the same time the noted
    // changes come first, then the waveforms in the order of the variables. Source 0 is the
    // noted changes, source i + 1 waveform i; each source's next time is kept at hand.
    constexpr std::size_t kMostSources = 8;
    const std::size_t sources = waveforms_.size() + 1;
    std::size_t next_change = 0;
    std::size_t ends[kMostSources];
    sim::Cycles next_time[kMostSources];
    next_time[0] = batch.empty() ? sim::kNever : batch[0].time;
    for (std::size_t i = 0; i < waveforms_.size(); ++i) {
        const WaveformPin &w = waveforms_[i];
        std::size_t e = w.head;
        while (e < w.edges.size() && due(w.edges[e].time)) {
            ++e;
        }
        ends[i] = e;
        next_time[i + 1] = w.head < e ? std::max(w.edges[w.head].time, floor) : sim::kNever;
    }
    bool in_moment = false;
    sim::Cycles moment = 0;
    for (;;) {
        std::size_t source = 0;
        for (std::size_t i = 1; i < sources; ++i) {
            if (next_time[i] < next_time[source]) {
                source = i;
            }
        }
        const sim::Cycles best = next_time[source];
        if (best == sim::kNever) {
            break;
        }
        if (in_moment && best != moment) {
            write_moment(moment);
        }
        in_moment = true;
        moment = best;
        Change c;
        if (source == 0) {
            c = batch[next_change++];
            next_time[0] = next_change < batch.size() ? batch[next_change].time : sim::kNever;
        } else {
            WaveformPin &w = waveforms_[source - 1];
            c = Change{best, w.var, kLevel, w.edges[w.head].level};
            ++w.head;
            next_time[source] =
                w.head < ends[source - 1] ? std::max(w.edges[w.head].time, floor) : sim::kNever;
        }
        moment_[c.var] = c;
        moment_vars_ |= 1u << c.var;
    }
    if (in_moment) {
        write_moment(moment);
    }
    for (WaveformPin &w : waveforms_) {
        if (w.head > 4096 && w.head * 2 > w.edges.size()) {
            w.edges.erase(w.edges.begin(), w.edges.begin() + static_cast<std::ptrdiff_t>(w.head));
            w.head = 0;
        }
    }
    if (changes_.empty()) {
        texts_.clear();
    }
}

// Several changes of one value at one moment: the last one is what the moment shows, and a
// value that ends where it was written before is not written again.
void VcdTrace::write_moment(sim::Cycles time)
{
    bool stamped = false;
    while (moment_vars_ != 0) {
        const int var = std::countr_zero(moment_vars_);
        moment_vars_ &= moment_vars_ - 1;
        const Change &c = moment_[static_cast<std::size_t>(var)];
        Var &v = vars_[static_cast<std::size_t>(var)];
        const bool same = c.text == kLevel ? v.written && v.level == c.level
                                           : v.written && v.text == texts_[c.text];
        if (same) {
            continue;
        }
        if (!stamped && (!time_written_ || time != written_time_)) {
            stamp(time);
        }
        stamped = true;
        v.written = true;
        if (c.text == kLevel) {
            v.level = c.level;
            char *at = room(3);
            at[0] = static_cast<char>('0' + c.level);
            at[1] = v.id[0];
            at[2] = '\n';
            used_ += 3;
        } else {
            v.text = texts_[c.text];
            put(v.text + ' ' + v.id + '\n');
        }
    }
}

// A time stamp is written as its part above 10^8 ns, kept as text while it lasts, and the eight
// digits below, by fours.
void VcdTrace::stamp(sim::Cycles time)
{
    constexpr std::uint64_t kLow = 100'000'000;
    const std::uint64_t ns = time * kNanosecondsPerCycle;
    if (ns < stamp_high_ || ns - stamp_high_ >= kLow || stamp_high_size_ == 0) {
        stamp_high_ = ns / kLow * kLow;
        const std::string text =
            "#" + (stamp_high_ != 0 ? std::to_string(stamp_high_ / kLow) : "");
        stamp_high_size_ = std::min(text.size(), stamp_high_text_.size());
        std::copy_n(text.data(), stamp_high_size_, stamp_high_text_.data());
    }
    const auto low = static_cast<std::uint32_t>(ns - stamp_high_);
    char digits[8];
    std::memcpy(digits, &kQuads[4 * (low / 10000)], 4);
    std::memcpy(digits + 4, &kQuads[4 * (low % 10000)], 4);
    int first = 0;
    if (stamp_high_ == 0) {  // no leading zeros
        while (first < 7 && digits[first] == '0') {
            ++first;
        }
    }
    const std::size_t high = stamp_high_size_;
    const auto count = static_cast<std::size_t>(8 - first);
    // Whole copies of fixed size, each overwriting what the one before put past its part.
    char *at = room(sizeof stamp_high_text_ + sizeof digits + 1);
    std::memcpy(at, stamp_high_text_.data(), sizeof stamp_high_text_);
    if (first == 0) {
        std::memcpy(at + high, digits, sizeof digits);
    } else {
        std::memmove(at + high, digits + first, count);
    }
    at[high + count] = '\n';
    used_ += high + count + 1;
    written_time_ = time;
    time_written_ = true;
}

} // namespace fgsim
