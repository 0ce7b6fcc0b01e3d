// Running a piece of firmware code on a fresh virtual chip, as the main line would, and reading
// virtual time from inside it.
#pragma once

#include <functional>

#include "chip.h"
#include "target.h"

namespace test {

// Interrupts as bring-up leaves them: multi-vector mode, globally enabled.
inline void enable_multivector_interrupts()
{
    INTCONSET = 1u << 12;
    enable_interrupts();
}

// Parks the main line for good: a poll of a variable that nothing changes, so the clock jumps
// from event to event while handlers go on running.
inline void idle_forever()
{
    static shared<int> never;
    while (never == 0) {
    }
}

// Time on the chip, in cycles, as seen from the firmware's side.
inline sim::Cycles now() { return sim::Chip::current().now(); }

} // namespace test
