// fgsim: the virtual instrument. Powers the firmware on on the virtual chip and shows what the
// instrument does.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "chip.h"

int main(int argc, char **argv)
{
    CLI::App app{"The frequency generator controller on a virtual chip and board"};
    double seconds = 3.0;
    app.add_option("--max-time", seconds, "virtual seconds to run")->check(CLI::PositiveNumber);
    CLI11_PARSE(app, argc, argv);

    sim::Chip chip;
    chip.power_on();
    chip.run_for(static_cast<sim::Cycles>(seconds * sim::kSysclkHz));

    std::printf("ran %.3f s of virtual time\n", sim::to_seconds(chip.now()));
    std::printf("Timer1 ticks taken: %llu\n", (unsigned long long)chip.interrupts_taken(4));
    for (const auto &r : chip.resets()) {
        std::printf("reset at %.6f s: %s\n", sim::to_seconds(r.time), r.cause.c_str());
    }
    for (const auto &f : chip.faults()) {
        std::printf("model note at %.6f s [%s]: %s\n", sim::to_seconds(f.time), f.source.c_str(),
                    f.message.c_str());
    }
    return 0;
}
