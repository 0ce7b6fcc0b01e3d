// The front panel in a terminal: the instrument in real time, its display redrawn as the
// firmware draws it, the transcript (the console and what the person did) scrolling beside or
// below it, a status line, and keys for the knob, the switch, the generator and the pace of
// virtual time. Drawn with ncurses; the terminal is given back on every way out
// (terminal_guard.h).
//
// Keys: left / right or j / k turn the knob one detent (held, faster: knob_hand.h); space or
// Enter is a short press (150 ms), l a long one (800 ms); g switches the generator to the next
// preset; p pauses virtual time and goes on; + and - double and halve its pace (1/16 to 64 times
// real time); q quits. Other keys are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bench.h"
#include "display_view.h"
#include "transcript_lines.h"

namespace fgsim {

struct PanelSettings {
    Picture picture = Picture::Compact;
    bool ascii = false;
    std::string generator;              // as given: a preset's name or a file; "" for nominal
    std::optional<std::uint64_t> seed;  // kept for every preset switched to
};

// Runs the powered-on instrument until the person quits, a signal asks to stop, or the bench's
// time limit comes; `transcript` is where the bench writes its transcript.
Outcome run_panel(Bench &bench, const TranscriptLines &transcript, const PanelSettings &settings);

} // namespace fgsim
