// System registers: the bus matrix (BMXCON, accepted and stored; wait states have no effect
// on timing here) and the software reset (SYSKEY unlock, RSWRST, RCON.SWR).
//
// A software reset follows the chip's sequence: write 0xAA996655 then 0x556699AA to SYSKEY,
// set RSWRST.SWRST, then read RSWRST; the read resets the chip. RCON keeps its bits through a
// software reset: a power-on leaves POR and BOR set, a software reset adds SWR. Not modelled:
// the other reset causes in RCON, and the lock of other registers by SYSKEY.
#pragma once

#include <functional>

#include "peripheral.h"

namespace sim {

class SystemControl : public Peripheral {
public:
    explicit SystemControl(std::function<void()> software_reset);
    const char *name() const override { return "system"; }
    void reset() override;
    std::uint32_t read(std::uint32_t address) override;
    void write(std::uint32_t address, std::uint32_t value) override;
    std::uint32_t read_for_update(std::uint32_t address) override;

    // RCON after a power-on: POR and BOR set, nothing else.
    void note_power_on() { rcon_ = 0x3u; }
    // Set by a software reset: RCON.SWR reads 1 afterwards.
    void note_software_reset() { rcon_ |= 1u << 6; }

private:
    std::function<void()> software_reset_;
    std::uint32_t bmxcon_ = 0, rcon_ = 0, rswrst_ = 0;
    int unlock_step_ = 0;
};

} // namespace sim
