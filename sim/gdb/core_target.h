// The core model as the stub's debug target: the M4K's registers and the chip's memories as
// GDB sees them, the core's instruction hook for the stub's stops, and the chip's monitor
// commands.
//
// - Registers: the GPRs of the current register set (a handler on the shadow set shows the
//   shadow set), Status, LO, HI, BadVAddr, Cause and PC; writes of CP0 registers act as MTC0
//   does (read-only bits kept). Halted in a delay slot, the pc shows the branch before it, as
//   the chip's debug unit does; writing that same value back leaves the core in the slot,
//   another value moves execution there.
// - Memory: RAM and flash byte for byte; a write to flash is taken as a programmer would write
//   it. An SFR reads as what the register holds (Bus::peek), with no side effect: U1RXREG and
//   I2C1RCV do not pop, flags are not cleared, and PORTx shows its latch (`monitor pins` gives
//   the pin levels). There the chip differs: its debugger reads through the bus, so a read of
//   U1RXREG pops the FIFO and PORTx reads the pins. An SFR write is a write on the bus, side
//   effects and all, as on the chip. Addresses of registers the models do not have, and every
//   address where the chip has no memory, answer an error.
// - Speed: while a step or a stop is due, or for the first instruction after a resume, the
//   core asks the stub before every instruction, which costs it its fast path and the poll
//   fast-forward. Otherwise it runs at full speed with the breakpoints marked in its decoded
//   code and the watchpoints' RAM words marked for its loads and stores (core.h, StopPoints):
//   it asks the stub only there. The connection is looked at (for a Ctrl-C) at each
//   millisecond of virtual time, no more often than every few milliseconds of wall time; the
//   look changes nothing in the run.
// - Watchpoints: RAM only, through either KSEG0 or KSEG1; the instruction about to run is
//   decoded for the bytes its load or store touches (LWL/LWR/SWL/SWR their part of the word).
//   An SC that will fail counts as a store; an unaligned access, which raises an address error
//   instead, as none.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "core/core_cpu.h"
#include "debug_target.h"
#include "monitor.h"
#include "stub.h"

namespace sim::gdb {

// Thrown out of the run when the debugger kills it: the front end ends the run there.
class RunKilled : public std::runtime_error {
public:
    RunKilled() : std::runtime_error("the debugger killed the run") {}
};

class CoreTarget : public DebugTarget, public CoreDebugger {
public:
    explicit CoreTarget(CoreCpu &cpu);
    ~CoreTarget() override;
    CoreTarget(const CoreTarget &) = delete;
    CoreTarget &operator=(const CoreTarget &) = delete;

    // Puts the core under `stub`: it halts before its next instruction (the first one, when
    // attached before power-on).
    void attach(Stub &stub);

    bool read_register(int n, std::uint32_t &value) override;
    bool write_register(int n, std::uint32_t value) override;
    bool read_memory(std::uint32_t address, std::uint8_t *out, std::size_t length) override;
    bool write_memory(std::uint32_t address, const std::uint8_t *data, std::size_t length) override;
    bool ram_offset(std::uint32_t address, std::uint32_t length, std::uint32_t &offset) override;
    bool next_ram_access(RamAccess &access) override;
    void stop_points_changed(const std::vector<std::uint32_t> &breakpoints,
                             const std::vector<RamWatch> &watchpoints) override;
    bool monitor(const std::string &command, std::string &output) override;

    bool before_instruction(std::uint32_t pc) override;
    bool after_access(std::uint32_t, unsigned, bool) override { return false; }
    void halted() override;
    void faulted() override;

private:
    bool write_sfrs(std::uint32_t address, const std::uint8_t *data, std::size_t length);
    std::string power_on_reset();
    void let_go_if_gone();
    void watch_as_needed();
    void watch_every_instruction(bool every);
    void look_at_connection();

    CoreCpu &cpu_;
    Core &core_;
    Chip &chip_;
    ChipMonitor monitor_;
    Stub *stub_ = nullptr;
    bool every_instruction_ = true;  // as CoreCpu::set_debugger attaches
    Event look_;
    std::chrono::steady_clock::time_point last_look_{};
};

} // namespace sim::gdb
