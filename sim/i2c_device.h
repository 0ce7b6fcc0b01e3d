// A device on the board's I2C bus, as the bus sees it: the master's bit-level sequences arrive
// here decoded into START, bytes, acknowledges and STOP, in bus order and at the moment they
// complete on the wires. What a device answers (its acknowledge, the bits of a byte it sends)
// goes back onto SDA through the master model, wired-AND with the master's own drive.
#pragma once

#include <cstdint>

#include "virtual_time.h"

namespace sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;

    // A START or a repeated START: a transaction begins, its next byte is an address.
    virtual void start() = 0;
    // A byte the master clocked out, complete after its eighth clock. True pulls SDA low on the
    // ninth clock (acknowledge); false leaves it released.
    virtual bool write(std::uint8_t byte) = 0;
    // What write(byte) would answer if the byte came now, for a byte whose taking changes
    // nothing but the device's own state and records nothing: 1 (acknowledge) or 0; -1 where
    // the device cannot say (the default). A device that says may be given such a byte later
    // than it completed on the wires, when nothing could have looked at the device meanwhile.
    virtual int answer_ahead(std::uint8_t) const { return -1; }
    // What answer_ahead says now where it says the same of every byte (1 or 0), -1 where it
    // depends on the byte or the device cannot say: asked before answer_ahead for every byte,
    // so kept up to date by the device rather than asked through a call. A device that never
    // keeps it is asked answer_ahead each time.
    int answers_alike() const { return answers_alike_; }
    // The byte this device puts on SDA when the master clocks one in. 0xFF leaves SDA released,
    // which is what a device that is not being read answers.
    virtual std::uint8_t read() = 0;
    // The master's acknowledge after a byte it read: true for ACK (it wants another), false for
    // NACK (the last one).
    virtual void master_ack(bool ack) = 0;
    // A STOP: the transaction ends.
    virtual void stop() = 0;
    // Whether a START or a STOP that comes next may be told later than it completes on the
    // wires, when nothing could have looked at the device meanwhile, through start_at or stop_at
    // with its moment: for a device that records nothing but that moment then. Asked at every
    // START and STOP, so kept up to date by the device (told_late_allowed) rather than asked
    // through a call; false unless the device says so.
    bool can_be_told_late() const { return can_be_told_late_; }
    virtual void start_at(Cycles) { start(); }
    virtual void stop_at(Cycles) { stop(); }

protected:
    void answer_alike(int answer) { answers_alike_ = static_cast<std::int8_t>(answer); }
    void told_late_allowed(bool allowed) { can_be_told_late_ = allowed; }

private:
    std::int8_t answers_alike_ = -1;
    bool can_be_told_late_ = false;
};

} // namespace sim
