// Interrupt controller, multi-vector mode: INTCON, INTSTAT, IPTMR, IFS0/IFS1, IEC0/IEC1 and
// IPC0..IPC10 with the chip's field positions.
//
// A source is identified by its IRQ number (its bit in IFSx/IECx, IRQ 0..63); several sources
// may share a vector (the three UART1 sources share vector 32). A vector's priority and
// sub-priority come from its IPC field. The CPU asks for the vector to take; the controller
// itself never runs code.
//
// Not modelled: the proximity timer (IPTMR and INTCON.TPC are stored only), single-vector
// shadow set selection (INTCON.SS0), INTSTAT (reads as 0). Level-triggered sources, such as the
// UART's "transmit FIFO has room", re-assert their flag through a condition the peripheral
// registers: clearing the flag while the condition holds leaves it set, as on the chip.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "peripheral.h"

namespace sim {

namespace irq {
// IRQ numbers (bit n of IFS0/IEC0 for n < 32, bit n - 32 of IFS1/IEC1 otherwise).
constexpr int T1 = 4, INT2 = 13, T2 = 9, T3 = 14, T4 = 19, T5 = 24, OC1 = 7;
constexpr int U1E = 39, U1RX = 40, U1TX = 41, I2C1B = 42, I2C1S = 43, I2C1M = 44;
constexpr int CNA = 45, CNB = 46;
} // namespace irq

constexpr int kIrqCount = 64;
constexpr int kVectorCount = 44;

// The vector of an IRQ, and its name ("T1", "U1RX", ...), from the chip's interrupt table.
int vector_of(int irq);
const char *irq_name(int irq);

class IntController : public Peripheral {
public:
    IntController();
    const char *name() const override { return "intc"; }
    void reset() override;
    std::uint32_t read(std::uint32_t address) override;
    void write(std::uint32_t address, std::uint32_t value) override;

    // Peripheral side.
    void raise(int irq) { ifs_[irq >> 5] |= 1u << (irq & 31); }
    bool flag(int irq) const { return (ifs_[irq >> 5] >> (irq & 31)) & 1u; }
    // IFS0 and IFS1 as they stand.
    const std::array<std::uint32_t, 2> &flags() const { return ifs_; }
    bool enabled(int irq) const { return (iec_[irq >> 5] >> (irq & 31)) & 1u; }
    std::uint32_t enables(int word) const { return iec_[word]; }  // IEC0 or IEC1
    // While `condition` holds, the flag of `irq` cannot be cleared: it is set again at once.
    void set_level_condition(int irq, std::function<bool()> condition);
    // Called with the new enable state whenever IECx changes the enable bit of `irq`.
    void on_enable_change(int irq, std::function<void(bool)> listener);
    // How many times an enable listener has been told of a change, so far: a write to IECx
    // that tells none changes nothing but the enables.
    std::uint64_t enable_notices() const { return enable_notices_; }
    // How many times IPCx has been written, so far.
    std::uint64_t priority_writes() const { return priority_writes_; }
    // Called whenever a write changes INTCON (the external interrupts' edge polarities).
    void on_intcon_change(std::function<void()> listener);
    // Re-evaluates a level condition after the peripheral's state changed.
    void update_level(int irq);

    // IFS0/1, IEC0/1 and their CLR, SET and INV companions: what the CPU writes at every
    // masking around a shared access and at every handler's clearing of its flag, written here
    // as the bus would write them, without its look-up.
    static bool flag_or_enable(std::uint32_t address)
    {
        const std::uint32_t row = (address - kIfs0) >> 4;  // IFS0, IFS1, -, IEC0, IEC1
        return row < 5 && row != 2 && (address & 3u) == 0;
    }
    // Writes one of those; true when that made a source requested that was not, or told an
    // enable listener of a change; false when there can be nothing new to take (the requested
    // sources stayed, or some of them went).
    bool write_flag_or_enable(std::uint32_t address, std::uint32_t value);
    // The same write where nobody need be told: no enable listener hears of a changed enable and
    // no cleared flag has a level condition to ask (a tick's masking, unmasking and clearing of
    // its flag), which then changes its one word alone and is a few instructions. Otherwise it
    // writes nothing and answers Heard: the write is write_flag_or_enable's, in the simulator's
    // code, since a listener or a condition is a model's.
    enum class FlagWrite { NothingNew, Requested, Heard };
    FlagWrite write_flag_or_enable_unheard(std::uint32_t address, std::uint32_t value)
    {
        const std::uint32_t row = (address - kIfs0) >> 4;  // IFS0, IFS1, -, IEC0, IEC1
        const bool enables = row >= 3;
        const std::uint32_t word = enables ? row - 3 : row;
        std::uint32_t &reg = enables ? iec_[word] : ifs_[word];
        const std::uint32_t was = reg;
        const std::uint32_t next = written(address, was, value);
        const std::uint32_t heard = enables ? (was ^ next) & heard_enables_[word]
                                            : was & ~next & level_sources_[word];
        if (heard != 0) {
            return FlagWrite::Heard;
        }
        const std::uint32_t requested = ifs_[word] & iec_[word];
        reg = next;
        return (ifs_[word] & iec_[word] & ~requested) != 0 ? FlagWrite::Requested
                                                           : FlagWrite::NothingNew;
    }

    bool multi_vector() const { return (intcon_ >> 12) & 1u; }
    bool int2_rising() const { return (intcon_ >> 2) & 1u; }
    std::uint32_t intcon() const { return intcon_; }

    // CPU side: true when some source has its flag and enable set (cheap, asked very often).
    bool any_requested() const { return (ifs_[0] & iec_[0]) | (ifs_[1] & iec_[1]); }
    // The highest priority of a source with flag and enable set, 0 when none: an interrupt is
    // there to take above CPU level `ipl` when it is higher. Worked out again only when the
    // requested sources or the priorities have changed since last asked (a handler waiting
    // at its own level asks at every access).
    int requested_priority() const { return any_requested() ? highest_requested_priority() : 0; }
    // The vector to take above CPU level `ipl`, with its priority; false when none. The best
    // requested source is worked out with the highest priority, and as seldom.
    bool select(int ipl, int &vector, int &priority) const
    {
        if (requested_priority() <= ipl) {
            return false;
        }
        vector = memo_vector_;
        priority = memo_priority_;
        return true;
    }
    int vector_priority(int vector) const;
    int vector_subpriority(int vector) const;

private:
    static constexpr std::uint32_t kIfs0 = 0xBF881030;
    // What a write of `value` to `address` (the register or its CLR, SET or INV companion)
    // leaves in a register that held `was`.
    static std::uint32_t written(std::uint32_t address, std::uint32_t was, std::uint32_t value)
    {
        switch (address & 0xCu) {
        case 0x4: return was & ~value;
        case 0x8: return was | value;
        case 0xC: return was ^ value;
        default: return value;
        }
    }
    // A flag cleared while its level condition holds is set again at once.
    void set_flags(int word, std::uint32_t value)
    {
        const std::uint32_t cleared = ifs_[word] & ~value & level_sources_[word];
        ifs_[word] = value;
        if (cleared != 0) {
            reassert_levels(word, cleared);
        }
    }
    void reassert_levels(int word, std::uint32_t cleared);
    int highest_requested_priority() const;
    void forget_priority() { memo_requested_ = {}; }
    void set_enables(int word, std::uint32_t value)
    {
        const std::uint32_t changed = (iec_[word] ^ value) & heard_enables_[word];
        iec_[word] = value;
        if (changed != 0) {
            tell_enable_listeners(word, changed, value);
        }
    }
    void tell_enable_listeners(int word, std::uint32_t changed, std::uint32_t value);

    std::uint32_t intcon_ = 0;
    std::uint32_t iptmr_ = 0;
    std::array<std::uint32_t, 2> ifs_{};
    std::array<std::uint32_t, 2> iec_{};
    std::array<std::uint32_t, 11> ipc_{};
    std::array<std::function<bool()>, kIrqCount> level_{};
    std::array<std::vector<std::function<void(bool)>>, kIrqCount> enable_listeners_{};
    // The sources with a level condition, and those with enable listeners, by word: a write
    // looks at the others' bits no further.
    std::array<std::uint32_t, 2> level_sources_{};
    std::array<std::uint32_t, 2> heard_enables_{};
    std::vector<std::function<void()>> intcon_listeners_;
    std::uint64_t enable_notices_ = 0;
    std::uint64_t priority_writes_ = 0;
    // requested_priority's last answer and the vector select takes with it, for these
    // requested sources (none: never asked).
    mutable std::array<std::uint32_t, 2> memo_requested_{};
    mutable int memo_priority_ = 0;
    mutable int memo_vector_ = 0;
};

} // namespace sim
