// libFuzzer target: the scenario reader. Any input must end as a scenario or as a
// ScenarioError; anything else (another exception, a crash, a sanitizer's report) is a find.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        fgsim::parse_scenario(text, "fuzz.yaml");
    } catch (const fgsim::ScenarioError &) {
    }
    return 0;
}
