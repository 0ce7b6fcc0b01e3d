/*
 * Works out a pulse-width waveform by arithmetic from the registers and the period grid of the
 * selected timer, with no event per edge. Level, edges and duty are computed on demand from the
 * present settings, whatever time is asked about. Apart from reset(), whatever changes the
 * registers or a timer's set-up ends in refresh(), which restarts the segment used for counting
 * rises, arms or cancels the reload and calls changed().
 */
#include "oc1.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint32_t kCon = 0xBF803000, kR = 0xBF803010;
constexpr std::uint32_t kConWritable = 0xA02F;  // ON, SIDL, OC32, OCTSEL, OCM
} // namespace

OutputCompare1::OutputCompare1(Scheduler &clock, TimerB &timer2, TimerB &timer3,
                               Diagnostics &diagnostics)
    : clock_(clock), timer2_(timer2), timer3_(timer3), diagnostics_(diagnostics),
      reload_event_(clock, "oc1 reload", [this] { reload(); }, Reach::Models)
{
    // Both timers are hooked because OCTSEL can select either later. The callbacks hold `this`, so
    // the object must stay at its address while the timers can call them.
    timer2.on_reconfigure([this] { refresh(); });
    timer3.on_reconfigure([this] { refresh(); });
    reset();
}

void OutputCompare1::reset()
{
    reload_event_.cancel();
    con_ = r_ = rs_ = 0;
    segment_start_ = 0;
    banked_rises_ = 0;
    segment_active_ = false;
}

bool OutputCompare1::pwm() const
{
    const std::uint32_t ocm = con_ & 7u;
    return ((con_ >> 15) & 1u) && (ocm == 6 || ocm == 7) && base().running();
}

Cycles OutputCompare1::high_cycles() const
{
    // An OC1R beyond the period is cut to the whole period: with PR = 99, 150 becomes 100 counts.
    // The edge methods take that, like zero, as a steady level without edges.
    const std::uint64_t counts = std::min<std::uint64_t>(r_, std::uint64_t(base().period()) + 1);
    return counts * base().prescale();
}

double OutputCompare1::duty() const
{
    if (!pwm()) {
        return 0.0;
    }
    return static_cast<double>(high_cycles()) / static_cast<double>(base().period_cycles());
}

int OutputCompare1::level(Cycles t) const
{
    if (!pwm()) {
        return 0;
    }
    return t - base().period_start(t) < high_cycles() ? 1 : 0;
}

Cycles OutputCompare1::next_edge(Cycles t, bool rising) const
{
    const Cycles high = high_cycles(), length = base().period_cycles();
    if (!pwm() || high == 0 || high >= length) {
        return kNever;
    }
    const Cycles start = base().period_start(t);
    const Cycles edge = rising ? start + length : start + high;
    // An edge exactly at `t` does not count: with a period from 1000, length 400 and high 100, the
    // fall after 1100 is 1500.
    return edge > t ? edge : edge + length;
}

void OutputCompare1::append_edges(Cycles from, Cycles to, std::vector<WaveformEdge> &out) const
{
    const Cycles high = high_cycles(), length = base().period_cycles();
    if (!pwm() || high == 0 || high >= length || !base().on_internal_clock()) {
        Signal::append_edges(from, to, out);  // no edges, or no grid of periods
        return;
    }
    // The walk's edges from the level at `from`: within the high part the fall comes first.
    const Cycles start = base().period_start(from);
    // With that same period, the span 1050 to 1450 gives a fall at 1100 and a rise at 1400; the
    // fall at 1500 lies outside and ends the walk.
    Cycles rise = start + length;
    if (from - start < high && start + high <= to) {
        out.push_back(WaveformEdge{start + high, 0});
    }
    for (; rise <= to; rise += length) {
        out.push_back(WaveformEdge{rise, 1});
        if (rise + high > to) {
            break;
        }
        out.push_back(WaveformEdge{rise + high, 0});
    }
}

std::uint64_t OutputCompare1::rising_edges(Cycles t) const
{
    const Cycles high = high_cycles(), length = base().period_cycles();
    if (!segment_active_ || high == 0 || high >= length || t < segment_start_) {
        return banked_rises_;
    }
    // Rising edges at the period starts after the segment began.
    return banked_rises_ + (t - segment_start_) / length;
}

void OutputCompare1::refresh()
{
    const Cycles now = clock_.now();
    const bool was_active = segment_active_;
    banked_rises_ = rising_edges(now);
    segment_active_ = pwm();
    segment_start_ = segment_active_ ? base().period_start(now) : now;
    // Switched on in the high part of a period: the output, held low until now, rises now.
    const bool rises_now = !was_active && segment_active_ && level(now) == 1;
    // The division in rising_edges() counts only period starts after segment_start_, so this late
    // rise has to be added by hand.
    if (rises_now) {
        ++banked_rises_;
    }
    // The reload is armed only while the two values differ, so a steady duty costs no events.
    if (segment_active_ && rs_ != r_) {
        reload_event_.schedule_at(base().period_start(now) + base().period_cycles());
    } else {
        reload_event_.cancel();
    }
    const int l = level(now);
    changed(rises_now ? 0 : l, l);
}

void OutputCompare1::reload()
{
    r_ = rs_;
    refresh();
}

std::uint32_t OutputCompare1::read(std::uint32_t address)
{
    if (address == kCon) {
        return con_;
    }
    return address == kR ? r_ : rs_;
}

void OutputCompare1::write(std::uint32_t address, std::uint32_t value)
{
    if (address == kCon) {
        con_ = value & kConWritable;
        const std::uint32_t ocm = con_ & 7u;
        if (((con_ >> 15) & 1u) && ocm != 0 && ocm != 6 && ocm != 7) {
            diagnostics_.record(clock_.now(), name(), "compare modes other than PWM are not modelled");
        }
        if ((con_ >> 5) & 1u) {
            diagnostics_.record(clock_.now(), name(), "32-bit compare is not modelled");
        }
    } else if (address == kR) {
        r_ = value & 0xFFFFu;
    } else {
        // Waits for the next period start, whereas a write of OC1R acts at once. While PWM is off
        // no reload is armed, so the first period after switching on still uses OC1R.
        rs_ = value & 0xFFFFu;
    }
    refresh();
}

} // namespace sim
