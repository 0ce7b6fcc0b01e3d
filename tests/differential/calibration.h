// The PC build's costs measured on the chip image: the core model runs the image on the whole
// instrument with an observer that sees every instruction and every load and store, and times
// what the PC build charges as one cost:
//   - the startup code: from the reset vector to the first instruction of main;
//   - an access point of the main line: the cycles from the access before it (a register or a
//     variable shared with a handler, with no interrupt between), for each place in the code its
//     median, and the median over the places, so that a hot poll loop counts as one place;
//   - interrupt entry: from the request being taken to the handler's first access, less what
//     that access costs the PC build (it is charged apart);
//   - interrupt exit: from the handler's last access to the main line's next instruction.
#pragma once

#include <string>

#include "image/chip_image.h"
#include "virtual_time.h"

namespace differential {

struct MeasuredCosts {
    sim::Cycles startup = 0;
    sim::Cycles register_access = 0;
    sim::Cycles shared_access = 0;
    sim::Cycles interrupt_entry = 0;  // the first access's own cost not included
    sim::Cycles interrupt_exit = 0;
};

// Runs the image from power-on through a tuning run of `order_hz` and measures. The image must
// come with its ELF (the shared variables and main are found by their symbols).
MeasuredCosts measure_costs(const sim::ChipImage &image, int order_hz);

} // namespace differential
