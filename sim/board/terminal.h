// The serial terminal at the other end of the console cable. The board wires the chip's U1TX pin
// (RA0) to the terminal's receive line and the terminal's transmit line to the chip's U1RX pin
// (RB2). Both directions run 8N1 at the terminal's own baud rate, 114 942.5 baud
// (40 MHz / 348, the console's 115200 baud as the chip makes it) unless told otherwise.
//
// Receiving is a line receiver of its own that watches the level changes of RA0, not a look into
// the UART model: a falling edge while idle is a start bit, the line is sampled in the middle of
// each bit, and each byte is recorded with the virtual time at which its stop bit ended (a low
// stop bit is recorded as a framing error). A start bit that is high again at its middle is a
// glitch and is ignored.
//
// Typing drives RB2 bit by bit with events: queued bytes go out one character after the other,
// each starting no sooner than 1 / chars_per_second after the start of the one before, and back to
// back (ten bit times apart) when no rate or a rate above the line's is given. Nothing waits for
// the firmware to read them, so typing fast enough overruns the chip's receiver.
//
// A power-on of the chip drops the clock's pending events: a character on its way in either
// direction is then abandoned, and the next one starts afresh.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chip.h"

namespace sim {

struct TerminalByte {
    std::uint8_t value;
    Cycles time;  // when its stop bit ended
    bool framing_error;
};

class Terminal {
public:
    static constexpr double kDefaultBaud = static_cast<double>(kSysclkHz) / 348.0;
    static constexpr Pin kReceivePin = Pin::RA0;  // the chip's U1TX
    static constexpr Pin kTransmitPin = Pin::RB2; // the chip's U1RX

    explicit Terminal(Chip &chip, double baud = kDefaultBaud);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    double baud() const { return baud_; }
    // One bit time in cycles (not a whole number unless the baud rate divides the clock).
    double bit_cycles() const { return bit_cycles_; }

    // ---- What the chip sent ----
    const std::vector<TerminalByte> &received() const { return received_; }
    std::string text() const;
    std::size_t received_count() const { return received_.size(); }
    void clear_received() { received_.clear(); }

    // ---- Typing into the chip ----
    // Queues `bytes` (any values, NULs included). chars_per_second <= 0 means back to back.
    void type(std::string_view bytes, double chars_per_second = 0);
    // Bytes queued or still on the line.
    bool typing() const { return !to_send_.empty() || sending_; }
    std::size_t typed_count() const { return typed_; }

    // ---- Conditions for chip.run_until(condition, timeout) ----
    std::function<bool()> has_received(std::size_t count) const;
    std::function<bool()> has_received_text(std::string text) const;
    std::function<bool()> done_typing() const;

private:
    struct Outgoing {
        std::uint8_t value;
        Cycles spacing;  // from the start of the character before
    };

    Cycles at_bit(Cycles start, double bits) const;
    void line_changed(int before, int after);
    void rx_sample();
    void rx_record();
    void tx_step();
    void tx_next();

    Chip &chip_;
    double baud_;
    double bit_cycles_;
    std::shared_ptr<bool> alive_;

    Event rx_event_;
    Event record_event_;
    bool rx_busy_ = false;
    int rx_bit_ = 0;
    std::uint8_t rx_shift_ = 0;
    Cycles rx_start_ = 0;
    TerminalByte pending_{};
    std::vector<TerminalByte> received_;

    Event tx_event_;
    LevelSignal line_{1};
    std::deque<Outgoing> to_send_;
    bool sending_ = false;
    int tx_bit_ = 0;
    std::uint8_t tx_shift_ = 0;
    Cycles tx_start_ = 0;
    Cycles last_start_ = kNever;  // start of the last character typed
    std::size_t typed_ = 0;
};

} // namespace sim
