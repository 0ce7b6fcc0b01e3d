#include "interruption.h"

#include <csignal>
#include <unistd.h>

#include "output_files.h"

namespace fgsim {

namespace {

volatile std::sig_atomic_t requested = 0;
struct sigaction previous_int {}, previous_term {};

void on_signal(int signal_number)
{
    if (requested != 0) {
        remove_unfinished_outputs();
        _exit(128 + signal_number);
    }
    requested = signal_number;
}

} // namespace

InterruptionGuard::InterruptionGuard()
{
    requested = 0;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous_int);
    sigaction(SIGTERM, &sa, &previous_term);
}

InterruptionGuard::~InterruptionGuard()
{
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    requested = 0;
}

int interruption_signal() { return requested; }

const char *signal_name(int signal_number)
{
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
    }
}

} // namespace fgsim
