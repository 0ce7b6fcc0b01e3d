// How fast the virtual instrument runs: whole fgsim runs, in-process, each case several times,
// the median of each reported as virtual seconds per wall second against its goal.
//
//   make bench                 (or build/bin/bench_speed [RUNS], default 3 runs a case)
//
// The cases are the runs people make: the instrument left at its start screen, one tuning run
// per range on the nominal generator, the dead generator, and the 440 Hz and 50000 Hz runs with
// a trace (the second with the generator's edges the bulk of it). The last line is the main
// line sitting in delay_ms while Timer1 ticks, with no board at all: the cost of the clock, the
// access points and the interrupt path alone.
//
// Wall time is the machine's, shared and noisy: the figures are for reading, never for a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "chip.h"
#include "command_line.h"
#include "target.h"
#include "timer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    std::string name;
    std::vector<std::string> args;  // fgsim's; empty for the delay loop
    double goal;                    // virtual seconds per wall second; 0: none
};

struct Timing {
    double virtual_s;
    double wall_s;
};

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One whole fgsim run; the virtual time comes from its summary.
Timing run_fgsim_case(const Case &c)
{
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "-"});
    std::ostringstream out, err;
    const Clock::time_point start = Clock::now();
    const int code = fgsim::run_fgsim(args, out, err);
    const double wall = seconds_since(start);
    if (code != 0) {
        std::fprintf(stderr, "bench: %s exited with %d: %s\n", c.name.c_str(), code,
                     err.str().c_str());
        std::exit(1);
    }
    return {nlohmann::json::parse(out.str()).at("end_time").get<double>(), wall};
}

// The main line in delay_ms while the 1 ms tick runs, for ten virtual seconds.
Timing run_delay_loop()
{
    sim::Chip chip;
    chip.power_on([] {
        INTCONSET = 1u << 12;  // multi-vector
        enable_interrupts();
        timer_init();
        for (;;) {
            delay_ms(1000);
        }
    });
    const sim::Cycles span = sim::seconds(10);
    const Clock::time_point start = Clock::now();
    chip.run_for(span);
    const double wall = seconds_since(start);
    if (chip.interrupts_taken(4) < 9990) {  // the tick must really have run
        std::fprintf(stderr, "bench: the tick did not run in the delay loop\n");
        std::exit(1);
    }
    return {sim::to_seconds(span), wall};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("fgsim-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string idle = (folder / "idle.yaml").string();
    std::ofstream(idle) << "name: idle at the start screen\nversion: 1\nsteps:\n"
                           "  - delay: 600s\n";
    const std::string vcd = (folder / "trace.vcd").string();

    const std::vector<Case> cases = {
        {"idle 600 s at the start screen", {"--script", idle, "--max-time", "700"}, 2000},
        {"order 55 Hz", {"--order", "55"}, 2000},
        {"order 440 Hz", {"--order", "440"}, 2000},
        {"order 5000 Hz", {"--order", "5000"}, 2000},
        {"order 50000 Hz", {"--order", "50000"}, 2000},
        {"dead generator, 5000 Hz", {"--generator", "dead", "--order", "5000"}, 2000},
        {"order 440 Hz with --vcd", {"--order", "440", "--vcd", vcd}, 500},
        {"order 50000 Hz with --vcd", {"--order", "50000", "--vcd", vcd}, 500},
        {"delay loop with the tick", {}, 0},
    };

    std::printf("%-32s %10s %10s %10s %8s\n", "case", "virtual s", "wall s", "ratio", "goal");
    for (const Case &c : cases) {
        std::vector<double> wall, ratio;
        double virtual_s = 0;
        for (int i = 0; i < runs; ++i) {
            const Timing t = c.args.empty() ? run_delay_loop() : run_fgsim_case(c);
            virtual_s = t.virtual_s;
            wall.push_back(t.wall_s);
            ratio.push_back(t.virtual_s / t.wall_s);
        }
        char goal[16] = "-";
        if (c.goal > 0) {
            std::snprintf(goal, sizeof goal, "%.0fx", c.goal);
        }
        std::printf("%-32s %10.3f %10.4f %9.0fx %8s\n", c.name.c_str(), virtual_s, median(wall),
                    median(ratio), goal);
        std::fflush(stdout);
    }
    std::printf("(median of %d runs a case)\n", runs);
    std::filesystem::remove_all(folder);
    return 0;
}
