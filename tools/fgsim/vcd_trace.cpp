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
// How far ahead the edges of a waveform are laid out: through the next tick (which comes a
// tick later exactly), so that a change up to it, also one at its moment before the tick
// itself, finds the old waveform's edges before it laid out. Every edge laid out past a
// change is laid out again, so further would cost more.
constexpr sim::Cycles kLookAhead = Bench::kTick;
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
    moment_value_.resize(vars_.size());
    written_level_.assign(vars_.size(), kUnwritten);
    for (const Var &v : vars_) {
        for (std::uint32_t level = 0; level < 2; ++level) {
            // After the four digits that come before it in one copy.
            wire_tail_.push_back((std::uint64_t{'\n'} | std::uint64_t{'0' + level} << 8 |
                                  std::uint64_t{static_cast<unsigned char>(v.id)} << 16 |
                                  std::uint64_t{'\n'} << 24)
                                 << 32);
        }
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);  // not cleared: written before read
    new_stamp_high(0);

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
    flush();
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
            written_level_[var] = chip.ports.level(p.pin) ? 1 : 0;
        }
    }
    if (values_) {
        vc_ = chip.oc1.rs();
        vars_[vc_var_].text = binary(vc_);
        vars_[frequency_var_].text = "r0";
        vars_[range_var_].text = range_value();
    }
    for (std::size_t var = 0; var < vars_.size(); ++var) {
        const Var &v = vars_[var];
        if (v.wire) {
            put(static_cast<char>('0' + written_level_[var]) + std::string(1, v.id) + '\n');
        } else {
            put(v.text + ' ' + v.id + '\n');
        }
    }
    put("$end\n");
    written_time_ = now;
    active_ = true;
    for (WaveformPin &w : waveforms_) {
        w.horizon = now;
        lay_out(w, now, now + kLookAhead);
    }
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
                                                               : written_level_[wave.var];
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
    write_changes(now, false);
}

void VcdTrace::finish()
{
    bench_.read_console();
    sample_vc();
    const sim::Cycles now = bench_.now();
    write_changes(now, true);
    if (written_time_ == sim::kNever || written_time_ < now) {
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

inline char *VcdTrace::room(std::size_t n)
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

// The part of the time stamps from `ns` on above 10^8 ns, as text: "#" and its digits.
void VcdTrace::new_stamp_high(std::uint64_t ns)
{
    constexpr std::uint64_t kLow = 100'000'000;
    stamp_high_ = ns / kLow * kLow;
    const std::string text = "#" + (stamp_high_ != 0 ? std::to_string(stamp_high_ / kLow) : "");
    stamp_high_size_ = std::min(text.size(), stamp_high_text_.size());
    std::copy_n(text.data(), stamp_high_size_, stamp_high_text_.data());
}

// A time stamp at `at`, where there is room for kMostStampBytes: its part above 10^8 ns,
// kept as text while it lasts, and the eight digits below, by fours. Returns its end.
char *VcdTrace::stamp(char *at, sim::Cycles time)
{
    constexpr std::uint64_t kLow = 100'000'000;
    const std::uint64_t ns = time * kNanosecondsPerCycle;
    if (ns - stamp_high_ >= kLow) {  // also when ns is below it
        new_stamp_high(ns);
    }
    const auto low = static_cast<std::uint32_t>(ns - stamp_high_);
    // Whole copies of fixed size, each overwriting what the one before put past its part.
    std::memcpy(at, stamp_high_text_.data(), sizeof stamp_high_text_);
    at += stamp_high_size_;
    char digits[8];
    std::memcpy(digits, &kQuads[4 * (low / 10000)], 4);
    std::memcpy(digits + 4, &kQuads[4 * (low % 10000)], 4);
    int first = 0;
    if (stamp_high_ == 0) {  // no leading zeros
        while (first < 7 && digits[first] == '0') {
            ++first;
        }
    }
    const auto count = static_cast<std::size_t>(8 - first);
    std::memcpy(at, digits + first, count);
    at += count;
    *at++ = '\n';
    return at;
}

// The noted changes before `end` into batch_, in time order, the rest kept for later.
void VcdTrace::take_due(sim::Cycles end)
{
    batch_.clear();
    if (in_order_) {
        std::size_t n = 0;
        while (n < changes_.size() && changes_[n].time < end) {
            ++n;
        }
        batch_.assign(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(n));
        changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
        auto rest = std::stable_partition(changes_.begin(), changes_.end(),
                                          [&](const Change &c) { return c.time < end; });
        batch_.assign(changes_.begin(), rest);
        changes_.erase(changes_.begin(), rest);
        in_order_ = std::is_sorted(changes_.begin(), changes_.end(),
                                   [](const Change &a, const Change &b) { return a.time < b.time; });
    }
}

// Each variable's changes are in time order in one place: the waveform pins' in their lists,
// the others' among the noted ones. So the sources are merged by time alone; which of two
// sources goes first at the same time makes no difference, since a moment is written by
// variable, each with the last change it had.
void VcdTrace::write_changes(sim::Cycles limit, bool inclusive)
{
    const sim::Cycles end = inclusive ? limit + 1 : limit;  // changes before it are due
    if (!changes_.empty()) {
        take_due(end);
    } else {
        batch_.clear();
    }
    // A change seen only after later times were written goes out at the last time written.
    const sim::Cycles floor = written_time_ == sim::kNever ? 0 : written_time_;
    for (Change &c : batch_) {
        c.time = std::max(c.time, floor);
    }
    const auto by_time = [](const Change &a, const Change &b) { return a.time < b.time; };
    if (!std::is_sorted(batch_.begin(), batch_.end(), by_time)) {
        std::stable_sort(batch_.begin(), batch_.end(), by_time);
    }

    // The sources with changes due: the noted changes (`kNoted`) and the waveforms, each with
    // its next time at hand; a source leaves the list when it has no more.
    constexpr std::size_t kMostSources = 8;
    constexpr std::uint32_t kNoted = 0xFFFFFFFF;
    std::size_t sources = 0;
    Run run[kMostSources];
    const Change *next_change = batch_.data();
    const Change *const last_change = batch_.data() + batch_.size();
    if (!batch_.empty()) {
        run[sources++] = Run{nullptr, nullptr, kNoted, batch_[0].time};
    }
    // Each list's due edges are followed by one at kNever for the time being (in place of the
    // edge after them, kept here), so that a run always finds its next time.
    struct Ending {
        std::vector<Edge> *edges;
        std::size_t at;
        Edge kept;
        bool added;  // the list ended there: nothing kept
    };
    Ending ending[kMostSources];
    std::size_t endings = 0;
    for (WaveformPin &w : waveforms_) {
        Edge *const first = w.edges.data() + w.head;
        Edge *const e = std::partition_point(first, w.edges.data() + w.edges.size(),
                                             [&](const Edge &x) { return x.time < end; });
        // The list is in strict time order; changes raised to the floor share its time, and
        // of those only the last one counts.
        Edge *from = first;
        if (first < e && first->time < floor) {
            Edge *f = first;
            for (; f < e && f->time <= floor; ++f) {
                f->time = floor;
            }
            from = f - 1;
        }
        // Each edge of a list changes the level of the one before; only the first may repeat
        // what was written last, and is left out then, so that a run need not look.
        if (from < e && from->level == written_level_[w.var]) {
            ++from;
        }
        const auto from_at = static_cast<std::size_t>(from - w.edges.data());
        const auto end_at = static_cast<std::size_t>(e - w.edges.data());
        w.head = end_at;
        if (from_at < end_at) {
            const Edge kNone{sim::kNever, 0};
            const bool added = end_at == w.edges.size();
            ending[endings++] = Ending{&w.edges, end_at, added ? kNone : w.edges[end_at], added};
            if (added) {
                w.edges.push_back(kNone);
            } else {
                w.edges[end_at] = kNone;
            }
            Edge *const data = w.edges.data();
            run[sources++] = Run{data + from_at, data + end_at, w.var, data[from_at].time};
        }
    }
    const auto leave = [&](std::size_t i) { run[i] = run[--sources]; };

    Pen pen = pick_up();
    sim::Cycles moment = sim::kNever;
    while (sources != 0) {
        // The earliest source, and the earliest time of the others.
        std::size_t source = 0;
        sim::Cycles best = run[0].time, other = sim::kNever;
        for (std::size_t i = 1; i < sources; ++i) {
            const sim::Cycles t = run[i].time;
            if (t < best) {
                other = best;
                best = t;
                source = i;
            } else if (t < other) {
                other = t;
            }
        }
        if (moment_vars_ != 0 && best != moment) {
            put_down(pen);
            write_moment(moment);
            pen = pick_up();
        }
        Run &r = run[source];
        if (r.var == kNoted || best == other || moment_vars_ != 0) {
            // A moment that more than one source may share: each change goes into it.
            moment = best;
            bool more;
            if (r.var == kNoted) {
                const Change &c = *next_change++;
                moment_value_[c.var] = c.value;
                moment_vars_ |= 1u << c.var;
                more = next_change < last_change;
                r.time = more ? next_change->time : sim::kNever;
            } else {
                const Edge *e = r.next++;
                moment_value_[r.var] = e->level;
                moment_vars_ |= 1u << r.var;
                more = r.next < r.last;
                r.time = more ? r.next->time : sim::kNever;
            }
            if (!more) {
                leave(source);
            }
            continue;
        }
        // The source with the next earliest time, and the earliest time of the rest.
        std::size_t second = sources;
        sim::Cycles third = sim::kNever;
        for (std::size_t i = 0; i < sources; ++i) {
            if (i == source) {
                continue;
            }
            if (second == sources && run[i].time == other) {
                second = i;
            } else {
                third = std::min(third, run[i].time);
            }
        }
        if (second < sources && run[second].var == kNoted) {
            second = sources;  // the noted changes go through the moment
            third = other;
        }
        // One waveform's changes, or two merged, before anything else's: each at a moment of
        // its own, up to a time that two share.
        const bool two = second < sources;
        pen = two ? write_run<true>(pen, r, &run[second], third) : write_run<false>(pen, r, nullptr, other);
        if (two) {
            const std::size_t later = std::max(source, second);
            const std::size_t earlier = std::min(source, second);
            const bool later_done = run[later].time == sim::kNever;
            const bool earlier_done = run[earlier].time == sim::kNever;
            if (later_done) {
                leave(later);
            }
            if (earlier_done) {
                leave(earlier);
            }
        } else if (r.time == sim::kNever) {
            leave(source);
        }
    }
    put_down(pen);
    if (moment_vars_ != 0) {
        write_moment(moment);
    }
    for (std::size_t i = 0; i < endings; ++i) {
        const Ending &x = ending[i];
        if (x.added) {
            x.edges->pop_back();
        } else {
            (*x.edges)[x.at] = x.kept;
        }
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

// Stamps below 10^8 ns leave their leading zeros out, which the quick way does not: their
// high part is taken as one no time is near, so that they all go the slow way.
constexpr std::uint64_t kNoHighPart = std::uint64_t{1} << 63;

VcdTrace::Pen VcdTrace::pick_up() const
{
    Pen pen;
    pen.at = buffer_.get() + used_;
    pen.stamped = written_time_;
    take_high_part(pen);
    return pen;
}

// The stamps' high part as the quick way writes it.
void VcdTrace::take_high_part(Pen &pen) const
{
    // A high part too long for a line's room with the eight digits after it goes the slow way
    // too (times of years).
    constexpr std::size_t kMostHighSize = sizeof pen.prefix - 4;
    pen.high = stamp_high_ != 0 && stamp_high_size_ <= kMostHighSize ? stamp_high_ : kNoHighPart;
    std::memcpy(pen.prefix, stamp_high_text_.data(), sizeof pen.prefix);
    pen.high_size = std::min(stamp_high_size_, kMostHighSize);
}

void VcdTrace::put_down(const Pen &pen)
{
    used_ = static_cast<std::size_t>(pen.at - buffer_.get());
    written_time_ = pen.stamped;
}

// A stamp that the quick way does not write: a new high part, or a time below 10^8 ns, whose
// leading zeros are left out.
VcdTrace::Pen VcdTrace::stamp_slowly(Pen pen, sim::Cycles time)
{
    pen.at = stamp(pen.at, time);
    take_high_part(pen);
    return pen;
}

VcdTrace::Pen VcdTrace::make_room(Pen pen)
{
    put_down(pen);
    flush();
    pen.at = buffer_.get();
    return pen;
}

// The edges of one waveform, or of two merged, each change at a moment of its own, before
// `stop`. Each edge changes its line's level (see write_changes), and only the first can come
// at the time stamped last (a run goes on from a moment, or from the time written last): so
// after the first, the loop writes a stamp and a line for every edge, with nothing to look up
// but the digits. Everything it works with is in locals (a byte written could be anything, as
// far as the compiler knows, so members would be read again after each); the pen comes and
// goes by value for the same reason. `kTwo`: a second list is merged in (`b`); without it the
// loop follows one list alone.
template <bool kTwo>
VcdTrace::Pen VcdTrace::write_run(Pen pen, Run &a, Run *b, sim::Cycles stop)
{
    constexpr std::uint64_t kLow = 100'000'000;
    // Each list ends in an edge at kNever (see write_changes), so the next time is always at
    // hand, and the two times are equal only where both lists have ended or the moment is
    // shared.
    const Edge *ea = a.next;
    const Edge *const a_from = ea;
    sim::Cycles ta = a.time;
    const Edge *eb = kTwo ? b->next : nullptr;
    const Edge *const b_from = eb;
    sim::Cycles tb = kTwo ? b->time : sim::kNever;
    const std::uint64_t *const tails_a = wire_tail_.data() + 2 * a.var;
    const std::uint64_t *const tails_b = wire_tail_.data() + 2 * (kTwo ? b->var : 0);
    // Room for every change of the run at once (a run is a tick's changes at most).
    const auto most =
        static_cast<std::size_t>((a.last - ea) + (kTwo ? b->last - eb : 0)) * kMostLineBytes;
    if (static_cast<std::size_t>(buffer_.get() + kBufferSize - pen.at) < most) {
        pen = make_room(pen);
    }
    // The next edge of the run and the end of its line's change, or nullptr at the run's end.
    const std::uint64_t *tails = tails_a;
    const auto take = [&]() -> const Edge * {
        if (!kTwo || ta < tb) {
            if (ta >= stop) {
                return nullptr;
            }
            tails = tails_a;
            const Edge *e = ea;
            ta = (++ea)->time;
            return e;
        }
        if (tb < ta && tb < stop) {
            tails = tails_b;
            const Edge *e = eb;
            tb = (++eb)->time;
            return e;
        }
        return nullptr;
    };
    char *at = pen.at;  // the pen's place in a local, given back around the slow way
    const Edge *e = take();
    if (e == nullptr) {
        return pen;
    }
    sim::Cycles t = e->time;
    if (t == pen.stamped) {
        // The tail without its first '\n': the level, the id, '\n'.
        const auto line = static_cast<std::uint32_t>(tails[e->level] >> 40);
        std::memcpy(at, &line, sizeof line);
        at += 3;
        e = take();
    }
    for (; e != nullptr; e = take()) {
        t = e->time;
        const std::uint64_t tail = tails[e->level];
        const std::uint64_t low = t * kNanosecondsPerCycle - pen.high;
        if (low < kLow) [[likely]] {
            // "#" and the high part, the upper and the lower four digits, then the line of the
            // change after its '\n': copies of fixed size, each overwriting what the one before
            // put past its part.
            const auto upper = static_cast<std::uint32_t>(low) / 10000;
            const auto l = static_cast<std::uint32_t>(low) - upper * 10000;
            std::memcpy(at, pen.prefix, sizeof pen.prefix);
            at += pen.high_size;
            std::memcpy(at, &kQuads[4 * upper], 4);
            std::uint32_t lower;
            std::memcpy(&lower, &kQuads[4 * l], 4);
            const std::uint64_t rest = lower | tail;
            std::memcpy(at + 4, &rest, 8);
            at += 12;
            continue;
        }
        pen.at = at;
        pen = stamp_slowly(pen, t);
        at = pen.at;
        const auto line = static_cast<std::uint32_t>(tail >> 40);
        std::memcpy(at, &line, sizeof line);
        at += 3;
    }
    pen.stamped = t;
    pen.at = at;
    // What the lines were left at, for the moments to come.
    if (ea != a_from) {
        written_level_[a.var] = ea[-1].level;
    }
    a.next = ea;
    a.time = ta;
    if constexpr (kTwo) {
        if (eb != b_from) {
            written_level_[b->var] = eb[-1].level;
        }
        b->next = eb;
        b->time = tb;
    }
    return pen;
}

// Several changes of one value at one moment: the last one is what the moment shows, and a
// value that ends where it was written before is not written again.
void VcdTrace::write_moment(sim::Cycles time)
{
    bool stamped = false;
    while (moment_vars_ != 0) {
        const auto var = static_cast<std::size_t>(std::countr_zero(moment_vars_));
        moment_vars_ &= moment_vars_ - 1;
        const std::uint32_t value = moment_value_[var];
        Var &v = vars_[var];
        const bool same = v.wire ? written_level_[var] == value : v.text == texts_[value];
        if (same) {
            continue;
        }
        if (!stamped && time != written_time_) {
            char *at = room(kMostStampBytes);
            used_ = static_cast<std::size_t>(stamp(at, time) - buffer_.get());
            written_time_ = time;
        }
        stamped = true;
        if (v.wire) {
            written_level_[var] = value;
            char *at = room(3);
            at[0] = static_cast<char>('0' + value);
            at[1] = v.id;
            at[2] = '\n';
            used_ += 3;
        } else {
            v.text = texts_[value];
            put(v.text + ' ' + v.id + '\n');
        }
    }
}

} // namespace fgsim
