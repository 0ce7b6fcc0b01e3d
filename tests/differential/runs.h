// The runs the differential suite makes on each build: fgsim's orders on a generator, a scenario
// file, or a scenario the suite writes itself (the random use), each run as fgsim runs it, with
// a recorder watching.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cpu.h"
#include "recording.h"

namespace differential {

struct RunCase {
    std::string name{};
    std::string generator = "nominal";  // a preset, for orders
    std::vector<int> orders{};
    std::string scenario_file{};          // relative to the source tree
    std::string scenario_text{};          // a scenario of the suite's own
    sim::Cycles max_time = sim::seconds(300);
};

// For test names and messages: the case's name.
inline void PrintTo(const RunCase &run, std::ostream *out) { *out << run.name; }

// Runs the case on a chip whose CPU `cpu` makes, in the current folder (a scenario's screenshots
// land there); `build` names the recording.
Recording record(const RunCase &run, const sim::CpuMaker &cpu, const std::string &build);

// A person using the instrument at random, from a seed: turns of every speed both ways, presses
// short and long, pauses and typing on the console, then an order dialled and tuned to its end.
// The same seed gives the same scenario.
std::string random_use(std::uint64_t seed, int actions = 24);

} // namespace differential
