#include "terminal.h"

#include <algorithm>
#include <cmath>

namespace sim {

Terminal::Terminal(Chip &chip, double baud)
    : chip_(chip), baud_(baud), bit_cycles_(static_cast<double>(kSysclkHz) / baud),
      alive_(std::make_shared<bool>(true)),
      rx_event_(chip.clock, "terminal rx sample", [this] { rx_sample(); }, Reach::Models),
      record_event_(chip.clock, "terminal rx stop", [this] { rx_record(); }, Reach::Models),
      tx_event_(chip.clock, "terminal tx bit", [this] { tx_step(); }, Reach::Models)
{
    // The chip keeps its power-on listeners for good; this one goes quiet once the terminal is
    // gone.
    for (int k = 0; k < 10; ++k) {
        sample_offset_[k] = at_bit(0, k + 0.5);
    }
    sample_offset_[10] = at_bit(0, 10);
    std::weak_ptr<bool> alive = alive_;
    chip.on_power_on([this, alive] {
        if (!alive.expired()) {
            powered_on();
        }
    });
    chip.clock.add_quiet_follower([](void *t) { static_cast<Terminal *>(t)->quiet_began(); },
                                  [](void *t) { static_cast<Terminal *>(t)->quiet_ended(); },
                                  this);
    chip.ports.follow_course(kReceivePin, *this);
    rx_.level = chip.ports.level(kReceivePin);
    lay_out(chip.now());
    chip.ports.set_external(kTransmitPin, &line_);
}

Terminal::~Terminal()
{
    alive_.reset();
    chip_.ports.unfollow_course(kReceivePin, *this);
    chip_.clock.remove_quiet_follower(this);
    chip_.ports.set_external(kTransmitPin, nullptr);
}

Cycles Terminal::at_bit(Cycles start, double bits) const
{
    return start + static_cast<Cycles>(std::llround(bits * bit_cycles_));
}

std::string Terminal::text() const
{
    std::string s;
    s.reserve(received_.size());
    for (const TerminalByte &b : received_) {
        s.push_back(static_cast<char>(b.value));
    }
    return s;
}

// ---- Receiving ----

namespace {
constexpr std::size_t kLayOutAtOnce = 64;  // edges of a course that goes on for ever
} // namespace

// The course from `from` on, as RA0's signal gives it, after what is laid out.
void Terminal::lay_out(Cycles from)
{
    const Signal &line = chip_.ports.signal(kReceivePin);
    laid_line_ = dynamic_cast<const SerialLineSignal *>(&line);
    laid_course_ = laid_line_ != nullptr ? laid_line_->course() : 0;
    int level = edges_.empty() ? rx_.level : edges_.back().level;
    if (laid_line_ != nullptr) {
        laid_line_->for_each_edge(from, level, [this](Cycles edge, int after) {
            edges_.push_back(WaveformEdge{edge, static_cast<std::uint8_t>(after)});
        });
        laid_to_ = kNever;  // a character's course ends
        return;
    }
    Cycles t = from;
    for (std::size_t n = 0; n < kLayOutAtOnce; ++n) {
        const Cycles edge = line.next_edge(t, level == 0);
        if (edge == kNever) {
            laid_to_ = kNever;
            return;
        }
        level ^= 1;
        edges_.push_back(WaveformEdge{edge, static_cast<std::uint8_t>(level)});
        t = edge;
    }
    laid_to_ = t;
}

// The receiver's next step along the course, if it comes by `until` (a sample at `until` only
// where `samples_at_until`): a start, or a sample. An edge at a sample's moment comes before
// it. A byte whose stop bit was sampled goes to `finished`. False when nothing is due by then,
// or the course is not laid out that far.
bool Terminal::step(Receiver &r, Cycles until, bool samples_at_until, TerminalByte *finished) const
{
    if (!r.busy) {
        // The next falling edge, the rising ones before it passed by.
        std::size_t at = r.edge_at;
        while (at < edges_.size() && edges_[at].level == 1 && edges_[at].time <= until) {
            ++at;
        }
        if (at == edges_.size() || edges_[at].time > until) {
            r.level = at > r.edge_at ? 1 : r.level;
            r.edge_at = at;
            return false;
        }
        r.busy = true;
        r.bit = 0;
        r.shift = 0;
        r.start = edges_[at].time;
        r.level = 0;
        r.edge_at = at + 1;
        return true;
    }
    const Cycles moment = sample_moment(r);
    if (moment > until || (moment == until && !samples_at_until) ||
        (laid_to_ != kNever && moment > laid_to_)) {
        return false;
    }
    while (r.edge_at < edges_.size() && edges_[r.edge_at].time <= moment) {
        r.level = edges_[r.edge_at++].level;
    }
    if (r.bit == 0 && r.level == 1) {
        r.busy = false;  // a glitch, not a start bit
        return true;
    }
    if (r.bit >= 1 && r.bit <= 8) {
        r.shift |= static_cast<std::uint8_t>(r.level << (r.bit - 1));
    }
    if (r.bit == 9) {
        // Ready for the next start bit now; the byte counts once its stop bit has ended.
        r.busy = false;
        if (finished != nullptr) {
            *finished = {r.shift, r.start + sample_offset_[10], r.level == 0};
        }
        return true;
    }
    ++r.bit;
    return true;
}

// Everything the receiver does up to `until`, worked out; each sample counted as a fired event
// but the one at `sample_fired`, whose own event fired.
void Terminal::receive_until(Cycles until, bool samples_at_until, Cycles sample_fired)
{
    for (;;) {
        const bool sampling = rx_.busy;
        const Cycles moment = sample_moment(rx_);
        TerminalByte finished{0, kNever, false};
        if (!step(rx_, until, samples_at_until, &finished)) {
            if (laid_to_ == kNever || laid_to_ >= until) {
                return;
            }
            // A course that goes on for ever: its next edges, the consumed ones forgotten.
            edges_.erase(edges_.begin(), edges_.begin() + static_cast<std::ptrdiff_t>(rx_.edge_at));
            rx_.edge_at = 0;
            lay_out(laid_to_);
            continue;
        }
        if (sampling && moment != sample_fired) {
            chip_.clock.count_stepped_over(1);
        }
        if (finished.time != kNever) {
            finished_.push_back(finished);
        }
    }
}

// The events at what comes next along the course: the next sample's moment (while the clock is
// not quiet) and the next byte's stop bit's end, worked out on a copy of the receiver.
void Terminal::plan()
{
    Cycles sample = kNever, record = finished_.empty() ? kNever : finished_.front().time;
    Receiver ahead = rx_;
    if (ahead.busy) {
        sample = sample_moment(ahead);
        // A character past its start bit's middle ends, and so does one whose start bit is
        // still low there by the course: most often the case.
        bool ends = ahead.bit >= 1;
        if (!ends && (laid_to_ == kNever || sample <= laid_to_)) {
            int level = ahead.level;
            for (std::size_t at = ahead.edge_at; at < edges_.size() && edges_[at].time <= sample;
                 ++at) {
                level = edges_[at].level;
            }
            ends = level == 0;
        }
        if (ends) {
            record = std::min(record, ahead.start + sample_offset_[10]);
        } else {
            sample = kNever;  // worked out below, glitch and all
        }
    }
    for (int steps = 0; steps < 64 && (sample == kNever || record == kNever); ++steps) {
        const bool sampling = ahead.busy;
        const Cycles moment = sample_moment(ahead);
        TerminalByte finished{0, kNever, false};
        if (!step(ahead, kNever, true, &finished)) {
            break;
        }
        if (sampling && sample == kNever) {
            sample = moment;
        }
        if (finished.time != kNever && record == kNever) {
            record = finished.time;
        }
    }
    if (sample != kNever && !chip_.clock.quiet()) {
        if (!rx_event_.pending() || rx_event_.when() != sample) {
            rx_event_.schedule_at(sample);
        }
    } else {
        rx_event_.cancel();
    }
    if (record != kNever) {
        if (!record_event_.pending() || record_event_.when() != record) {
            record_event_.schedule_at(record);
        }
    } else {
        record_event_.cancel();
    }
}

// A new course of RA0 from now on. What the receiver did before now went by the old one; a
// sample due now saw the old level unless the change is made by an event that fires before the
// terminal's sample.
void Terminal::course_changed(Pin, int, int after)
{
    const Cycles now = chip_.now();
    if (told_again(now, after)) {
        // A driver that tells each change at its moment (somebody follows the pin edge by
        // edge): the course laid out stands, and the receiver goes on along it.
        if (rx_.busy && sample_moment(rx_) > now) {
            return;  // the change is the next sample's to see
        }
        const Receiver before = rx_;
        receive_until(now, !chip_.clock.firing_before(rx_event_), kNever);
        receive_until(now, false, kNever);
        if (rx_.busy != before.busy || rx_.bit != before.bit || rx_.start != before.start) {
            plan();
        }
        return;
    }
    receive_until(now, !chip_.clock.firing_before(rx_event_), kNever);
    // Edges after now were the old course's; consumed ones are forgotten.
    while (edges_.size() > rx_.edge_at && edges_.back().time > now) {
        edges_.pop_back();
    }
    edges_.erase(edges_.begin(), edges_.begin() + static_cast<std::ptrdiff_t>(rx_.edge_at));
    rx_.edge_at = 0;
    const int before = edges_.empty() ? rx_.level : edges_.back().level;
    if (after != before) {
        edges_.push_back(WaveformEdge{now, static_cast<std::uint8_t>(after)});
    }
    lay_out(now);
    receive_until(now, false, kNever);  // a start now
    plan();
}

// Whether the course from now on is the one laid out: an edge laid out at now to `after`, and
// the signal's edges after it those laid out after it.
bool Terminal::told_again(Cycles now, int after) const
{
    if (laid_line_ != nullptr && &chip_.ports.signal(kReceivePin) == laid_line_) {
        return laid_line_->course() == laid_course_;  // a change told at its moment, or a new course
    }
    std::size_t at = rx_.edge_at;
    while (at < edges_.size() && edges_[at].time < now) {
        ++at;
    }
    if (at == edges_.size() || edges_[at].time != now || edges_[at].level != after) {
        return false;
    }
    const Signal &line = chip_.ports.signal(kReceivePin);
    for (; at + 1 < edges_.size(); ++at) {
        if (line.next_edge(edges_[at].time, edges_[at].level == 0) != edges_[at + 1].time) {
            return false;
        }
    }
    return laid_to_ != kNever ||
           line.next_edge(edges_[at].time, edges_[at].level == 0) == kNever;
}

void Terminal::rx_sample()
{
    const Cycles now = chip_.now();
    receive_until(now, true, now);
    if (rx_.busy && rx_.bit >= 1 && record_event_.pending() &&
        record_event_.when() <= rx_.start + sample_offset_[10]) {
        rx_event_.schedule_at(sample_moment(rx_));  // on through the character, its end planned
        return;
    }
    plan();
}

void Terminal::rx_record()
{
    const Cycles now = chip_.now();
    receive_until(now, true, kNever);
    while (!finished_.empty() && finished_.front().time <= now) {
        received_.push_back(finished_.front());
        finished_.pop_front();
    }
    plan();
}

void Terminal::quiet_began() { rx_event_.cancel(); }

// The samples due by now would have fired (one due now only where no event firing now comes
// before the terminal's sample); the next one's event is due again.
void Terminal::quiet_ended()
{
    receive_until(chip_.now(), !chip_.clock.firing_before(rx_event_), kNever);
    plan();
}

// A power-on drops the clock's events: a character on its way in is abandoned.
void Terminal::forget_line()
{
    rx_event_.cancel();
    record_event_.cancel();
    finished_.clear();
    edges_.clear();
    rx_ = Receiver{};
    rx_.level = chip_.ports.level(kReceivePin);
    lay_out(chip_.now());
}

void Terminal::powered_on() { forget_line(); }

// ---- Typing ----

void Terminal::type(std::string_view bytes, double chars_per_second)
{
    const Cycles frame = at_bit(0, 10);
    Cycles spacing = frame;
    if (chars_per_second > 0) {
        const double requested = static_cast<double>(kSysclkHz) / chars_per_second;
        spacing = std::max(frame, static_cast<Cycles>(std::llround(requested)));
    }
    for (char c : bytes) {
        to_send_.push_back({static_cast<std::uint8_t>(c), spacing});
    }
    if (sending_ && !tx_event_.pending()) {
        sending_ = false;  // the clock was reset in the middle of a character
        line_.set(1);
    }
    if (last_start_ != kNever && last_start_ > chip_.now()) {
        last_start_ = kNever;  // left over from before a reset of the clock
    }
    if (!sending_ && !tx_event_.pending()) {
        tx_next();
    }
}

void Terminal::tx_next()
{
    if (to_send_.empty()) {
        return;
    }
    const Cycles now = chip_.now();
    tx_event_.schedule_at(last_start_ == kNever
                              ? now
                              : std::max(now, last_start_ + to_send_.front().spacing));
}

void Terminal::tx_step()
{
    if (!sending_) {
        const Outgoing out = to_send_.front();
        to_send_.pop_front();
        sending_ = true;
        tx_shift_ = out.value;
        tx_bit_ = 0;
        tx_start_ = chip_.now();
        last_start_ = tx_start_;
        line_.set(0);
    } else if (++tx_bit_ <= 8) {
        line_.set((tx_shift_ >> (tx_bit_ - 1)) & 1u);
    } else if (tx_bit_ == 9) {
        line_.set(1);
    } else {
        sending_ = false;
        ++typed_;
        tx_next();
        return;
    }
    tx_event_.schedule_at(at_bit(tx_start_, tx_bit_ + 1));
}

// ---- Conditions ----

std::function<bool()> Terminal::has_received(std::size_t count) const
{
    return [this, count] { return received_.size() >= count; };
}

std::function<bool()> Terminal::has_received_text(std::string wanted) const
{
    return [this, wanted = std::move(wanted)] { return text().find(wanted) != std::string::npos; };
}

std::function<bool()> Terminal::done_typing() const
{
    return [this] { return !typing(); };
}

} // namespace sim
