#include "core_target.h"

#include <cstdio>

#include "chip.h"
#include "registers.h"

namespace sim::gdb {

namespace {

constexpr std::uint32_t kKseg1 = 0xA0000000u;
// While the core runs freely: looks at the connection on this grid of virtual time, but no
// more often than this in wall time.
constexpr Cycles kLookEvery = ms(1);
constexpr auto kLookAtMostEvery = std::chrono::milliseconds(5);

std::int32_t sign16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }

// The bytes a load or store at `address` touches, by its opcode; false for no access.
bool access_of(std::uint32_t opcode, std::uint32_t address, std::uint32_t &first,
               std::uint32_t &length, bool &write)
{
    const std::uint32_t in_word = address & 3;
    write = opcode >= 0x28 && opcode != 0x30;  // stores are 0x28..0x2E and SC, 0x38
    switch (opcode) {
    case 0x20: case 0x24: case 0x28: length = 1; break;                 // LB LBU SB
    case 0x21: case 0x25: case 0x29: length = 2; break;                 // LH LHU SH
    case 0x23: case 0x2B: case 0x30: case 0x38: length = 4; break;      // LW SW LL SC
    case 0x22: case 0x2A:                                                // LWL SWL
        first = address - in_word;
        length = in_word + 1;
        return true;
    case 0x26: case 0x2E:                                                // LWR SWR
        first = address;
        length = 4 - in_word;
        return true;
    default: return false;
    }
    first = address;
    return (address & (length - 1)) == 0;  // unaligned: an address error, no access
}

} // namespace

CoreTarget::CoreTarget(CoreCpu &cpu)
    : cpu_(cpu), core_(cpu.core()), chip_(cpu.chip()),
      monitor_(chip_, [this] { return power_on_reset(); }),
      look_(chip_.clock, "debugger connection", [this] { look_at_connection(); })
{
}

CoreTarget::~CoreTarget()
{
    if (stub_ != nullptr) {
        cpu_.set_debugger(nullptr);
    }
}

void CoreTarget::attach(Stub &stub)
{
    stub_ = &stub;
    cpu_.set_debugger(this);
}

// ---- Registers ----

bool CoreTarget::read_register(int n, std::uint32_t &value)
{
    if (n >= 0 && n < 32) {
        value = core_.gpr(n);
        return true;
    }
    switch (n) {
    case kStatus: value = core_.cp0(cp0::kStatus); return true;
    case kLo: value = core_.lo(); return true;
    case kHi: value = core_.hi(); return true;
    case kBadVAddr: value = core_.cp0(cp0::kBadVAddr); return true;
    case kCause: value = core_.cp0(cp0::kCause); return true;
    case kPc: value = core_.in_delay_slot() ? core_.pc() - 4 : core_.pc(); return true;
    case kEpc: value = core_.cp0(cp0::kEpc); return true;
    default: return false;  // the FPU the core does not have
    }
}

bool CoreTarget::write_register(int n, std::uint32_t value)
{
    if (n >= 0 && n < 32) {
        core_.set_gpr(n, value);
        return true;
    }
    switch (n) {
    case kStatus: core_.set_cp0(cp0::kStatus, 0, value); return true;
    case kLo: core_.set_lo(value); return true;
    case kHi: core_.set_hi(value); return true;
    case kBadVAddr: core_.set_cp0(cp0::kBadVAddr, 0, value); return true;
    case kCause: core_.set_cp0(cp0::kCause, 0, value); return true;
    case kEpc: core_.set_cp0(cp0::kEpc, 0, value); return true;
    case kPc:
        // The branch of the delay slot the core waits in, as read_register shows it: no move.
        if (!(core_.in_delay_slot() && value == core_.pc() - 4)) {
            core_.set_pc(value);
        }
        return true;
    default: return false;
    }
}

// ---- Memory ----

bool CoreTarget::read_memory(std::uint32_t address, std::uint8_t *out, std::size_t length)
{
    return core_.peek(address, out, static_cast<std::uint32_t>(length));
}

bool CoreTarget::write_memory(std::uint32_t address, const std::uint8_t *data, std::size_t length)
{
    const auto n = static_cast<std::uint32_t>(length);
    if (MemoryMap::is_sfr(to_physical(address)) && MemoryMap::is_sfr(to_physical(address + n - 1))) {
        return write_sfrs(address, data, length);
    }
    return core_.poke(address, data, n);
}

// Each register written whole, its other bytes as they were: the bus has 32-bit registers.
bool CoreTarget::write_sfrs(std::uint32_t address, const std::uint8_t *data, std::size_t length)
{
    const std::uint32_t first = (to_physical(address) | kKseg1) & ~3u;
    const std::uint32_t last = (to_physical(address + static_cast<std::uint32_t>(length) - 1) |
                                kKseg1) & ~3u;
    for (std::uint32_t word = first; word <= last; word += 4) {
        std::uint32_t held;
        if (!chip_.bus.peek(word, held)) {
            return false;  // checked for all before any is written
        }
    }
    const std::uint32_t start = (to_physical(address) | kKseg1);
    for (std::uint32_t word = first; word <= last; word += 4) {
        std::uint32_t value;
        chip_.bus.peek(word, value);
        for (unsigned byte = 0; byte < 4; ++byte) {
            const std::uint32_t at = word + byte;
            if (at >= start && at - start < length) {
                value = (value & ~(0xFFu << (8 * byte))) |
                        (static_cast<std::uint32_t>(data[at - start]) << (8 * byte));
            }
        }
        chip_.bus.write(word, value);
    }
    return true;
}

bool CoreTarget::ram_offset(std::uint32_t address, std::uint32_t length, std::uint32_t &offset)
{
    if (!kernel_segment(address) || length == 0 || length > kRamSize) {
        return false;
    }
    const std::uint32_t phys = to_physical(address);
    if (phys >= kRamPhysical + kRamSize || phys - kRamPhysical > kRamSize - length) {
        return false;
    }
    offset = phys - kRamPhysical;
    return true;
}

bool CoreTarget::next_ram_access(RamAccess &access)
{
    std::uint32_t word;
    if (!core_.peek(core_.pc(), &word, 4)) {
        return false;
    }
    const std::uint32_t base = (word >> 21) & 31;
    const std::uint32_t address = core_.gpr(static_cast<int>(base)) +
                                  static_cast<std::uint32_t>(sign16(word));
    std::uint32_t first, length;
    bool write;
    return access_of(word >> 26, address, first, length, write) &&
           ram_offset(first, length, access.ram_offset) &&
           (access.length = length, access.write = write, true);
}

void CoreTarget::stop_points_changed(const std::vector<std::uint32_t> &breakpoints,
                                     const std::vector<RamWatch> &watchpoints)
{
    core_.set_breakpoints(breakpoints);
    std::vector<WatchedRam> ram;
    for (const RamWatch &w : watchpoints) {
        ram.push_back({w.ram_offset, w.length, w.reads, w.writes});
    }
    core_.set_watched_ram(ram);
}

// ---- The monitor ----

bool CoreTarget::monitor(const std::string &command, std::string &output)
{
    return monitor_.run(command, output);
}

// What a debugger's reset of the chip is here: the chip's power-on reset at the time it is
// now (the board and the trace go on; virtual time cannot go back), RAM cleared and RCON
// showing a power-on, the core waiting at the reset vector.
std::string CoreTarget::power_on_reset()
{
    chip_.software_reset("debugger reset (monitor reset)");
    chip_.system.note_power_on();
    core_.memory().clear_ram();
    core_.run_until(core_.now());  // the reset takes effect; no instruction runs
    char where[64];
    std::snprintf(where, sizeof where, "cycle %llu: the core waits at 0x%08x",
                  static_cast<unsigned long long>(chip_.now()), core_.pc());
    // GDB keeps the registers it has read: they are stale until it reads them again.
    return "power-on reset at " + std::string(where) +
           "\n(\"maintenance flush register-cache\" shows GDB the registers as they are now)\n";
}

// ---- The core's hooks ----

bool CoreTarget::before_instruction(std::uint32_t pc)
{
    const bool stop = stub_->stop_before(pc, core_.in_delay_slot());
    // A debugger that went away while the core ran: stop once, to let go of the core.
    if (stop || !stub_->attached()) {
        return true;
    }
    // The first instruction after a resume has been let through: on at full speed.
    watch_every_instruction(stub_->needs_every_instruction());
    return false;
}

void CoreTarget::halted()
{
    stub_->halted();
    let_go_if_gone();
    watch_as_needed();
}

void CoreTarget::faulted()
{
    const std::string cause = core_.fault() ? core_.fault()->cause : "an unknown fault";
    stub_->faulted(Signal::Abrt, "the core cannot carry on: " + cause + "\n");
    let_go_if_gone();
    watch_as_needed();
}

void CoreTarget::let_go_if_gone()
{
    if (stub_->attached()) {
        return;
    }
    const bool killed = stub_->kill_requested();
    cpu_.set_debugger(nullptr);
    look_.cancel();
    stub_ = nullptr;
    if (killed) {
        throw RunKilled();
    }
}

void CoreTarget::watch_as_needed()
{
    if (stub_ != nullptr) {
        watch_every_instruction(stub_->needs_every_instruction());
    }
}

// Every instruction asked about, with no look at the connection needed (the stub looks at it
// itself); or only the stop points, with a look now and then.
void CoreTarget::watch_every_instruction(bool every)
{
    if (every == every_instruction_) {
        return;
    }
    every_instruction_ = every;
    if (every) {
        look_.cancel();
        core_.attach(this, CoreObserver::Mode::EveryInstruction);
    } else {
        core_.attach(this, CoreObserver::Mode::StopPoints);
        // On the grid the front end's own millisecond tick keeps, so as to add no moment at
        // which anything happens.
        look_.schedule_at((chip_.now() / kLookEvery + 1) * kLookEvery);
    }
}

void CoreTarget::look_at_connection()
{
    const auto wall = std::chrono::steady_clock::now();
    if (wall - last_look_ >= kLookAtMostEvery) {
        last_look_ = wall;
        stub_->poll();
        if (!stub_->attached()) {
            let_go_if_gone();  // gone, not killed: nothing is thrown
            return;
        }
        if (stub_->needs_every_instruction()) {
            watch_every_instruction(true);  // a Ctrl-C: the next instruction stops
            return;
        }
    }
    look_.schedule_at(chip_.now() + kLookEvery);
}

} // namespace sim::gdb
