// The console as a person at the terminal reads it: lines with the time each one ended, and the
// tuning iterations among them.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board/terminal.h"

namespace test {

struct ConsoleLine {
    sim::Cycles end;   // when its LF arrived
    std::string text;  // with its CR LF
};

inline std::vector<ConsoleLine> console_lines(const sim::Terminal &terminal)
{
    std::vector<ConsoleLine> lines;
    std::string partial;
    for (const sim::TerminalByte &b : terminal.received()) {
        partial += static_cast<char>(b.value);
        if (b.value == '\n') {
            lines.push_back({b.time, partial});
            partial.clear();
        }
    }
    return lines;
}

// One iteration line: "freq=%d.%dHz(vc:%d)\r\n" with the value in tenths of a hertz, or
// "freq=%dHz(vc:%d)\r\n" with it in hertz.
struct Iteration {
    int value;
    int vc;
    bool tenths;
};

inline std::optional<Iteration> parse_iteration(const std::string &line)
{
    int whole = 0, tenth = 0, vc = 0, used = 0;
    if (std::sscanf(line.c_str(), "freq=%d.%dHz(vc:%d)\r\n%n", &whole, &tenth, &vc, &used) == 3 &&
        used == static_cast<int>(line.size())) {
        return Iteration{whole * 10 + tenth, vc, true};
    }
    used = 0;
    if (std::sscanf(line.c_str(), "freq=%dHz(vc:%d)\r\n%n", &whole, &vc, &used) == 2 &&
        used == static_cast<int>(line.size())) {
        return Iteration{whole, vc, false};
    }
    return std::nullopt;
}

inline std::vector<Iteration> iterations(const std::vector<ConsoleLine> &lines)
{
    std::vector<Iteration> found;
    for (const ConsoleLine &l : lines) {
        if (auto it = parse_iteration(l.text)) {
            found.push_back(*it);
        }
    }
    return found;
}

// The index of the first line that reads `text` exactly, or -1.
inline int find_line(const std::vector<ConsoleLine> &lines, const std::string &text)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace test
