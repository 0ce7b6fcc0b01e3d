/*
 * Holds a few system registers and runs the software reset as a small state machine. Writes to
 * SYSKEY move the unlock step from 0 to 2, only at step 2 does RSWRST take its bit, and a read
 * with that bit set calls the reset callback.
 */
#include "system.h"

namespace sim {

namespace {
constexpr std::uint32_t kBmxcon = 0xBF882000, kSyskey = 0xBF80F230;
constexpr std::uint32_t kRcon = 0xBF80F600, kRswrst = 0xBF80F610;
constexpr std::uint32_t kBmxconReset = 0x001F0041;
constexpr std::uint32_t kBmxconWritable = 0x041F0047;
} // namespace

SystemControl::SystemControl(std::function<void()> software_reset)
    : software_reset_(std::move(software_reset))
{
    reset();
}

void SystemControl::reset()
{
    // RCON is left alone here, since its bits outlast a software reset.
    bmxcon_ = kBmxconReset;
    rswrst_ = 0;
    unlock_step_ = 0;
}

std::uint32_t SystemControl::read(std::uint32_t address)
{
    switch (address) {
    case kBmxcon: return bmxcon_;
    case kRcon: return rcon_;
    case kRswrst:
        if (rswrst_ & 1u) {
            software_reset_();
        }
        return rswrst_;
    default: return 0;  // SYSKEY reads 0
    }
}

// A CLR, SET or INV write of RSWRST must not count as the read that triggers the reset.
std::uint32_t SystemControl::read_for_update(std::uint32_t address)
{
    return address == kRswrst ? rswrst_ : read(address);
}

void SystemControl::write(std::uint32_t address, std::uint32_t value)
{
    switch (address) {
    case kBmxcon: bmxcon_ = value & kBmxconWritable; break;
    case kRcon: rcon_ = value & 0xFFFFu; break;
    case kSyskey:
        if (value == 0xAA996655u) {
            unlock_step_ = 1;
        } else if (value == 0x556699AAu && unlock_step_ == 1) {
            unlock_step_ = 2;
        } else {
            // Any other value, or the second key without the first, starts the sequence over. Step
            // 2 lasts until the next SYSKEY write or reset.
            unlock_step_ = 0;
        }
        break;
    case kRswrst:
        if (unlock_step_ == 2) {
            rswrst_ = value & 1u;
        }
        break;
    default: break;
    }
}

} // namespace sim
