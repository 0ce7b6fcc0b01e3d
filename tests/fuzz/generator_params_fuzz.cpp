// libFuzzer target: the generator parameter reader, and the generator run with what it
// accepts: every range at a control value from the input, its edges counted and looked ahead.
// Any input must end as parameters or as a GeneratorParamsError, and the generator must run
// without a sanitizer's report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/generator.h"
#include "bus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    sim::GeneratorParams params;
    try {
        params = sim::parse_generator_params(text, "fuzz.json");
    } catch (const sim::GeneratorParamsError &) {
        return 0;
    }
    sim::Chip chip;
    sim::Generator generator(chip, params);
    const auto write = [&](const char *name, std::uint32_t value) {
        chip.bus.write(sim::find_register(name)->address, value);
    };
    const std::uint32_t vc = size > 0 ? 752 + data[0] * 24 : 4000;
    write("RPB7R", 5);
    write("PR2", 7999);
    write("OC1RS", vc);
    write("OC1CON", 0x8006);
    write("T2CON", 0x8000);
    write("TRISB", 0x3FFC);
    const std::uint32_t range_lines[4] = {1u << 0, 1u << 1, 1u << 14, 1u << 15};
    for (std::uint32_t line : range_lines) {
        write("LATB", 0xC003 & ~line);
        chip.run_for(sim::ms(20));
        chip.ports.next_edge(sim::Pin::RB13, chip.now(), true);
        chip.ports.rising_edges(sim::Pin::RB13, chip.now());
    }
    return 0;
}
