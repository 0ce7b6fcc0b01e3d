/*
 * Builds the register list from the shared definition file and routes each access to the model
 * that owns the register. The constructor gives every register a slot with no model and enters it
 * in the page table; attach() then fills in the model, and until it has, a read or write of that
 * register ends in fault(). The access methods share one look-up, decode(), which yields the slot
 * and the companion offset, and they call the model with the register's own address.
 */
#include "bus.h"

#include <cstdio>

namespace sim {

const std::vector<RegisterInfo> &register_table()
{
    // The companions column is turned into a string and only its first letter counts: a 'C' gives
    // the register its CLR, SET and INV addresses. The table is built on the first call and not
    // changed afterwards, so pointers into it, such as those the bus slots keep, stay valid.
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

// Chip::attach() aborts on the nullptr a name outside the table gives, so a misspelt name stops
// the program while the chip is being built.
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
    // This goes in before the loop so that the first register gets index 1 and no real entry can
    // come out as 0.
    slots_.push_back(Slot{nullptr, nullptr, 0});
    for (const RegisterInfo &r : register_table()) {
        // The subtraction is unsigned, so an address below the first page wraps to a huge page
        // number and the one comparison catches both ends: 0xBF7FFFFC gives page 0xFFFFF.
        const std::uint32_t page = (r.address - kFirstPage) >> 12;
        if (page >= kPages || (r.address & 3u) != 0) {
            std::fprintf(stderr, "sim: register %s at 0x%08X is outside the peripheral space\n",
                         r.name, r.address);
            std::abort();
        }
        slots_.push_back(Slot{&r, nullptr, r.address});
        const auto index = static_cast<std::uint16_t>(slots_.size() - 1);
        // For example, a register with companions at 0xBF886010 in slot 5 fills words 4 to 7 of
        // page 0x86 with 20, 21, 22 and 23; decode() gets the slot back as entry >> 2 and the
        // companion from the low two bits.
        for (std::uint16_t companion = 0; companion < (r.companions ? 4 : 1); ++companion) {
            const std::uint32_t address = r.address + 4u * companion;
            std::unique_ptr<Page> &p = pages_[(address - kFirstPage) >> 12];
            if (p == nullptr) {
                p = std::make_unique<Page>();
                p->fill(0);
            }
            (*p)[(address >> 2) & 0x3FFu] = static_cast<std::uint16_t>(index * 4 + companion);
        }
    }
}

// Rejects companion addresses, so attach() and owner() accept only a register's own address.
const Bus::Slot *Bus::slot_at(std::uint32_t address) const
{
    std::uint32_t companion = 0;
    const Slot *slot = decode(address, companion);
    return slot != nullptr && companion == 0 ? slot : nullptr;
}

void Bus::attach(std::uint32_t address, Peripheral &model)
{
    const Slot *slot = slot_at(address);
    if (slot == nullptr) {
        std::fprintf(stderr, "sim: register 0x%08X is not in the register table\n", address);
        std::abort();
    }
    // slot_at() hands out a const pointer, so its position is used to reach the writable slot.
    // Attaching a second model to the same register replaces the first.
    slots_[static_cast<std::size_t>(slot - slots_.data())].model = &model;
}

Peripheral *Bus::owner(std::uint32_t address) const
{
    const Slot *slot = slot_at(address);
    return slot == nullptr ? nullptr : slot->model;
}

// Without a model the answer is false, because each read there also goes to fault() and so does
// more than return a value.
bool Bus::steady_between_events(std::uint32_t address) const
{
    std::uint32_t companion = 0;
    const Slot *slot = decode(address, companion);
    if (slot == nullptr || slot->model == nullptr) {
        return false;
    }
    // The companions read as 0 whatever happens.
    return companion != 0 || slot->model->steady_between_events(slot->info->address);
}

Cycles Bus::steady_until(std::uint32_t address) const
{
    std::uint32_t companion = 0;
    const Slot *slot = decode(address, companion);
    if (slot == nullptr || slot->model == nullptr) {
        return 0;
    }
    return companion != 0 ? kNever : slot->model->steady_until(slot->info->address);
}

void Bus::fault(const char *what, std::uint32_t address, const Slot *slot)
{
    // snprintf cuts a longer text to fit and still terminates it. A slot without a model is named
    // by its register; no slot at all means that the address, perhaps a misaligned one, is no
    // register.
    char text[96];
    if (slot != nullptr) {
        std::snprintf(text, sizeof text, "%s of %s, which no model implements", what,
                      slot->info->name);
    } else {
        std::snprintf(text, sizeof text, "%s of unknown address 0x%08X", what, address);
    }
    diagnostics_.record(clock_.now(), "bus", text);
}

// Unlike read(), this records no fault, and it leaves `value` untouched when it returns false.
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
    const Slot *slot = decode(address, companion);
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
    const Slot *slot = decode(address, companion);
    if (slot == nullptr || slot->model == nullptr) {
        fault("write", address, slot);
        return;
    }
    Peripheral &m = *slot->model;
    const std::uint32_t base = slot->info->address;
    // With 0xF0 in the register, writing 0x30 to CLR stores 0xC0, 0x0F to SET stores 0xFF, and
    // 0xFF to INV stores 0x0F. The old value comes from read_for_update() so that the update does
    // not set off a read's side effects. decode() yields only 0, 4, 8 or 12, so the default case
    // is INV.
    switch (companion) {
    case 0x0: m.write(base, value); break;
    case 0x4: m.write(base, m.read_for_update(base) & ~value); break;
    case 0x8: m.write(base, m.read_for_update(base) | value); break;
    default: m.write(base, m.read_for_update(base) ^ value); break;
    }
}

} // namespace sim
