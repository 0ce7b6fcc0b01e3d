#include "runs.h"

#include <optional>
#include <random>

#include "order_run.h"
#include "scenario.h"
#include "scenario_run.h"

namespace differential {

Recording record(const RunCase &run, const sim::CpuMaker &cpu, const std::string &build)
{
    std::optional<fgsim::Scenario> scenario;
    if (!run.scenario_file.empty()) {
        scenario = fgsim::load_scenario(std::string(SOURCE_DIR) + "/" + run.scenario_file);
    } else if (!run.scenario_text.empty()) {
        scenario = fgsim::parse_scenario(run.scenario_text, run.name + ".yaml");
    }
    const sim::GeneratorParams params =
        scenario ? scenario->generator : fgsim::resolve_generator(run.generator, "");
    fgsim::Bench bench(params, run.max_time, nullptr, cpu);
    Recorder recorder(bench, build);
    bench.power_on();
    const fgsim::Outcome outcome =
        scenario ? fgsim::run_scenario(bench, *scenario) : fgsim::run_orders(bench, run.orders);
    return recorder.finish(outcome);
}

std::string random_use(std::uint64_t seed, int actions)
{
    // mt19937_64's sequence is the same everywhere; the distributions of <random> are not, so
    // numbers are taken from it by hand.
    std::mt19937_64 random(seed);
    const auto pick = [&](int from, int to) {
        return from + static_cast<int>(random() % static_cast<std::uint64_t>(to - from + 1));
    };
    std::string yaml = "name: random use, seed " + std::to_string(seed) +
                       "\nversion: 1\ngenerator: nominal\nseed: " + std::to_string(seed) +
                       "\nsteps:\n  - wait-display: { row: 0, text: \"order:\", timeout: 2s }\n";
    for (int i = 0; i < actions; ++i) {
        switch (pick(0, 5)) {
        case 0:
        case 1:
            yaml += "  - turn: { steps: " + std::to_string(pick(1, 40)) + ", direction: " +
                    (pick(0, 1) ? "up" : "down") + ", rate: " + std::to_string(pick(2, 60)) + " }\n";
            break;
        case 2: yaml += "  - delay: " + std::to_string(pick(1, 900)) + "ms\n"; break;
        case 3: yaml += "  - press: " + std::to_string(pick(40, 600)) + "ms\n"; break;
        case 4: {
            std::string text;
            for (int n = pick(1, 12); n > 0; --n) {
                text += static_cast<char>(pick('a', 'z'));
            }
            yaml += "  - write-serial: { text: \"" + text + "\\r\", rate: " +
                    std::to_string(pick(20, 2000)) + " }\n";
            break;
        }
        default: yaml += "  - delay: " + std::to_string(pick(1, 50)) + "ms\n"; break;
        }
    }
    const std::string order = std::to_string(pick(10, 100000));
    yaml += "  - dial: " + order + "\n  - press\n  - wait-serial: { text: \"order frequency: " + order +
            "Hz\", timeout: 5s }\n  - wait-serial: { text: \"complete\\r\\n\", timeout: 60s }\n"
            "  - wait-display: { row: 2, text: \"Hz)\", timeout: 2s }\n";
    return yaml;
}

} // namespace differential
