#include "chip.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "firmware_image.h"

extern "C" {
#define VECTOR(number, handler) void handler() __attribute__((weak));
#include "../firmware/vectors.def"
#undef VECTOR
}

namespace sim {

namespace {

Chip *current_chip = nullptr;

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
void report_fault(int signal_number)
{
    const char *what = signal_number == SIGFPE    ? "SIGFPE (integer division by zero)"
                       : signal_number == SIGSEGV ? "SIGSEGV (invalid memory access)"
                       : signal_number == SIGBUS  ? "SIGBUS (misaligned or invalid access)"
                                                  : "SIGILL (illegal instruction)";
    const bool firmware = current_chip != nullptr && current_chip->in_firmware();
    char text[240];
    std::size_t len = 0;
    if (firmware) {
        put_text(text, sizeof text, len, "virtual instrument: the firmware stopped with ");
        put_text(text, sizeof text, len, what);
        put_text(text, sizeof text, len,
                 current_chip->in_handler() ? " in an interrupt handler" : " on the main line");
    } else {
        put_text(text, sizeof text, len, "virtual instrument: the simulator itself failed with ");
        put_text(text, sizeof text, len, what);
        put_text(text, sizeof text, len, " in a model or the harness, not in the firmware");
    }
    if (current_chip != nullptr) {
        put_text(text, sizeof text, len, " at cycle ");
        put_number(text, sizeof text, len, current_chip->now());
    }
    put_text(text, sizeof text, len, "\n");
    [[maybe_unused]] auto written = write(STDERR_FILENO, text, len);
    if (fatal_cleanup != nullptr) {
        fatal_cleanup();
    }
    const struct sigaction &before = previous_action[signal_number];
    if (!firmware && (before.sa_flags & SA_SIGINFO || (before.sa_handler != SIG_DFL &&
                                                       before.sa_handler != SIG_IGN))) {
        // Returning runs the faulting instruction again, into the handler before ours.
        sigaction(signal_number, &before, nullptr);
        return;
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
    sa.sa_handler = report_fault;
    sa.sa_flags = SA_ONSTACK;
    for (int s : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) {
        sigaction(s, &sa, &previous_action[s]);
    }
}

} // namespace

Chip::Chip()
    : bus(clock, diagnostics), ports(clock, intc, diagnostics), pps(clock, ports, diagnostics),
      timer1(clock, intc, diagnostics), timer2(2, clock, intc, ports, pps, diagnostics),
      timer3(3, clock, intc, ports, pps, diagnostics),
      timer4(4, clock, intc, ports, pps, diagnostics),
      timer5(5, clock, intc, ports, pps, diagnostics), oc1(clock, timer2, timer3, diagnostics),
      int2(clock, intc, ports, pps),
      system([this] { software_reset("software reset (RSWRST)"); }),
      i2c1(clock, intc, ports, diagnostics), uart1(clock, intc, ports, pps, diagnostics)
{
    timer2.pair_with(timer3);
    timer3.pair_with(timer2);
    timer4.pair_with(timer5);
    timer5.pair_with(timer4);
    pps.provide_output(PpsOutput::OC1, oc1);

    attach(intc, {"INTCON", "INTSTAT", "IPTMR", "IFS0", "IFS1", "IEC0", "IEC1", "IPC0", "IPC1",
                  "IPC2", "IPC3", "IPC4", "IPC5", "IPC6", "IPC7", "IPC8", "IPC9", "IPC10"});
    attach(ports, {"ANSELA", "TRISA", "PORTA", "LATA", "ODCA", "CNPUA", "CNPDA", "CNCONA",
                   "CNENA", "CNSTATA", "ANSELB", "TRISB", "PORTB", "LATB", "ODCB", "CNPUB",
                   "CNPDB", "CNCONB", "CNENB", "CNSTATB"});
    attach(pps, {"INT2R", "T4CKR", "U1RXR", "RPA0R", "RPB7R"});
    attach(timer1, {"T1CON", "TMR1", "PR1"});
    attach(timer2, {"T2CON", "TMR2", "PR2"});
    attach(timer3, {"T3CON", "TMR3", "PR3"});
    attach(timer4, {"T4CON", "TMR4", "PR4"});
    attach(timer5, {"T5CON", "TMR5", "PR5"});
    attach(oc1, {"OC1CON", "OC1R", "OC1RS"});
    attach(system, {"BMXCON", "SYSKEY", "RCON", "RSWRST"});
    attach(i2c1, {"I2C1CON", "I2C1STAT", "I2C1ADD", "I2C1MSK", "I2C1BRG", "I2C1TRN", "I2C1RCV"});
    attach(uart1, {"U1MODE", "U1STA", "U1TXREG", "U1RXREG", "U1BRG"});

#define VECTOR(number, handler) handlers_[number] = handler;
#include "../firmware/vectors.def"
#undef VECTOR

    current_chip = this;
    install_fault_report();
}

void on_fatal_fault(void (*cleanup)()) { fatal_cleanup = cleanup; }

Chip::~Chip()
{
    if (current_chip == this) {
        current_chip = nullptr;
    }
}

Chip &Chip::current()
{
    if (current_chip == nullptr) {
        std::fprintf(stderr, "sim: firmware code ran with no chip to run on\n");
        std::abort();
    }
    return *current_chip;
}

void Chip::attach(Peripheral &model, std::initializer_list<const char *> registers)
{
    for (const char *name : registers) {
        const RegisterInfo *info = find_register(name);
        if (info == nullptr) {
            std::fprintf(stderr, "sim: register %s is not in the register table\n", name);
            std::abort();
        }
        bus.attach(info->address, model);
    }
    models_.push_back(&model);
}

void Chip::set_handler(int vector, void (*handler)()) { handlers_[vector] = handler; }

void Chip::reset_models()
{
    for (Peripheral *m : models_) {
        m->reset();
    }
    int2.reset();
    // Models that let go of their pins on the way may have raised flags (a pin that falls, a
    // change notice): the interrupt controller comes out of reset last, with every flag clear.
    intc.reset();
}

void Chip::reset_cpu()
{
    ie_ = false;
    ipl_ = 0;
    depth_ = 0;
    poll_count_ = 0;
    taken_ = {};
}

void Chip::enter_main_line()
{
    CodeScope::enter_firmware();
    if (entry_) {
        entry_();
    } else if (FirmwareEntry main = firmware_entry()) {
        main();
    }
}

void Chip::power_on(std::function<void()> entry)
{
    current_chip = this;
    clock.reset();
    diagnostics.clear();
    resets_.clear();
    reset_models();
    for (auto &listener : power_on_listeners_) {
        listener();
    }
    reset_cpu();
    system.note_power_on();
    restore_firmware_data();
    entry_ = std::move(entry);
    main_.start([this] { enter_main_line(); });
}

void Chip::software_reset(std::string_view cause)
{
    resets_.push_back({clock.now(), std::string(cause)});
    reset_models();
    reset_cpu();
    system.note_software_reset();
    restore_firmware_data();
    ++activity_;
    // From inside the firmware this does not return: the main line starts again from main.
    main_.start([this] { enter_main_line(); });
}

void Chip::run_until(Cycles t)
{
    current_chip = this;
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

bool Chip::run_until(const std::function<bool()> &done, Cycles timeout, Cycles slice)
{
    const Cycles end = now() + timeout;
    while (!done()) {
        if (now() >= end) {
            return false;
        }
        run_until(std::min(end, now() + slice));
    }
    return true;
}

void Chip::access(Cycles cost)
{
    if (!main_.inside()) {
        return;  // the harness looking at registers: no time passes for the firmware
    }
    clock.advance_to(clock.now() + cost);
    take_interrupts_then_yield_at_deadline();
}

void Chip::take_interrupts_then_yield_at_deadline()
{
    if (ie_ && intc.any_requested()) {
        take_interrupts();
    }
    if (clock.now() >= deadline_) {
        main_.yield();
    }
}

void Chip::after_write()
{
    if (main_.inside() && ie_ && intc.any_requested()) {
        take_interrupts();
    }
}

void Chip::set_interrupts_enabled(bool on) { ie_ = on; }

void Chip::take_interrupts()
{
    int vector = 0, priority = 0;
    while (ie_ && intc.any_requested() && intc.select(ipl_, vector, priority)) {
        if (!intc.multi_vector()) {
            software_reset("interrupt taken in single-vector mode");
            return;
        }
        void (*handler)() = handlers_[vector];
        if (handler == nullptr) {
            char cause[64];
            std::snprintf(cause, sizeof cause, "interrupt on vector %d, which has no handler", vector);
            software_reset(cause);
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

void Chip::note_shared_write() { ++activity_; }

void Chip::note_register_read() { ++activity_; }

void Chip::note_register_write(std::uint32_t address)
{
    // Masking and unmasking interrupts around a shared access (IECx and its companions) changes
    // nothing a poll could see; every other register write may.
    constexpr std::uint32_t kIec0 = 0xBF881060;  // IEC0, IEC1 and their companions follow
    if ((address & ~0x1Fu) != kIec0) {
        ++activity_;
    }
}

void Chip::note_shared_read(const volatile void *where, const void *site, std::uint64_t value)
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
void Chip::spin_forward()
{
    const Cycles target = std::min(clock.next_time(), deadline_);
    if (target > clock.now()) {
        clock.advance_to(target);
    }
    take_interrupts_then_yield_at_deadline();
}

} // namespace sim
