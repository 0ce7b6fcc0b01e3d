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
    // The ports keep their listeners for good; this one goes quiet once the terminal is gone.
    std::weak_ptr<bool> alive = alive_;
    chip.ports.on_change(kReceivePin, [this, alive](int before, int after) {
        if (!alive.expired()) {
            line_changed(before, after);
        }
    });
    chip.ports.set_external(kTransmitPin, &line_);
}

Terminal::~Terminal()
{
    alive_.reset();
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

void Terminal::line_changed(int before, int after)
{
    if (rx_busy_ && !rx_event_.pending()) {
        rx_busy_ = false;  // the clock was reset in the middle of a character
    }
    if (rx_busy_ || before != 1 || after != 0) {
        return;
    }
    rx_busy_ = true;
    rx_bit_ = 0;
    rx_shift_ = 0;
    rx_start_ = chip_.now();
    rx_event_.schedule_at(at_bit(rx_start_, 0.5));
}

void Terminal::rx_sample()
{
    const int level = chip_.ports.level(kReceivePin);
    if (rx_bit_ == 0 && level == 1) {
        rx_busy_ = false;
        return;
    }
    if (rx_bit_ >= 1 && rx_bit_ <= 8) {
        rx_shift_ |= static_cast<std::uint8_t>(level << (rx_bit_ - 1));
    }
    if (rx_bit_ == 9) {
        // Ready for the next start bit now; the byte counts once its stop bit has ended.
        rx_busy_ = false;
        if (record_event_.pending()) {
            record_event_.cancel();
            rx_record();
        }
        pending_ = {rx_shift_, at_bit(rx_start_, 10), level == 0};
        record_event_.schedule_at(pending_.time);
        return;
    }
    ++rx_bit_;
    rx_event_.schedule_at(at_bit(rx_start_, rx_bit_ + 0.5));
}

void Terminal::rx_record() { received_.push_back(pending_); }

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
