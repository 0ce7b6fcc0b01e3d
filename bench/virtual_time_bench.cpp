// Virtual seconds per wall second while the main line sits in delay_ms and Timer1 ticks: the
// cost of the clock, the bus and the interrupt path when nothing else happens.
//
//   make bench          (or build/bin/bench_virtual_time)
//
// virtual_s_per_wall_s is the figure; ticks_per_virtual_s shows that the tick really ran
// (1000 expected).
#include <benchmark/benchmark.h>

#include "chip.h"
#include "timer.h"
#include "target.h"

static void BM_DelayWhileTicking(benchmark::State &state)
{
    sim::Chip chip;
    chip.power_on([] {
        INTCONSET = 1u << 12; // multi-vector
        enable_interrupts();
        timer_init();
        for (;;) {
            delay_ms(1000);
        }
    });
    const sim::Cycles span = sim::seconds(1);
    for (auto _ : state) {
        chip.run_for(span);
    }
    state.counters["virtual_s_per_wall_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ticks_per_virtual_s"] =
        static_cast<double>(chip.interrupts_taken(4)) / sim::to_seconds(chip.now());
}
BENCHMARK(BM_DelayWhileTicking)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
