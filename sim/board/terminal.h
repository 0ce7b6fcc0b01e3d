// The serial terminal at the other end of the console cable. The board wires the chip's U1TX pin
// (RA0) to the terminal's receive line and the terminal's transmit line to the chip's U1RX pin
// (RB2). Both directions run 8N1 at the terminal's own baud rate, 114 942.5 baud
// (40 MHz / 348, the console's 115200 baud as the chip makes it) unless told otherwise.
//
// Receiving is a line receiver of its own that follows RA0's course (Ports::CourseFollower), not a
// look into the UART model: a falling edge while idle is a start bit, the line is sampled in the
// middle of each bit, and each byte is recorded with the virtual time at which its stop bit
// ended (a low stop bit is recorded as a framing error). A start bit that is high again at its
// middle is a glitch and is ignored. The samples are worked out from the course (the edges the
// pin's signal lays out from each change on), when the course changes next or an event of the
// terminal's comes, so the line need not tell each edge; an event of its own marks each sample's
// moment, where the clock's events are landed on (left out while the clock is quiet:
// Scheduler::begin_quiet), and one records each byte at its stop bit's end. Edges of a course
// that go on for ever (a PWM put on RA0) are laid out 64 at a time, from each change and each
// look on; one further off is not seen.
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

class Terminal : private Ports::CourseFollower {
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

    // Where the receiver stands along the line's course: the edges up to edge_at consumed
    // (the line at `level` since), a character under way from `start` with its next sample
    // `bit` (0 the start bit's middle, 9 the stop bit's).
    struct Receiver {
        bool busy = false;
        int bit = 0;
        std::uint8_t shift = 0;
        Cycles start = 0;
        std::size_t edge_at = 0;
        int level = 1;
    };

    Cycles at_bit(Cycles start, double bits) const;
    Cycles sample_moment(const Receiver &r) const { return r.start + sample_offset_[r.bit]; }
    void course_changed(Pin p, int before, int after) override;
    bool told_again(Cycles now, int after) const;
    void lay_out(Cycles from);
    bool step(Receiver &r, Cycles until, bool samples_at_until, TerminalByte *finished) const;
    void receive_until(Cycles until, bool samples_at_until, Cycles sample_fired);
    void plan();
    void forget_line();
    void rx_sample();
    void rx_record();
    void quiet_began();
    void quiet_ended();
    void powered_on();
    void tx_step();
    void tx_next();

    Chip &chip_;
    double baud_;
    double bit_cycles_;
    // From a start bit's fall: each bit's middle, and the stop bit's end ([10]).
    Cycles sample_offset_[11];
    std::shared_ptr<bool> alive_;

    Event rx_event_;
    Event record_event_;
    // RA0's course from its last change on: its edges in time order, laid out up to laid_to_
    // (kNever: all of them).
    std::vector<WaveformEdge> edges_;
    Cycles laid_to_ = kNever;
    // Where RA0 carries a serial line, the course the edges were laid out from.
    const SerialLineSignal *laid_line_ = nullptr;
    std::uint64_t laid_course_ = 0;
    Receiver rx_;
    std::deque<TerminalByte> finished_;  // bytes whose stop bit has not ended yet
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
