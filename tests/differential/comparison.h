// Holding two recordings of the same run against each other. What must be identical: how the
// run ended, the console's bytes, the display's text rows (and its panel lit or dark) in the
// order they showed, the panel's memory at the end, and for each pin the order of its changes
// and the level each left it at. What may differ within a tolerance: the time of each of those.
//
// The pins' changes are matched pin by pin (the n-th change of RB8 with the n-th change of
// RB8); with every pair within the tolerance, changes of different pins keep their order too,
// except two that lie closer together than the tolerance.
//
// The two runs end a little apart (a run ends at the bench tick after its last step was met):
// what one build did within a tolerance of the earlier end needs no counterpart in the other.
#pragma once

#include <string>

#include "recording.h"

namespace differential {

struct Tolerance {
    sim::Cycles absolute;  // at any time
    double relative;       // and this fraction of the time since power-on, for drift

    sim::Cycles at(sim::Cycles t) const
    {
        return absolute + static_cast<sim::Cycles>(relative * static_cast<double>(t));
    }
    std::string text() const;
};

// "" when the recordings agree; otherwise the first difference in time, as a person would
// look for it, followed by the first difference of each other kind.
std::string compare(const Recording &a, const Recording &b, const Tolerance &tolerance);

} // namespace differential
