// Gives the terminal back as it was found on every way out of the panel: a normal end, a
// person's Ctrl-C or a signal that ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT: they
// only ask the panel to stop, and it ends as after its quit key), a fault of the firmware or of
// the program (SIGSEGV, SIGFPE, SIGBUS, SIGILL, SIGABRT: the terminal is put back, then the
// fault goes on to whatever handled it before, such as the virtual chip's report), and exit().
//
// One at a time; make it before the screen is taken over (initscr), after anything that installs
// fault handlers of its own (the chip), so that those are the ones it hands faults on to.
#pragma once

#include <csignal>

namespace fgsim {

class TerminalGuard {
public:
    TerminalGuard();
    ~TerminalGuard();
    TerminalGuard(const TerminalGuard &) = delete;
    TerminalGuard &operator=(const TerminalGuard &) = delete;

    // Call once the screen is taken over: notes what it takes to put the terminal back.
    void screen_taken();
    // Ends the screen and restores the terminal; again is harmless.
    void restore();

    // The signal that asked to stop, 0 while none has.
    static int stop_requested();
};

} // namespace fgsim
