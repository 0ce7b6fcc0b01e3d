// Reads the I2C bus off the lines SCL1 (RB8) and SDA1 (RB9), as a logic analyser would: a START
// is SDA falling while SCL is high, a STOP SDA rising while SCL is high, and each bit is SDA
// when SCL rises, nine to a byte with the acknowledge last. The result reads "S 78+ 00+ P",
// '+' for a byte acknowledged (SDA low on the ninth clock), '-' for one that was not.
//
// The lines are waveforms that say when their course changes, not each edge: the decoder walks
// their edges in time order up to the moment it is told of a change, or asked.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chip.h"

namespace test {

class I2cPinDecoder {
public:
    explicit I2cPinDecoder(sim::Chip &chip) : state_(std::make_shared<State>(chip))
    {
        // The chip keeps the observer; the state it writes to outlives this decoder.
        chip.ports.add_observer([s = state_](sim::Pin pin, int) {
            if (pin == sim::Pin::RB8 || pin == sim::Pin::RB9) {
                s->course_changed();
            }
        });
    }

    const std::string &text() const
    {
        state_->take_edges(true);
        return state_->text;
    }
    // Times of the SCL rising edges seen inside transactions.
    const std::vector<sim::Cycles> &clock_rises() const
    {
        state_->take_edges(true);
        return state_->rises;
    }

private:
    struct Edge {
        sim::Cycles at;
        bool is_scl;
        int level;
    };

    struct State {
        explicit State(sim::Chip &c)
            : chip(c), scl_line(c.i2c1.scl_line()), sda_line(c.i2c1.sda_line()),
              scl(scl_line.level(c.now())), sda(sda_line.level(c.now()))
        {
            lay_out();
        }

        sim::Chip &chip;
        const sim::Signal &scl_line, &sda_line;
        int scl, sda;
        std::vector<Edge> ahead;  // the edges still to come, as the lines' course says now
        bool in_transaction = false;
        unsigned bits = 0;
        int count = 0;
        std::string text;
        std::vector<sim::Cycles> rises;

        void add(const std::string &item) { text += (text.empty() ? "" : " ") + item; }

        // What was laid out before now has happened; the rest is void. The levels now may
        // have moved with the change itself.
        void course_changed()
        {
            take_edges(false);
            ahead.clear();
            clock(scl_line.level(chip.now()), chip.now());
            data(sda_line.level(chip.now()));
            lay_out();
        }

        void take_edges(bool through_now)
        {
            const sim::Cycles now = chip.now();
            std::size_t i = 0;
            for (; i < ahead.size() && (ahead[i].at < now || (through_now && ahead[i].at == now));
                 ++i) {
                if (ahead[i].is_scl) {
                    clock(ahead[i].level, ahead[i].at);
                } else {
                    data(ahead[i].level);
                }
            }
            ahead.erase(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(i));
        }

        static sim::Cycles next_change(const sim::Signal &line, sim::Cycles t)
        {
            return std::min(line.next_edge(t, true), line.next_edge(t, false));
        }

        // Both lines' edges after now, SCL first where they fall together.
        void lay_out()
        {
            sim::Cycles c = next_change(scl_line, chip.now());
            sim::Cycles d = next_change(sda_line, chip.now());
            while (c != sim::kNever || d != sim::kNever) {
                if (c <= d) {
                    ahead.push_back({c, true, scl_line.level(c)});
                    c = next_change(scl_line, c);
                } else {
                    ahead.push_back({d, false, sda_line.level(d)});
                    d = next_change(sda_line, d);
                }
            }
        }

        void clock(int level, sim::Cycles at)
        {
            if (level && !scl && in_transaction) {
                rises.push_back(at);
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
        }

        void data(int level)
        {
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
    };
    std::shared_ptr<State> state_;
};

} // namespace test
