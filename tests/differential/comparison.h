// Holding two recordings of the same run against each other. What must be identical: the
// console's bytes, the display's text rows (and its panel lit or dark) in the order they
// showed, for each pin the order of its changes and the level each left it at, the panel's
// memory at the end, and how the run ended. What may differ within a tolerance: the time of each
// of those.
//
// Pins are matched pin by pin (the n-th change of RB8 with the n-th change of RB8); with every
// pair within the tolerance, changes of different pins keep their order too, except two that lie
// closer together than the tolerance. The PWM (RB7) and the generator's output (RB13) carry
// waveforms: a change of theirs is a new waveform, and the level it shows at that instant depends
// on the waveform's phase, so only when they change is compared.
//
// The two runs end a little apart (a run ends at the bench tick after its last step was met):
// what one build did within a tolerance of the earlier end needs no counterpart in the other.
//
// Where the firmware read the board at moments that differ between the builds, the runs may
// part (parting.h): the suite names the parting, compares everything up to it, and after it only
// the exit code (both runs go on to the same kind of end). The bits of the console's line (RA0)
// and the display's bus (RB8, RB9) show a parting before the byte or the view it belongs to is
// complete: pins are compared up to kPinLead before it.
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

// The longest a display transaction takes on the bus before its STOP: a whole panel of 512
// bytes at the firmware's 390 kHz is about 13 ms.
inline constexpr sim::Cycles kPinLead = sim::ms(20);

struct Verdict {
    std::string difference;  // "": the runs agree, to their ends or up to their parting
    std::string parting;     // "": they agree to their ends; else where and why they part
};

Verdict compare(const Recording &a, const Recording &b, const Tolerance &tolerance);

} // namespace differential
