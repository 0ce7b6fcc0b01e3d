#include "pc_cpu.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "chip.h"
#include "firmware_image.h"

extern "C" {
#define VECTOR(number, handler) void handler() __attribute__((weak));
#include "../firmware/vectors.def"
#undef VECTOR
}

namespace sim {

namespace {

// The PC CPU of the chip that ran firmware last, for the fault report.
PcCpu *running_cpu = nullptr;
void (*fatal_cleanup)() = nullptr;
struct sigaction previous_action[32];

// Formatting by hand: only async-signal-safe calls in a signal handler.
void put_text(char *text, std::size_t size, std::size_t &len, const char *s)
{
    while (*s && len + 1 < size) {
        text[len++] = *s++;
    }
}

void put_number(char *text, std::size_t size, std::size_t &len, unsigned long long v)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0 && len + 1 < size) {
        text[len++] = digits[--n];
    }
}

// A fault of firmware code (a division by zero, a bad pointer) would reset the chip; on the PC
// it stops the run with a report that names it, exit code 3. A fault anywhere else is the
// simulator's own (a model, the harness): reported as that, never blamed on the firmware, and
// then handed to whoever handled the signal before (a sanitizer's report), or exit code 4.
void report_fault(int signal_number, siginfo_t *info, void *context)
{
    const char *what = signal_number == SIGFPE    ? "SIGFPE (integer division by zero)"
                       : signal_number == SIGSEGV ? "SIGSEGV (invalid memory access)"
                       : signal_number == SIGBUS  ? "SIGBUS (misaligned or invalid access)"
                                                  : "SIGILL (illegal instruction)";
    const bool firmware = running_cpu != nullptr && running_cpu->in_firmware();
    char text[240];
    std::size_t len = 0;
    if (firmware) {
        put_text(text, sizeof text, len, "virtual instrument: the firmware stopped with ");
        put_text(text, sizeof text, len, what);
        put_text(text, sizeof text, len,
                 running_cpu->in_handler() ? " in an interrupt handler" : " on the main line");
    } else {
        put_text(text, sizeof text, len, "virtual instrument: the simulator itself failed with ");
        put_text(text, sizeof text, len, what);
        put_text(text, sizeof text, len, " in a model or the harness, not in the firmware");
    }
    if (running_cpu != nullptr) {
        put_text(text, sizeof text, len, " at cycle ");
        put_number(text, sizeof text, len, Chip::current().now());
    }
    put_text(text, sizeof text, len, "\n");
    [[maybe_unused]] auto written = write(STDERR_FILENO, text, len);
    if (fatal_cleanup != nullptr) {
        fatal_cleanup();
    }
    const struct sigaction &before = previous_action[signal_number];
    if (!firmware) {
        // The handler before ours (a sanitizer's) reports in its own way, and ends the process.
        if (before.sa_flags & SA_SIGINFO) {
            before.sa_sigaction(signal_number, info, context);
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(signal_number);
        }
    }
    _exit(firmware ? 3 : 4);
}

void install_fault_report()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    static char alternate_stack[1 << 16];
    stack_t ss{};
    ss.ss_sp = alternate_stack;
    ss.ss_size = sizeof alternate_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = report_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int s : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) {
        sigaction(s, &sa, &previous_action[s]);
    }
}

} // namespace

std::unique_ptr<Cpu> make_pc_cpu(Chip &chip) { return std::make_unique<PcCpu>(chip); }

void on_fatal_fault(void (*cleanup)()) { fatal_cleanup = cleanup; }

PcCpu::PcCpu(Chip &chip) : chip_(chip)
{
#define VECTOR(number, handler) handlers_[number] = handler;
#include "../firmware/vectors.def"
#undef VECTOR
    install_fault_report();
}

PcCpu::~PcCpu()
{
    if (running_cpu == this) {
        running_cpu = nullptr;
    }
}

PcCpu &PcCpu::current() { return Chip::current().pc(); }

void PcCpu::reset_state()
{
    ie_ = false;
    ipl_ = 0;
    depth_ = 0;
    poll_count_ = 0;
    taken_ = {};
}

void PcCpu::start_main_line()
{
    running_cpu = this;
    restore_firmware_data();
    // From inside the firmware this does not return: the main line starts again from its entry.
    main_.start([this] {
        CodeScope::enter_firmware();
        if (entry_) {
            entry_();
        } else if (FirmwareEntry main = firmware_entry()) {
            access(kStartupCycles);  // the chip's startup code runs before main
            main();
        }
    });
}

void PcCpu::power_on()
{
    reset_state();
    start_main_line();
}

void PcCpu::software_reset()
{
    reset_state();
    ++activity_;
    start_main_line();
}

void PcCpu::run_until(Cycles t)
{
    running_cpu = this;
    Scheduler &clock = chip_.clock;
    deadline_ = t;
    while (clock.now() < deadline_) {
        if (main_.started() && !main_.finished()) {
            ++activity_;  // the harness may have changed anything meanwhile
            main_.resume();
        } else {
            clock.advance_to(t);
        }
    }
}

void PcCpu::access(Cycles cost)
{
    if (!main_.inside()) {
        return;  // the harness looking at registers: no time passes for the firmware
    }
    chip_.clock.advance_to(chip_.clock.now() + cost);
    take_interrupts_then_yield_at_deadline();
}

void PcCpu::take_interrupts_then_yield_at_deadline()
{
    if (ie_ && chip_.intc.any_requested()) {
        take_interrupts();
    }
    if (chip_.clock.now() >= deadline_) {
        main_.yield();
    }
}

void PcCpu::after_write()
{
    if (main_.inside() && ie_ && chip_.intc.any_requested()) {
        take_interrupts();
    }
}

void PcCpu::take_interrupts()
{
    IntController &intc = chip_.intc;
    Scheduler &clock = chip_.clock;
    int vector = 0, priority = 0;
    while (ie_ && intc.any_requested() && intc.select(ipl_, vector, priority)) {
        if (!intc.multi_vector()) {
            chip_.software_reset("interrupt taken in single-vector mode");
            return;
        }
        void (*handler)() = handlers_[vector];
        if (handler == nullptr) {
            char cause[64];
            std::snprintf(cause, sizeof cause, "interrupt on vector %d, which has no handler", vector);
            chip_.software_reset(cause);
            return;
        }
        ++activity_;
        ++taken_[vector];
        clock.advance_to(clock.now() + kInterruptEntryCycles);
        const int saved = ipl_;
        ipl_ = priority;
        ++depth_;
        {
            const CodeScope firmware(CodeScope::Firmware);
            handler();
        }
        --depth_;
        ipl_ = saved;
        clock.advance_to(clock.now() + kInterruptExitCycles);
    }
}

std::uint64_t PcCpu::activity() const { return activity_ + chip_.clock.fired(); }

void PcCpu::note_register_write(std::uint32_t address)
{
    // Masking and unmasking interrupts around a shared access (IECx and its companions) changes
    // nothing a poll could see; every other register write may.
    constexpr std::uint32_t kIec0 = 0xBF881060;  // IEC0, IEC1 and their companions follow
    if ((address & ~0x1Fu) != kIec0) {
        ++activity_;
    }
}

void PcCpu::note_shared_read(const volatile void *where, const void *site, std::uint64_t value)
{
    if (depth_ > 0) {
        return;
    }
    const std::uint64_t now_activity = activity();
    if (now_activity != poll_activity_) {
        poll_activity_ = now_activity;
        poll_count_ = 0;
    }
    for (int i = 0; i < poll_count_; ++i) {
        PollRead &p = polls_[i];
        if (p.where == where && p.site == site && p.value == value) {
            // Twice could be straight-line code that reads the same thing again; a third time
            // from the same place with nothing changed is a loop that waits.
            if (++p.repeats >= kPollRepeats) {
                spin_forward();
            }
            return;
        }
    }
    if (poll_count_ < static_cast<int>(polls_.size())) {
        polls_[poll_count_++] = {where, site, value, 0};
    }
}

// The main line is polling state that only an event can change: nothing it can see changes
// before the next event, so the clock goes straight there.
void PcCpu::spin_forward()
{
    Scheduler &clock = chip_.clock;
    const Cycles target = std::min(clock.next_time(), deadline_);
    if (target > clock.now()) {
        clock.advance_to(target);
    }
    take_interrupts_then_yield_at_deadline();
}

} // namespace sim
