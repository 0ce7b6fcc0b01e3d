// Ctrl-C (SIGINT) and SIGTERM during a run. The first one asks the run to end: the bench stops
// at its next tick of virtual time, the outputs are finished and marked as interrupted, and
// fgsim exits with 128 + the signal's number (130, 143). A second one ends fgsim at once,
// removing the outputs not yet complete, so earlier files of their names stay as they were.
#pragma once

namespace fgsim {

// Installs the handlers for as long as the guard lives; the ones before come back after.
class InterruptionGuard {
public:
    InterruptionGuard();
    ~InterruptionGuard();
    InterruptionGuard(const InterruptionGuard &) = delete;
    InterruptionGuard &operator=(const InterruptionGuard &) = delete;
};

// The signal that asked the run to end, or 0.
int interruption_signal();
// "SIGINT", "SIGTERM"
const char *signal_name(int signal_number);

} // namespace fgsim
