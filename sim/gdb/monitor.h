// The monitor commands (`monitor WORD` in GDB): what the chip has and GDB cannot see, in one
// table: the virtual time, a power-on reset, the interrupt controller's pending sources and the
// pin levels. Only `reset` changes anything.
#pragma once

#include <functional>
#include <string>

#include "chip.h"

namespace sim::gdb {

class ChipMonitor {
public:
    // `reset` performs a power-on reset of the chip and says what it did.
    ChipMonitor(Chip &chip, std::function<std::string()> reset)
        : chip_(chip), reset_(std::move(reset))
    {
    }

    // Runs `command` and appends what it prints; false when there is no such command.
    bool run(const std::string &command, std::string &out);

private:
    friend struct ChipMonitorCommands;
    std::string help() const;
    std::string time() const;
    std::string interrupts() const;
    std::string pins() const;

    Chip &chip_;
    std::function<std::string()> reset_;
};

} // namespace sim::gdb
