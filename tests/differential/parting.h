// The one difference between the builds that calibration cannot remove, and what the suite
// tolerates of it.
//
// The PC build's firmware takes time only at its accesses (registers, shared variables,
// interrupts: sim/virtual_time.h, calibrated from the image); what it computes in between takes
// no time. The image on the core model takes every instruction's cycles. Most of the firmware
// waits on timers and peripherals, so the two keep step, but computation between accesses puts
// the image behind: the font rotation at bring-up (about 4.2 ms), each formatted text (about
// 28 us), the drawing of a display line (about 0.25 ms more). So the firmware reads the board at
// moments that differ between the builds, and where the reading depends on the moment, the two
// runs part:
//   - a measurement of the generator starts at another phase of its output: the count of a gate
//     comes out a count apart, the jittered edges of a period give another mean ("freq=5000Hz"
//     against "freq=4998Hz" at the same vc), or the measurement, which waits for the output's
//     edges, ends up to a period later; the tuning run then takes its own course;
//   - the order loop sees the knob's steps in other passes, and a fast turn makes other steps
//     (row 0 shows "order:  11712Hz " against "order:  11612Hz ").
// Up to a parting everything must agree; a parting of any other kind is a difference.
#pragma once

#include <optional>
#include <string>

#include "recording.h"

namespace differential {

// Whether the console lines holding byte `at` (the first that differs) are two measurements at
// the same vc, within two counts and what the generator's jitter scatters; the text names the
// parting.
std::optional<std::string> measurement_parting(const Recording &a, const Recording &b, std::size_t at);

// Whether byte `at` (the first sent too far apart in time, the bytes before it the same) belongs
// to a measurement's line.
std::optional<std::string> late_measurement_parting(const Recording &a, const Recording &b, std::size_t at);

// Whether two display views (the first that differ) show two orders of the order loop.
std::optional<std::string> knob_parting(const DisplayState &a, const DisplayState &b);

} // namespace differential
