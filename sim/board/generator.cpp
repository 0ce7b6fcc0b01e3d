#include "generator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace sim {

namespace {

constexpr std::array<Pin, 4> kRangeLines{Pin::RB0, Pin::RB1, Pin::RB14, Pin::RB15};
constexpr unsigned kNoLinesRead = ~0u;
// The filtered control value counts as settled this close to the duty, in counts.
constexpr double kSettledCounts = 1e-3;
constexpr double kUpdatesPerTimeConstant = 10;
// The duty is read to a 1/1024 of a count, so a whole count stays exactly a whole count.
constexpr double kControlSteps = 1024;
constexpr Cycles kShortestPeriod = 8;
constexpr double kCyclesPerMs = static_cast<double>(ms(1));
constexpr double kFixedOne = 4294967296.0;
// No period is longer than this (about 20 days, longer than any run): the output of a
// generator drifted to almost nothing still fits the fixed-point arithmetic.
constexpr double kLongestPeriodCycles = 70368744177664.0;  // 2^46
// Times from parameters (a drift moment, a tenth of the filter's time constant) saturate far
// beyond any run instead of passing what a cycle count holds.
constexpr double kFarAhead = 4611686018427387904.0;  // 2^62 cycles

Cycles cycles_from(double cycles)
{
    return cycles >= kFarAhead ? static_cast<Cycles>(kFarAhead)
                               : static_cast<Cycles>(std::llround(cycles));
}

// The k-th output of a splitmix64 stream started from `seed`: any edge's jitter comes straight
// from its number, whatever happened before it.
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;  // the stream's step

std::uint64_t mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t splitmix64(std::uint64_t seed, std::uint64_t k)
{
    return mix64(seed + (k + 1) * kGolden);
}

// a * b / c for times scaled by 2^32, also where a * b would pass 128 bits (periods of hours).
__int128 scaled(__int128 a, __int128 b, __int128 c)
{
    if (a == 0 || b <= std::numeric_limits<__int128>::max() / a) {
        return a * b / c;
    }
    return static_cast<__int128>(static_cast<long double>(a) * static_cast<long double>(b) /
                                 static_cast<long double>(c));
}

// An edge's displacement within a span of 2 x jitter + 1 from a 64-bit random number: the
// remainder while the span fits 64 bits; past that (periods of days) the random number's
// fraction of the span, since a remainder would never reach past 2^64.
__int128 jitter_offset(std::uint64_t random, unsigned __int128 span)
{
    const unsigned __int128 high = span >> 64;
    if (high == 0) {  // the same remainder in 64 bits, without a call for 128
        return static_cast<__int128>(random % static_cast<std::uint64_t>(span));
    }
    const unsigned __int128 low = span & UINT64_MAX;
    return static_cast<__int128>(random * high + ((random * low) >> 64));
}

} // namespace

Generator::Generator(Chip &chip, const GeneratorParams &params)
    : chip_(chip), params_(params), self_(std::make_shared<Generator *>(this)),
      settle_event_(chip.clock, "generator settle", [this] { update(); }, Reach::Models),
      drift_event_(chip.clock, "generator drift", [this] { update(); }, Reach::Models),
      unselected_event_(chip.clock, "generator unselected", [this] {
          chip_.diagnostics.record(chip_.now(), "generator",
                                   "no range line is low: no output");
      }, Reach::Models)
{
    check_generator_params(params, "generator parameters");
    const std::shared_ptr<Generator *> self = self_;
    for (std::size_t i = 0; i < kRangeLines.size(); ++i) {
        chip.ports.set_external(kRangeLines[i], &pull_ups_[i]);
        chip.ports.on_change(kRangeLines[i], [self](int, int) {
            if (*self != nullptr) {
                (*self)->read_lines();
            }
        });
    }
    chip.ports.on_change(Pin::RB7, [self](int, int) {
        if (*self != nullptr) {
            (*self)->read_control();
        }
    });
    chip.on_power_on([self] {
        if (*self != nullptr) {
            (*self)->power_on();
        }
    });
    power_on();
}

Generator::~Generator()
{
    *self_ = nullptr;
    chip_.ports.set_external(Pin::RB13, nullptr);
    for (Pin p : kRangeLines) {
        chip_.ports.set_external(p, nullptr);
    }
}

// The board starts with the chip: filter discharged, output stopped, edges counted afresh.
void Generator::power_on()
{
    settle_event_.cancel();
    drift_event_.cancel();
    unselected_event_.cancel();
    // Letting go of the pin banks the edges so far in the pin's own count.
    chip_.ports.set_external(Pin::RB13, nullptr);
    segment_ = Segment{};
    segment_.start = chip_.now();
    control_ = 0;
    control_time_ = chip_.now();
    target_vc_ = 0;
    lines_low_ = kNoLinesRead;
    range_ = -1;
    chip_.ports.set_external(Pin::RB13, this);
    read_lines();
    read_control();
    update();
}

void Generator::set_params(const GeneratorParams &params)
{
    check_generator_params(params, "generator parameters");
    advance_control(chip_.now());
    params_ = params;
    update();
}

void Generator::apply_json(const nlohmann::json &object, const std::string &origin)
{
    GeneratorParams p = params_;
    apply_generator_json(p, object, origin);
    set_params(p);
}

void Generator::read_lines()
{
    unsigned low = 0;
    for (std::size_t i = 0; i < kRangeLines.size(); ++i) {
        if (chip_.ports.level(kRangeLines[i]) == 0) {
            low |= 1u << i;
        }
    }
    if (low == lines_low_) {
        return;
    }
    lines_low_ = low;
    if (low == 0) {
        unselected_event_.schedule_at(chip_.now() + kUnselectedGrace);
    } else {
        unselected_event_.cancel();
    }
    if (std::popcount(low) > 1) {
        std::string text = "range lines";
        for (std::size_t i = 0; i < kRangeLines.size(); ++i) {
            if ((low >> i) & 1u) {
                text += std::string(" ") + pin_name(kRangeLines[i]);
            }
        }
        chip_.diagnostics.record(chip_.now(), "generator", text + " are low together: no output");
    }
    range_ = std::popcount(low) == 1 ? std::countr_zero(low) : -1;
    update();
}

void Generator::read_control()
{
    const double duty = chip_.ports.signal(Pin::RB7).mean_level();
    const double vc = std::round(duty * kPwmCounts * kControlSteps) / kControlSteps;
    if (vc == target_vc_) {
        return;
    }
    advance_control(chip_.now());
    target_vc_ = vc;
    update();
}

double Generator::control_vc() const
{
    const double tau = params_.time_constant_ms * kCyclesPerMs;
    if (tau <= 0) {
        return target_vc_;
    }
    const double elapsed = static_cast<double>(chip_.now() - control_time_);
    return target_vc_ + (control_ - target_vc_) * std::exp(-elapsed / tau);
}

void Generator::advance_control(Cycles now)
{
    control_ = control_vc();
    control_time_ = now;
    if (std::abs(control_ - target_vc_) < kSettledCounts) {
        control_ = target_vc_;
    }
}

Cycles Generator::drift_time() const
{
    return cycles_from(params_.drift.at_ms * kCyclesPerMs);
}

double Generator::drift_factor(Cycles now) const
{
    const Drift &d = params_.drift;
    return d.enabled && now >= drift_time() ? 1.0 + d.change : 1.0;
}

void Generator::update()
{
    const Cycles now = chip_.now();
    advance_control(now);
    const bool oscillating = !params_.dead && range_ >= 0;
    const double frequency =
        oscillating ? curve_hz(params_, range_, control_) * drift_factor(now) : 0.0;
    const bool running = frequency > 0;
    if (wants_restart(running, frequency)) {
        start_segment(running, frequency);
    }
    schedule_events();
}

bool Generator::wants_restart(bool running, double frequency) const
{
    const Segment &s = segment_;
    if (running != s.running) {
        return true;
    }
    return running && (frequency != s.frequency || params_.duty != s.duty ||
                       params_.jitter != s.jitter_fraction || params_.seed != s.seed);
}

void Generator::schedule_events()
{
    const Cycles now = chip_.now();
    const double tau = params_.time_constant_ms * kCyclesPerMs;
    if (tau > 0 && control_ != target_vc_) {
        if (!settle_event_.pending()) {
            const Cycles step = cycles_from(tau / kUpdatesPerTimeConstant);
            settle_event_.schedule_at(now + std::max<Cycles>(step, 1));
        }
    } else {
        settle_event_.cancel();
    }
    if (params_.drift.enabled && drift_time() > now) {
        drift_event_.schedule_at(drift_time());
    } else {
        drift_event_.cancel();
    }
}

// Period, high time and jitter of a running segment, from its frequency and the parameters.
void Generator::shape(Segment &s) const
{
    const Fixed shortest = static_cast<Fixed>(kShortestPeriod) << kFractionBits;
    const double period =
        std::round(std::min(static_cast<double>(kSysclkHz) / s.frequency, kLongestPeriodCycles) *
                   kFixedOne);
    s.period = std::max(static_cast<Fixed>(period), shortest);
    const auto whole = static_cast<Cycles>(s.period >> kFractionBits);
    const double high = std::round(s.duty * static_cast<double>(s.period) / kFixedOne);
    s.high = std::clamp<Cycles>(static_cast<Cycles>(high), 1, whole - 1);
    // Room for the jitter: a pulse must end before the next one begins.
    const Fixed room = (static_cast<Fixed>(whole - s.high - 1) << kFractionBits) / 2;
    const double jitter = std::round(s.jitter_fraction * static_cast<double>(s.period));
    s.jitter = std::min(static_cast<Fixed>(jitter), room);
}

// A new segment from now on. The edges so far stay where they were; the next edge comes after
// the part of the old period still to run, scaled to the new period, so the phase carries on.
void Generator::start_segment(bool running, double frequency)
{
    const Cycles now = chip_.now();
    const Segment &old = segment_;
    const int before = level(now);
    const std::uint64_t done = edges_through(old, now);
    const Cycles fall = before ? next_edge(now, false) : 0;

    Segment s;
    s.start = now;
    s.running = running;
    s.frequency = frequency;
    s.duty = params_.duty;
    s.jitter_fraction = params_.jitter;
    s.seed = params_.seed;
    s.first = done;
    if (running) {
        shape(s);
        const Fixed now_fixed = static_cast<Fixed>(now) << kFractionBits;
        if (old.running) {
            const Fixed ideal = old.first_ideal + static_cast<Fixed>(done - old.first) * old.period;
            const Fixed remaining = ideal > now_fixed ? ideal - now_fixed : 0;
            s.first_ideal = now_fixed + scaled(remaining, s.period, old.period);
        } else {
            s.first_ideal = now_fixed + s.period;  // a stopped oscillator starts with a low period
        }
    }
    if (fall != 0) {
        s.carried_fall = running ? std::min(fall, edge_time(s, s.first) - 1) : fall;
    }
    segment_ = s;
    changed(before, level(now));
}

// The k-th rising edge from its ideal time.
inline Cycles Generator::edge_at(const Segment &s, std::uint64_t k, Fixed ideal) const
{
    Fixed t = ideal;
    if (s.jitter > 0) {
        t += jitter_offset(splitmix64(s.seed, k), static_cast<unsigned __int128>(2 * s.jitter + 1)) -
             s.jitter;
    }
    Cycles c = t < 0 ? 0 : static_cast<Cycles>(t >> kFractionBits);
    if (k == s.first && c <= s.start) {
        c = s.start + 1;  // the segment's edges all lie after its start
    }
    return c;
}

Cycles Generator::edge_time(const Segment &s, std::uint64_t k) const
{
    return edge_at(s, k, s.first_ideal + static_cast<Fixed>(k - s.first) * s.period);
}

// Rising edges up to and including t. The ideal edges give the count but for the two edges
// next to t, which the jitter may have moved across it.
std::uint64_t Generator::edges_through(const Segment &s, Cycles t) const
{
    if (!s.running || t <= s.start) {
        return s.first;
    }
    const Fixed limit = (static_cast<Fixed>(t) + 1) << kFractionBits;
    std::uint64_t n = s.first;
    if (s.first_ideal < limit) {
        const Fixed since = limit - 1 - s.first_ideal;
        // The same quotient in 64 bits while both fit (a segment's first 2^32 cycles).
        n += (since >> 64 == 0 && s.period >> 64 == 0
                  ? static_cast<std::uint64_t>(since) / static_cast<std::uint64_t>(s.period)
                  : static_cast<std::uint64_t>(since / s.period)) +
             1;
    }
    if (n > s.first && edge_time(s, n - 1) > t) {
        --n;
    } else if (edge_time(s, n) <= t) {
        ++n;
    }
    return n;
}

std::uint64_t Generator::rising_edges(Cycles t) const { return edges_through(segment_, t); }

int Generator::level(Cycles t) const
{
    const Segment &s = segment_;
    const std::uint64_t n = edges_through(s, t);
    if (n == s.first) {
        return t < s.carried_fall ? 1 : 0;
    }
    return t < edge_time(s, n - 1) + s.high ? 1 : 0;
}

Cycles Generator::next_edge(Cycles t, bool rising) const
{
    const Segment &s = segment_;
    if (!s.running) {
        return !rising && s.carried_fall > t ? s.carried_fall : kNever;
    }
    const std::uint64_t n = edges_through(s, t);
    if (rising) {
        return edge_time(s, n);
    }
    if (n > s.first) {
        const Cycles fall = edge_time(s, n - 1) + s.high;
        if (fall > t) {
            return fall;
        }
    } else if (s.carried_fall > t) {
        return s.carried_fall;
    }
    return edge_time(s, n) + s.high;
}

// The same steps as next_edge from each edge found, with n, the rising edges up to the last
// one, kept: a rise is the next edge of the count, and after a fall the count takes the edges
// up to it (a pulse that ends where the next begins is followed by the one after).
void Generator::append_edges(Cycles from, Cycles to, std::vector<WaveformEdge> &out) const
{
    const Segment &s = segment_;
    if (!s.running) {
        Signal::append_edges(from, to, out);
        return;
    }
    Cycles t = from;
    std::uint64_t n;
    Fixed ideal;
    Cycles rise, last_rise;
    int l;
    if (walked_.valid && walked_.at == from && same_segment(walked_.segment, s)) {
        // Where the last walk ended: the same count, times and level as worked out below.
        n = walked_.n;
        ideal = walked_.ideal;
        rise = walked_.rise;
        last_rise = walked_.last_rise;
        l = walked_.level;
    } else {
        n = edges_through(s, from);
        // The next rising edge, the n-th, from its ideal time, which goes on by a period an edge.
        ideal = s.first_ideal + static_cast<Fixed>(n - s.first) * s.period;
        rise = edge_at(s, n, ideal);
        last_rise = n > s.first ? edge_time(s, n - 1) : 0;  // the one before it
        l = n > s.first ? (from < last_rise + s.high ? 1 : 0) : (from < s.carried_fall ? 1 : 0);
    }
    // Whole periods in bulk while the line is low before a rise: the rise, its fall, and the
    // next rise from its random draw alone (the same draws in the same order as edge_at's).
    // The jitter leaves room for the fall before the next rise, which is checked all the same:
    // where it does not hold, or the period is not whole before `to`, the walk below goes on.
    // The ideal times go on in 64 bits from the cycle of the first one, while the periods up
    // to `to` fit there (a tick's, but for periods of days).
    const bool plain_span = s.jitter == 0 || (static_cast<unsigned __int128>(2 * s.jitter + 1) >> 64) == 0;
    const auto span = static_cast<std::uint64_t>(2 * s.jitter + 1);
    const auto whole = static_cast<Cycles>(s.period >> kFractionBits);
    for (;;) {
        if (l == 0 && plain_span && rise <= to && ideal >= 0 && (s.period >> 61) == 0 &&
            static_cast<std::uint64_t>(s.period) < (std::uint64_t{1} << 61) / ((to - rise) / whole + 3)) {
            const auto base = static_cast<std::int64_t>(ideal >> kFractionBits);
            auto at = static_cast<std::int64_t>(ideal & 0xFFFFFFFF);  // rise n's, from `base`
            const auto period = static_cast<std::int64_t>(s.period);
            const auto jitter = static_cast<std::int64_t>(s.jitter);
            std::uint64_t draw = s.seed + (n + 2) * kGolden;  // rise n + 1's
            for (;;) {
                const Cycles fall = rise + s.high;
                std::int64_t next = at + period;
                if (jitter > 0) {
                    next += static_cast<std::int64_t>(mix64(draw) % span) - jitter;
                }
                const std::int64_t cycle = base + (next >> kFractionBits);
                const Cycles after = cycle < 0 ? 0 : static_cast<Cycles>(cycle);
                if (fall > to || after <= fall) {
                    break;
                }
                out.push_back(WaveformEdge{rise, 1});
                out.push_back(WaveformEdge{fall, 0});
                at += period;
                draw += kGolden;
                last_rise = rise;
                ++n;
                rise = after;
                t = fall;
                if (rise > to) {
                    break;
                }
            }
            ideal = (static_cast<Fixed>(base) << kFractionBits) + at;
        }
        Cycles edge;
        if (l == 0) {
            edge = rise;
        } else if (n > s.first && last_rise + s.high > t) {
            edge = last_rise + s.high;
        } else if (n == s.first && s.carried_fall > t) {
            edge = s.carried_fall;
        } else {
            edge = rise + s.high;
        }
        if (edge > to) {
            // Every edge up to `to` is out: the state is the walk's from `to` on.
            walked_ = WalkState{true, to, s, n, ideal, rise, last_rise, l};
            return;
        }
        l ^= 1;
        out.push_back(WaveformEdge{edge, static_cast<std::uint8_t>(l)});
        t = edge;
        while (rise <= t) {
            last_rise = rise;
            ideal += s.period;
            rise = edge_at(s, ++n, ideal);
        }
    }
}

bool Generator::same_segment(const Segment &a, const Segment &b) const
{
    return a.start == b.start && a.running == b.running && a.first == b.first &&
           a.first_ideal == b.first_ideal && a.period == b.period && a.jitter == b.jitter &&
           a.seed == b.seed && a.high == b.high && a.carried_fall == b.carried_fall;
}

double Generator::mean_level() const
{
    const Segment &s = segment_;
    if (!s.running) {
        return 0.0;
    }
    return static_cast<double>(s.high) * kFixedOne / static_cast<double>(s.period);
}

} // namespace sim
