#include "monitor.h"

#include <cstdio>

namespace sim::gdb {

namespace {

struct Command {
    const char *name;
    const char *summary;
    std::string (*run)(ChipMonitor &monitor);
};

std::string line(const char *format, auto... values)
{
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

// The table: a command's name, what it does, and how.
struct ChipMonitorCommands {
    static constexpr Command kCommands[] = {
        {"help", "this list", [](ChipMonitor &m) { return m.help(); }},
        {"time", "the virtual time (it stands still while the target is halted)",
         [](ChipMonitor &m) { return m.time(); }},
        {"reset", "a power-on reset of the chip; the target stays halted at the reset vector",
         [](ChipMonitor &m) { return m.reset_(); }},
        {"interrupts", "the interrupt sources whose flag is set, with enable and priority",
         [](ChipMonitor &m) { return m.interrupts(); }},
        {"pins", "every pin's level and direction", [](ChipMonitor &m) { return m.pins(); }},
    };
};

bool ChipMonitor::run(const std::string &command, std::string &out)
{
    const std::string word = trimmed(command);
    for (const Command &c : ChipMonitorCommands::kCommands) {
        if (word == c.name) {
            out += c.run(*this);
            return true;
        }
    }
    out += "unknown monitor command \"" + word + "\"; \"monitor help\" lists them\n";
    return false;
}

std::string ChipMonitor::help() const
{
    std::string out = "monitor commands of the virtual PIC32MX220F032B:\n";
    for (const Command &c : ChipMonitorCommands::kCommands) {
        out += line("  %-11s %s\n", c.name, c.summary);
    }
    return out;
}

std::string ChipMonitor::time() const
{
    const Cycles now = chip_.now();
    return line("virtual time %llu.%09llu s (cycle %llu at 40 MHz)\n",
                static_cast<unsigned long long>(now / kSysclkHz),
                static_cast<unsigned long long>(now % kSysclkHz * 25),
                static_cast<unsigned long long>(now));
}

std::string ChipMonitor::interrupts() const
{
    const IntController &intc = chip_.intc;
    std::string out = line("interrupt controller: %s-vector mode; sources with their flag set:\n",
                           intc.multi_vector() ? "multi" : "single");
    int pending = 0;
    for (int irq = 0; irq < kIrqCount; ++irq) {
        if (!intc.flag(irq)) {
            continue;
        }
        const int vector = vector_of(irq);
        out += line("  IRQ %2d %-7s vector %2d  %-8s  priority %d.%d\n", irq, irq_name(irq), vector,
                    intc.enabled(irq) ? "enabled" : "masked", intc.vector_priority(vector),
                    intc.vector_subpriority(vector));
        ++pending;
    }
    if (pending == 0) {
        out += "  none\n";
    }
    return out;
}

std::string ChipMonitor::pins() const
{
    const Ports &ports = chip_.ports;
    std::string out = "pin   level  direction\n";
    for (int port = 0; port < 2; ++port) {
        for (int bit = 0; bit < 16; ++bit) {
            if (!is_pin(port, bit)) {
                continue;
            }
            const Pin p = make_pin(port, bit);
            out += line("%-5s %-6s %s%s\n", pin_name(p), ports.level(p) ? "high" : "low",
                        ports.is_output(p) ? "output" : "input",
                        ports.is_analog(p) ? " (analog: the digital input reads 0)" : "");
        }
    }
    return out;
}

} // namespace sim::gdb
