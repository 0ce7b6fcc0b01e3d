#include "terminal_guard.h"

#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <cstring>

namespace fgsim {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kFaultSignals[] = {SIGSEGV, SIGFPE, SIGBUS, SIGILL, SIGABRT};

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t screen_active = 0;
bool terminal_saved = false;
termios saved_terminal{};
// The terminal's own sequences that leave the full-screen mode, made ready beforehand: a
// signal handler may only write them.
char leave_sequence[256];
std::size_t leave_length = 0;
struct sigaction previous_stop[std::size(kStopSignals)];
struct sigaction previous_fault[std::size(kFaultSignals)];

void append_capability(const char *name)
{
    const char *text = tigetstr(name);
    if (text == nullptr || text == reinterpret_cast<const char *>(-1)) {
        return;
    }
    const std::size_t n = std::strlen(text);
    if (leave_length + n < sizeof leave_sequence) {
        std::memcpy(leave_sequence + leave_length, text, n);
        leave_length += n;
    }
}

// Async-signal-safe: only tcsetattr and write.
void put_terminal_back()
{
    if (!screen_active) {
        return;
    }
    screen_active = 0;
    if (leave_length > 0) {
        [[maybe_unused]] auto n = write(STDOUT_FILENO, leave_sequence, leave_length);
    }
    if (terminal_saved) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    }
}

void on_stop(int signal_number) { stop_signal = signal_number; }

void on_fault(int signal_number, siginfo_t *info, void *context)
{
    put_terminal_back();
    for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
        if (kFaultSignals[i] != signal_number) {
            continue;
        }
        const struct sigaction &before = previous_fault[i];
        if (before.sa_flags & SA_SIGINFO) {
            before.sa_sigaction(signal_number, info, context);
            return;
        }
        if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(signal_number);
            return;
        }
    }
    // Nobody else handles it: die of it, as without the panel.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void at_exit()
{
    if (screen_active) {
        screen_active = 0;
        endwin();
    }
}

} // namespace

TerminalGuard::TerminalGuard()
{
    terminal_saved = tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
    stop_signal = 0;
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        sigaction(kStopSignals[i], &stop, &previous_stop[i]);
    }
    struct sigaction fault {};
    fault.sa_sigaction = on_fault;
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&fault.sa_mask);
    for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
        sigaction(kFaultSignals[i], &fault, &previous_fault[i]);
    }
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(at_exit);
    }
}

TerminalGuard::~TerminalGuard()
{
    restore();
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        sigaction(kStopSignals[i], &previous_stop[i], nullptr);
    }
    for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
        sigaction(kFaultSignals[i], &previous_fault[i], nullptr);
    }
}

void TerminalGuard::screen_taken()
{
    leave_length = 0;
    for (const char *name : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
        append_capability(name);
    }
    screen_active = 1;
}

void TerminalGuard::restore()
{
    if (screen_active) {
        screen_active = 0;
        endwin();
    }
}

int TerminalGuard::stop_requested() { return stop_signal; }

} // namespace fgsim
