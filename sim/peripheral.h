// The face every peripheral model shows to the bus.
#pragma once

#include <cstdint>

#include "virtual_time.h"

namespace sim {

class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual const char *name() const = 0;
    // Back to the chip's reset state; pending events of the model are cancelled.
    virtual void reset() = 0;
    // One access to the register at `address` (its base address: the bus resolves the CLR, SET
    // and INV companions into a read_for_update and a write of the base register).
    virtual std::uint32_t read(std::uint32_t address) = 0;
    virtual void write(std::uint32_t address, std::uint32_t value) = 0;
    // The value that a CLR, SET or INV write acts on: what the register holds, without the side
    // effects a read may have. Usually what read returns; differs where a read shows something
    // else than what a write stores (PORTx reads the pins, writes the latch).
    virtual std::uint32_t read_for_update(std::uint32_t address) { return read(address); }
    // True when what a read of this register returns can change only when one of the clock's
    // events fires or a register is written (a status flag that a transfer's end event sets),
    // never with time alone (a timer count, a pin driven by a periodic signal). A loop that
    // re-reads such a register and sees the same value may jump to the next event.
    virtual bool steady_between_events(std::uint32_t address) const
    {
        (void)address;
        return false;
    }
    // The moment up to which a read of this register keeps returning what it returns now,
    // unless an event fires or a register is written first: kNever for a register that only
    // events change (steady_between_events), the moment itself for one that a running transfer
    // changes at a time it knows without an event (a flag worked out when read), and 0 for a
    // register that is not steady. A poll of it may skip its passes up to there.
    virtual Cycles steady_until(std::uint32_t address) const
    {
        return steady_between_events(address) ? kNever : 0;
    }
    // A read as the CPU makes it, saying also up to when the register is steady
    // (steady_until): what the CPU's poll asks at every read, in one call.
    // (Out of line: the CPU's read path then calls it as it calls any model's.)
    virtual std::uint32_t read_steady(std::uint32_t address, Cycles &until);
    // The read a poll would make at `at`, made now: `at` comes at or after the moment the last
    // read named (steady_until), and the model can say what a read then returns without looking
    // then. Returns the moment up to which that value holds (later than `at`), with the value in
    // `value`, and leaves the model as that read would (its count of reads excepted: the poll
    // counts it with the reads it skips); returns 0, everything left as it is, where the model
    // cannot say, or where that read would do more than change what the model keeps for this
    // register (raise a flag, move a pin). Asked only where nothing can look between now and `at`
    // (no event, no deadline, no interrupt to take), so a change made early is the change made
    // then.
    virtual Cycles read_ahead(std::uint32_t address, Cycles at, std::uint32_t &value);
    // What reads of this register find from the moment the last read named (steady_until) on,
    // while nothing happens (no event fires, no register is written, the harness does not run):
    // `next` from `at` up to `next_until`, then `last` from there on for as long as nothing
    // happens, the model's work at `next_until` done by the first read at or after it (a display
    // byte's course: TBF clears, then TRSTAT at the byte's end, where the devices take it).
    // Changes nothing; false where the model cannot say. The CPU answers a display byte's wait
    // and the read after it from this, with one call at the wait's end (PcCpu::wait_as_told).
    struct Course {
        std::uint32_t next;
        Cycles next_until;
        std::uint32_t last;
    };
    virtual bool course_after(std::uint32_t address, Cycles at, Course &course) const
    {
        (void)address;
        (void)at;
        (void)course;
        return false;
    }
    // The CPU's poll fast-forward skipped `count` reads of this register, each of which would
    // have returned what the last one did: a model that counts its reads adds them here.
    virtual void repeat_reads(std::uint32_t address, std::uint64_t count)
    {
        (void)address;
        (void)count;
    }
    // Where the model keeps its count of reads of this register, the one repeat_reads adds
    // to, so that the CPU's poll, which skips reads by the thousand, adds them there itself
    // without a call; nullptr when the model keeps none there (repeat_reads is called then).
    virtual std::uint64_t *read_count(std::uint32_t address)
    {
        (void)address;
        return nullptr;
    }
};

} // namespace sim
