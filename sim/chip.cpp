#include "chip.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

Chip::Chip() : Chip(make_pc_cpu) {}

Chip::Chip(const CpuMaker &make)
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

    current_ = this;
    cpu_ = make(*this);
    pc_cpu_ = dynamic_cast<PcCpu *>(cpu_.get());
}

Chip::~Chip()
{
    if (current_ == this) {
        current_ = nullptr;
    }
}

void Chip::no_current_chip()
{
    std::fprintf(stderr, "sim: firmware code ran with no chip to run on\n");
    std::abort();
}

void Chip::not_a_pc_cpu()
{
    std::fprintf(stderr, "sim: the chip does not run the PC build's CPU\n");
    std::abort();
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

void Chip::power_on(std::function<void()> entry)
{
    current_ = this;
    clock.reset();
    diagnostics.clear();
    resets_.clear();
    reset_models();
    for (auto &listener : power_on_listeners_) {
        listener();
    }
    system.note_power_on();
    if (pc_cpu_ != nullptr) {
        pc_cpu_->set_entry(std::move(entry));
    } else if (entry) {
        std::fprintf(stderr, "sim: only the PC build's CPU runs a main line given as a function\n");
        std::abort();
    }
    cpu_->power_on();
}

void Chip::software_reset(std::string_view cause)
{
    resets_.push_back({clock.now(), std::string(cause)});
    reset_models();
    system.note_software_reset();
    // From inside the firmware this may not return: the CPU starts again from its reset.
    cpu_->software_reset();
}

void Chip::run_until(Cycles t)
{
    current_ = this;
    // Up to the deadline only the firmware and the models look at the models, where the PC CPU
    // runs it (the CPU yields only at an access at or past the deadline, events due by then
    // fired): a model may leave out what they could not see (I2c1's devices told a byte late).
    clock.set_horizon(pc_cpu_ != nullptr ? t : 0);
    cpu_->run_until(t);
    clock.set_horizon(0);
}

bool Chip::run_until(const std::function<bool()> &done, Cycles timeout, Cycles slice)
{
    const Cycles end = now() + timeout;
    // The PC CPU checks `done` at the end of each slice itself, in the harness's stead, while
    // the main line runs; this loop checks it where the main line does not (before the first
    // slice, after a slice whose main line has ended).
    PcCpu::SlicedRun sliced{done, end, slice, false, false, nullptr};
    struct Watch {
        PcCpu *cpu;
        ~Watch()
        {
            if (cpu != nullptr) {
                cpu->watch(nullptr);
            }
        }
    } watch{slice > 0 ? pc_cpu_ : nullptr};
    if (watch.cpu != nullptr) {
        watch.cpu->watch(&sliced);
    }
    while (!done()) {
        if (now() >= end) {
            return false;
        }
        run_until(std::min(end, now() + slice));
        if (sliced.settled) {
            if (sliced.error) {
                std::rethrow_exception(sliced.error);
            }
            return sliced.met;
        }
    }
    return true;
}

} // namespace sim
