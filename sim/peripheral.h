// The face every peripheral model shows to the bus.
#pragma once

#include <cstdint>

namespace sim {

class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual const char *name() const = 0;
    // Back to the chip's reset state; pending events of the model are cancelled.
    virtual void reset() = 0;
    // One access to the register at `address` (its base address: the bus resolves the CLR, SET
    // and INV companions into a read and a write of the base register). A read of a register
    // that has companions must have no side effect, since the bus reads before it writes.
    virtual std::uint32_t read(std::uint32_t address) = 0;
    virtual void write(std::uint32_t address, std::uint32_t value) = 0;
};

} // namespace sim
