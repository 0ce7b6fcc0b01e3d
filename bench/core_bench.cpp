// How fast the core model runs: instructions per second on a compute loop, and virtual seconds
// per wall second of the chip image on the instrument, idle at the start screen and through a
// tuning run in each range; and what a debugger's stop points cost (a breakpoint, a watched RAM
// word, neither ever reached), against a debugger asked before every instruction. Each case runs
// several times; the median is reported.
//
//   make bench            (or build/bin/bench_core [RUNS], default 5 runs a case)
//
// The image cases need build/chip/firmware.hex (`make image`); without it they are left out.
// Wall time is the machine's, shared and noisy: the figures are for reading, never for a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board/dialer.h"
#include "core/core_cpu.h"
#include "image/hex_file.h"
#include "mips_asm.h"
#include "system.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace mips;

struct Figure {
    double value;       // the case's figure
    double virtual_s;   // virtual time it covered
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A debugger that never stops the run, attached to the core as `mode` says with its stop points
// where the run never goes: a breakpoint at the reset vector (reached once, at power-on) and a
// watched RAM word nobody touches.
struct Debugger : sim::CoreObserver {
    enum class Points { None, Breakpoint, Watch };

    bool before_instruction(std::uint32_t) override { return false; }
    bool after_access(std::uint32_t, unsigned, bool) override { return false; }

    void attach(sim::Core &core, Mode mode, Points points)
    {
        core.attach(this, mode);
        if (points == Points::Breakpoint) {
            core.set_breakpoints({sim::Core::kResetVector});
        } else if (points == Points::Watch) {
            core.set_watched_ram({{0x1000, 4, true, true}});
        }
    }
};

// A checksum over 1 KB of RAM, word by word, with a store per pass so that it never counts as a
// poll: loads, ALU, shifts, a multiply, a branch with its delay slot.
Figure compute_loop(Debugger::Points points = Debugger::Points::None)
{
    sim::Scheduler clock;
    sim::Diagnostics diagnostics;
    sim::Bus bus(clock, diagnostics);
    sim::IntController intc;
    sim::Core core(clock, diagnostics, bus, intc);
    const std::vector<std::uint32_t> code = {
        lui(s0, 0x8000),          // s0: the buffer
        addiu(s1, zero, 256),     // s1: words left
        or_(t0, s0, zero),
        lw(t1, 0, t0),            // loop:
        addu(t2, t2, t1),
        sll(t3, t2, 3),
        xor_(t2, t2, t3),
        mul(t4, t2, s1),
        addiu(t0, t0, 4),
        addiu(s1, s1, -1),
        sw(t4, 0, t0),
        bne(s1, zero, -9),
        addu(t5, t5, t4),         // delay slot
        b(-13),                   // again from the top
        nop(),
    };
    core.poke(0x9D001000, code.data(), static_cast<std::uint32_t>(code.size() * 4));
    core.set_pc(0x9D001000);
    Debugger debugger;
    if (points != Debugger::Points::None) {
        debugger.attach(core, Debugger::Mode::StopPoints, points);
    }
    const sim::Cycles span = sim::seconds(2);
    const auto start = Clock::now();
    core.run_until(span);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return {static_cast<double>(core.stats().instructions) / wall, sim::to_seconds(span)};
}

std::vector<sim::MemoryBlock> image;

Figure image_run(const std::function<void(sim::Instrument &)> &body)
{
    sim::Instrument in(sim::generator_preset("nominal"), sim::make_core_cpu(image));
    const auto start = Clock::now();
    in.power_on();
    body(in);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return {sim::to_seconds(in.chip.now()) / wall, sim::to_seconds(in.chip.now())};
}

Figure idle() { return image_run([](sim::Instrument &in) { in.chip.run_for(sim::seconds(10)); }); }

// A tuning run to `hz` and its "complete" line; with `debugged`, a debugger attached first.
Figure tuning_run(int hz, const std::function<void(sim::Core &, Debugger &)> &debugged = {})
{
    return image_run([hz, debugged](sim::Instrument &in) {
        Debugger debugger;
        if (debugged) {
            debugged(static_cast<sim::CoreCpu &>(in.chip.cpu()).core(), debugger);
        }
        in.chip.run_until([&] { return in.row(0) == "order:     10Hz "; }, sim::seconds(1), sim::ms(1));
        sim::Dialer dialer(in);
        if (!dialer.dial(hz)) {
            std::fprintf(stderr, "bench_core: could not dial %d Hz\n", hz);
            std::exit(1);
        }
        dialer.press();
        in.chip.run_until([&] { return in.console().find("complete\r\n") != std::string::npos; },
                          sim::seconds(60), sim::ms(1));
    });
}

Figure debugged_tuning_run(Debugger::Mode mode, Debugger::Points points)
{
    return tuning_run(5000, [=](sim::Core &core, Debugger &debugger) {
        debugger.attach(core, mode, points);
    });
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    struct Case {
        const char *name;
        const char *unit;
        double goal;  // 0: none, a figure to compare with
        std::function<Figure()> run;
        bool needs_image;
    };
    const std::vector<Case> cases = {
        {"compute loop", "instructions/s", 100e6, [] { return compute_loop(); }, false},
        {"image idle at the start screen", "virtual s/wall s", 10, idle, true},
        {"image tuning run 50 Hz (very low)", "virtual s/wall s", 10, [] { return tuning_run(50); }, true},
        {"image tuning run 440 Hz (low)", "virtual s/wall s", 10, [] { return tuning_run(440); }, true},
        {"image tuning run 5000 Hz (high)", "virtual s/wall s", 10, [] { return tuning_run(5000); }, true},
        {"image tuning run 50000 Hz (very high)", "virtual s/wall s", 10, [] { return tuning_run(50000); }, true},
        // A debugger's stop points, never reached: the core asks only at them.
        {"compute loop, a RAM word watched", "instructions/s", 0,
         [] { return compute_loop(Debugger::Points::Watch); }, false},
        {"image 5000 Hz, a breakpoint", "virtual s/wall s", 10,
         [] { return debugged_tuning_run(Debugger::Mode::StopPoints, Debugger::Points::Breakpoint); }, true},
        {"image 5000 Hz, a RAM word watched", "virtual s/wall s", 10,
         [] { return debugged_tuning_run(Debugger::Mode::StopPoints, Debugger::Points::Watch); }, true},
        // For comparison, a debugger asked before every instruction (steps and Ctrl-C use it).
        {"image 5000 Hz, every instruction asked", "virtual s/wall s", 0,
         [] { return debugged_tuning_run(Debugger::Mode::EveryInstruction, Debugger::Points::None); }, true},
    };
    const std::string hex = std::string(BINARY_DIR) + "/chip/firmware.hex";
    const bool have_image = std::filesystem::exists(hex);
    if (have_image) {
        image = sim::read_hex_image(hex).blocks;
    }
    std::printf("%-40s %16s %10s %8s\n", "case", "median", "virtual s", "goal");
    for (const Case &c : cases) {
        if (c.needs_image && !have_image) {
            std::printf("%-40s (no chip image: make image)\n", c.name);
            continue;
        }
        std::vector<double> values;
        double virtual_s = 0;
        for (int i = 0; i < runs; ++i) {
            const Figure f = c.run();
            values.push_back(f.value);
            virtual_s = f.virtual_s;
        }
        const double m = median(values);
        if (c.goal > 0) {
            std::printf("%-40s %16.4g %10.2f %8.4g %s  %s\n", c.name, m, virtual_s, c.goal, c.unit,
                        m >= c.goal ? "ok" : "BELOW GOAL");
        } else {  // a figure to compare with
            std::printf("%-40s %16.4g %10.2f %8s %s\n", c.name, m, virtual_s, "-", c.unit);
        }
    }
    return 0;
}
