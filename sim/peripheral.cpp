/*
 * Defaults for models that add nothing: a plain read plus its steadiness, and no look-ahead.
 */
#include "peripheral.h"

namespace sim {

std::uint32_t Peripheral::read_steady(std::uint32_t address, Cycles &until)
{
    const std::uint32_t value = read(address);
    until = steady_until(address);
    return value;
}

Cycles Peripheral::read_ahead(std::uint32_t, Cycles, std::uint32_t &) { return 0; }

} // namespace sim
