// Reads the I2C bus off the pins SCL1 (RB8) and SDA1 (RB9), as a logic analyser would: a START
// is SDA falling while SCL is high, a STOP SDA rising while SCL is high, and each bit is SDA
// when SCL rises, nine to a byte with the acknowledge last. The result reads "S 78+ 00+ P",
// '+' for a byte acknowledged (SDA low on the ninth clock), '-' for one that was not.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chip.h"

namespace test {

class I2cPinDecoder {
public:
    explicit I2cPinDecoder(sim::Chip &chip) : state_(std::make_shared<State>())
    {
        state_->scl = chip.ports.level(sim::Pin::RB8);
        state_->sda = chip.ports.level(sim::Pin::RB9);
        // The chip keeps the observer; the state it writes to outlives this decoder.
        chip.ports.add_observer([s = state_, &chip](sim::Pin pin, int level) {
            s->change(pin, level, chip.now());
        });
    }

    const std::string &text() const { return state_->text; }
    // Times of the SCL rising edges seen inside transactions.
    const std::vector<sim::Cycles> &clock_rises() const { return state_->rises; }

private:
    struct State {
        int scl = 0, sda = 0;
        bool in_transaction = false;
        unsigned bits = 0;
        int count = 0;
        std::string text;
        std::vector<sim::Cycles> rises;

        void add(const std::string &item) { text += (text.empty() ? "" : " ") + item; }

        void change(sim::Pin pin, int level, sim::Cycles now)
        {
            if (pin == sim::Pin::RB8) {
                if (level && !scl && in_transaction) {
                    rises.push_back(now);
                    bits = (bits << 1) | static_cast<unsigned>(sda);
                    if (++count == 9) {
                        char s[16];
                        std::snprintf(s, sizeof s, "%02X%c", bits >> 1, (bits & 1) ? '-' : '+');
                        add(s);
                        bits = 0;
                        count = 0;
                    }
                }
                scl = level;
            } else if (pin == sim::Pin::RB9) {
                if (scl && level != sda) {
                    if (!level) {
                        add("S");
                        in_transaction = true;
                        bits = 0;
                        count = 0;
                    } else if (in_transaction) {
                        add("P");
                        in_transaction = false;
                    }
                }
                sda = level;
            }
        }
    };
    std::shared_ptr<State> state_;
};

} // namespace test
