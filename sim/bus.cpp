#include "bus.h"

#include <cstdio>

namespace sim {

const std::vector<RegisterInfo> &register_table()
{
    static const std::vector<RegisterInfo> table = {
#define REGISTER(name, addr, companions, fields) {#name, addr, #companions[0] == 'C'},
#include "../firmware/registers.def"
#undef REGISTER
    };
    return table;
}

const RegisterInfo *find_register(std::uint32_t address)
{
    for (const RegisterInfo &r : register_table()) {
        if (r.address == address) {
            return &r;
        }
    }
    return nullptr;
}

const RegisterInfo *find_register(const std::string &name)
{
    for (const RegisterInfo &r : register_table()) {
        if (name == r.name) {
            return &r;
        }
    }
    return nullptr;
}

Bus::Bus(Scheduler &clock, Diagnostics &diagnostics) : clock_(clock), diagnostics_(diagnostics)
{
    for (const RegisterInfo &r : register_table()) {
        slots_[r.address] = Slot{&r, nullptr};
    }
    // Every companion address gets its own entry, so an access costs one look-up. (Pointers to
    // the elements of an unordered_map stay valid.)
    for (const RegisterInfo &r : register_table()) {
        Slot *slot = &slots_.at(r.address);
        decode_[r.address] = {slot, 0};
        if (r.companions) {
            for (std::uint32_t offset : {0x4u, 0x8u, 0xCu}) {
                decode_[r.address + offset] = {slot, offset};
            }
        }
    }
}

void Bus::attach(std::uint32_t address, Peripheral &model)
{
    auto it = slots_.find(address);
    if (it == slots_.end()) {
        std::fprintf(stderr, "sim: register 0x%08X is not in the register table\n", address);
        std::abort();
    }
    it->second.model = &model;
}

Peripheral *Bus::owner(std::uint32_t address) const
{
    auto it = slots_.find(address);
    return it == slots_.end() ? nullptr : it->second.model;
}

bool Bus::steady_between_events(std::uint32_t address) const
{
    auto it = decode_.find(address);
    if (it == decode_.end() || it->second.slot->model == nullptr) {
        return false;
    }
    // The companions read as 0 whatever happens.
    return it->second.companion != 0 ||
           it->second.slot->model->steady_between_events(it->second.slot->info->address);
}

Bus::Slot *Bus::decode(std::uint32_t address, std::uint32_t &companion)
{
    auto it = decode_.find(address);
    if (it == decode_.end()) {
        return nullptr;
    }
    companion = it->second.companion;
    return it->second.slot;
}

void Bus::fault(const char *what, std::uint32_t address, const Slot *slot)
{
    char text[96];
    if (slot != nullptr) {
        std::snprintf(text, sizeof text, "%s of %s, which no model implements", what,
                      slot->info->name);
    } else {
        std::snprintf(text, sizeof text, "%s of unknown address 0x%08X", what, address);
    }
    diagnostics_.record(clock_.now(), "bus", text);
}

bool Bus::peek(std::uint32_t address, std::uint32_t &value)
{
    std::uint32_t companion = 0;
    const Slot *slot = decode(address, companion);
    if (slot == nullptr || slot->model == nullptr) {
        return false;
    }
    value = companion != 0 ? 0 : slot->model->read_for_update(slot->info->address);
    return true;
}

std::uint32_t Bus::read(std::uint32_t address)
{
    std::uint32_t companion = 0;
    Slot *slot = decode(address, companion);
    if (slot == nullptr || slot->model == nullptr) {
        fault("read", address, slot);
        return 0;
    }
    if (companion != 0) {
        // The companions are write-only strobes; they read as 0.
        return 0;
    }
    return slot->model->read(slot->info->address);
}

void Bus::write(std::uint32_t address, std::uint32_t value)
{
    std::uint32_t companion = 0;
    Slot *slot = decode(address, companion);
    if (slot == nullptr || slot->model == nullptr) {
        fault("write", address, slot);
        return;
    }
    Peripheral &m = *slot->model;
    const std::uint32_t base = slot->info->address;
    switch (companion) {
    case 0x0: m.write(base, value); break;
    case 0x4: m.write(base, m.read_for_update(base) & ~value); break;
    case 0x8: m.write(base, m.read_for_update(base) | value); break;
    default: m.write(base, m.read_for_update(base) ^ value); break;
    }
}

} // namespace sim
