// The peripheral bus: 32-bit registers at the addresses of the shared register table. The bus
// turns an access to a CLR, SET or INV companion (+4, +8, +C) into a read and a write of the
// base register, so a model sees only whole-register writes and keeps its read-only bits
// itself. An address that no model claims is recorded as a fault and reads as 0.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "diagnostics.h"
#include "peripheral.h"
#include "scheduler.h"

namespace sim {

struct RegisterInfo {
    const char *name;
    std::uint32_t address;
    bool companions;  // CLR/SET/INV at +4/+8/+C
};

// Every register of the shared table, in table order.
const std::vector<RegisterInfo> &register_table();
// The table entry at exactly this address, or nullptr.
const RegisterInfo *find_register(std::uint32_t address);
const RegisterInfo *find_register(const std::string &name);

class Bus {
public:
    Bus(Scheduler &clock, Diagnostics &diagnostics);

    // Hands the register at `address` (from the table) to `model`.
    void attach(std::uint32_t address, Peripheral &model);

    std::uint32_t read(std::uint32_t address);
    void write(std::uint32_t address, std::uint32_t value);

    // What the register at `address` holds, without the side effects of a read (no FIFO
    // popped, no flag cleared): the model's read_for_update, so a PORTx gives its latch; a CLR,
    // SET or INV address gives 0. False for an address no model claims.
    bool peek(std::uint32_t address, std::uint32_t &value);

    // Whether a read at `address` can change only at an event or a register write (see
    // Peripheral::steady_between_events); false for an address no model claims.
    bool steady_between_events(std::uint32_t address) const;

    // The model that owns a register, for tests; nullptr when none.
    Peripheral *owner(std::uint32_t address) const;

private:
    struct Slot {
        const RegisterInfo *info;
        Peripheral *model;
    };
    // Resolves an address to its register slot and the companion offset (0, 4, 8 or 12).
    Slot *decode(std::uint32_t address, std::uint32_t &companion);
    void fault(const char *what, std::uint32_t address, const Slot *slot);

    Scheduler &clock_;
    Diagnostics &diagnostics_;
    struct Decoded {
        Slot *slot;
        std::uint32_t companion;  // 0, or 4, 8, 12 for CLR, SET, INV
    };
    std::unordered_map<std::uint32_t, Slot> slots_;
    std::unordered_map<std::uint32_t, Decoded> decode_;  // every valid address
};

} // namespace sim
