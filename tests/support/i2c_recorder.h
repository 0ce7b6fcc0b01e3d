// A device for tests on the chip's I2C bus: writes down what it sees, and when given an
// address acknowledges that address and every byte after it, and answers reads from a list.
//
// The record reads like a bus trace: "S 78 00 AE P", with a read byte in brackets and the
// master's acknowledge after it ("S 79 [5A] A [C3] N P").
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "chip.h"

namespace test {

class BusRecorder : public sim::I2cDevice {
public:
    // `address`: the 7-bit address to answer, or -1 to acknowledge nothing.
    explicit BusRecorder(sim::Chip &chip, int address = -1) : chip_(chip), address_(address)
    {
        chip_.i2c1.attach(*this);
    }
    ~BusRecorder() override { chip_.i2c1.detach(*this); }

    std::string seen;
    std::deque<std::uint8_t> replies;  // bytes to send when read

    void start() override
    {
        add("S");
        first_byte_ = true;
        selected_ = false;
    }
    bool write(std::uint8_t byte) override
    {
        add(hex(byte));
        if (first_byte_) {
            first_byte_ = false;
            selected_ = address_ >= 0 && (byte >> 1) == address_;
        }
        return selected_;
    }
    std::uint8_t read() override
    {
        std::uint8_t byte = 0xFF;
        if (selected_ && !replies.empty()) {
            byte = replies.front();
            replies.pop_front();
        }
        add("[" + hex(byte) + "]");
        return byte;
    }
    void master_ack(bool ack) override { add(ack ? "A" : "N"); }
    void stop() override { add("P"); }

private:
    static std::string hex(std::uint8_t byte)
    {
        char s[4];
        std::snprintf(s, sizeof s, "%02X", byte);
        return s;
    }
    void add(const std::string &item) { seen += (seen.empty() ? "" : " ") + item; }

    sim::Chip &chip_;
    int address_;
    bool first_byte_ = false;
    bool selected_ = false;
};

} // namespace test
