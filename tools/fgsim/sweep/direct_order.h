// Setting an order without turning the knob. The order loop keeps the order in a local of its
// own; what it reads is the shared encoder count, once a pass, and it moves the order by the
// change since its last pass: that many hertz for up to 3 counts, ten times that for 4 to 6,
// a hundred times for 7 or more. Writing the count between two passes is therefore the same
// to the firmware as a turn of that many steps inside one pass, without the quadrature edges,
// the change-notice interrupts and the person watching the display between turns. Six
// passes at most reach any order from the 10 Hz the instrument starts with.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bench.h"

namespace fgsim::sweep {

// The change of the count for each pass, in turn, that takes the order loop from showing
// `from` to `to`; empty when they are the same. A few passes, none of them clamped at the ends
// of the dial on the way.
std::vector<int> pass_counts(int from, int to);

// Waits for row 0 to show an order, then writes the encoder count pass by pass until row 0
// shows `hz`. TimedOut when a pass does not show what it should in good time.
//
// The count is the PC build's variable, or on the chip image the word of RAM at
// `image_count` (a virtual address), written by the core's poke: like the PC build's write
// from outside the firmware, it has no side effect and takes no time.
Outcome set_order_directly(Bench &bench, int hz,
                           std::optional<std::uint32_t> image_count = std::nullopt);

} // namespace fgsim::sweep
