// The peripheral bus: 32-bit registers at the addresses of the shared register table. The bus
// turns an access to a CLR, SET or INV companion (+4, +8, +C) into a read and a write of the
// base register, so a model sees only whole-register writes and keeps its read-only bits
// itself. An address that no model claims is recorded as a fault and reads as 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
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
    // A read as the CPU makes it, saying also up to when the register keeps its value unless
    // an event fires or a register is written (Peripheral::steady_until), in one look-up.
    std::uint32_t read(std::uint32_t address, Cycles &until)
    {
        std::uint32_t companion = 0;
        const Slot *slot = decode(address, companion);
        if (slot == nullptr || slot->model == nullptr || companion != 0) {
            // The companions read as 0 whatever happens.
            until = slot != nullptr && slot->model != nullptr ? kNever : 0;
            return read(address);
        }
        return slot->model->read_steady(slot->base, until);
    }

    // What the register at `address` holds, without the side effects of a read (no FIFO
    // popped, no flag cleared): the model's read_for_update, so a PORTx gives its latch; a CLR,
    // SET or INV address gives 0. False for an address no model claims.
    bool peek(std::uint32_t address, std::uint32_t &value);

    // Up to when a read at `address` keeps its value unless an event fires or a register is
    // written (see Peripheral::steady_until); 0 for an address no model claims.
    Cycles steady_until(std::uint32_t address) const;
    // Whether a read at `address` can change only at an event or a register write (see
    // Peripheral::steady_between_events); false for an address no model claims.
    bool steady_between_events(std::uint32_t address) const;

    // The CPU skipped `count` reads of `address` that would each have returned what the last
    // one did (Peripheral::repeat_reads).
    void repeat_reads(std::uint32_t address, std::uint64_t count)
    {
        std::uint32_t companion = 0;
        const Slot *slot = decode(address, companion);
        if (slot != nullptr && slot->model != nullptr && companion == 0) {
            slot->model->repeat_reads(address, count);
        }
    }

    // The model that owns a register, for tests; nullptr when none.
    Peripheral *owner(std::uint32_t address) const;
    // The model behind a register's own address (not a companion's), looked up once by whoever
    // reads the same register over and over (the CPU's poll); nullptr when none.
    Peripheral *model_at(std::uint32_t address) const
    {
        std::uint32_t companion = 0;
        const Slot *slot = decode(address, companion);
        return slot != nullptr && companion == 0 ? slot->model : nullptr;
    }

private:
    struct Slot {
        const RegisterInfo *info;
        Peripheral *model;
        std::uint32_t base;  // the register's own address
    };
    // Resolves an address to its register slot and the companion offset (0, 4, 8 or 12);
    // nullptr for an address that is no register.
    const Slot *decode(std::uint32_t address, std::uint32_t &companion) const
    {
        const std::uint32_t page = (address - kFirstPage) >> 12;
        if (page >= kPages || pages_[page] == nullptr || (address & 3u) != 0) {
            return nullptr;
        }
        const std::uint16_t entry = (*pages_[page])[(address >> 2) & 0x3FFu];
        if (entry == 0) {
            return nullptr;
        }
        companion = (entry & 3u) * 4;
        return &slots_[entry >> 2];
    }
    const Slot *slot_at(std::uint32_t address) const;
    void fault(const char *what, std::uint32_t address, const Slot *slot);

    // The decoder is a page table over the peripheral space 0xBF800000..0xBF8FFFFF: a page of
    // 4 KB that holds registers has one entry per word, the slot's index times four plus the
    // companion (1 CLR, 2 SET, 3 INV), 0 for no register.
    static constexpr std::uint32_t kFirstPage = 0xBF800000;
    static constexpr std::uint32_t kPages = 256;
    using Page = std::array<std::uint16_t, 1024>;

    Scheduler &clock_;
    Diagnostics &diagnostics_;
    std::vector<Slot> slots_;  // [0] unused: entry 0 is no register
    std::array<std::unique_ptr<Page>, kPages> pages_;
};

} // namespace sim
