// I2C1 as the only master on the board's bus: I2C1CON, I2C1STAT, I2C1ADD, I2C1MSK, I2C1BRG,
// I2C1TRN, I2C1RCV, with SCL1 on RB8 and SDA1 on RB9.
//
// While ON is set the module owns both pins and drives them bit by bit, so a pin trace shows
// the real sequences. Each line is the wired-AND of the master and the devices: a device pulls
// SDA low to acknowledge or to send a 0, the master pulls either line low, released lines are
// high (the board's pull-ups). The lines are waveforms computed from the running bus event (its
// start and half period, the byte, the devices' answers), as the PWM output is: their level, the
// next edge and the count of rising edges are known for any time, and only the steps that change
// a flag or meet a device are events (TBF, which clears at a moment known from the byte's start,
// is worked out when I2C1STAT is read); where nothing but the firmware's accesses could look
// before an event's end, not even those: a byte's, a START's and a STOP's steps are then worked
// out when the module is next looked at (see unwatched_until). Whoever watches a pin is told
// when a line's course changes (an event starts, a device answers), not at each edge; a trace
// lays the edges out from the waveform.
//
// Bus events, each started by its bit in I2C1CON (or by a write to I2C1TRN) and timed in half
// periods T of SCL, T = (I2C1BRG + 2) / PBCLK + 104 ns (the chip's baud-rate formula; 1379 ns,
// about 363 kHz, for I2C1BRG = 49). SDA changes a data hold time (100 ns) after SCL falls.
//   START (SEN)           SDA falls at T, SCL falls at 2T; SEN clears, S set.
//   repeated START (RSEN) SDA released, SCL high at T, SDA falls at 2T, SCL falls at 3T.
//   byte out (I2C1TRN)    8 data clocks then the acknowledge clock (ACKSTAT sampled while SCL
//                         is high); TBF clears after the eighth, TRSTAT after the ninth, when the
//                         device has let SDA go again (18T + hold).
//   byte in (RCEN)        8 clocks, SDA sampled while SCL is high; at 16T + hold RCEN clears
//                         and the byte goes to I2C1RCV with RBF set, or sets I2COV and is lost
//                         when RBF is still set.
//   acknowledge (ACKEN)   SDA = ACKDT, SCL high at T, low at 2T, SDA released; ACKEN clears.
//   STOP (PEN)            SDA low, SCL high at T, SDA rises at 2T (P set), PEN clears at 3T.
// The end of each event sets I2C1MIF. The event bits belong to the hardware once set: a 0
// written to one does not stop its event, and a new request while an event is running is
// ignored and recorded. A write to I2C1TRN while any event runs is refused and sets IWCOL.
// IWCOL, I2COV and BCL are cleared by software only.
//
// Not modelled: slave mode (I2C1ADD and I2C1MSK are stored only; A10M, GCEN, STREN, SMEN and
// STRICT are stored and recorded when set), bus collisions and arbitration (BCL is never set;
// there is no other master), clock stretching, SIDL/FRZ, slew-rate control (DISSLW stored
// only). Events that make no sense on the bus as it stands (a START on a busy bus, a STOP or a
// byte without a START) are recorded.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "diagnostics.h"
#include "i2c_device.h"
#include "intc.h"
#include "line_signal.h"
#include "peripheral.h"
#include "ports.h"
#include "scheduler.h"

namespace sim {

class I2c1 : public Peripheral {
public:
    static constexpr std::uint32_t kTbf = 1u << 0;  // I2C1STAT.TBF
    static constexpr std::uint32_t kTrstat = 1u << 14;  // I2C1STAT.TRSTAT
    static constexpr std::uint32_t kSen = 1u << 0;  // I2C1CON.SEN
    static constexpr std::uint32_t kPen = 1u << 2;  // I2C1CON.PEN
    static constexpr std::uint32_t kConAddress = 0xBF805000;  // I2C1CON
    static constexpr std::uint32_t kStatAddress = 0xBF805010;  // I2C1STAT
    static constexpr std::uint32_t kTrnAddress = 0xBF805050;  // I2C1TRN
    I2c1(Scheduler &clock, IntController &intc, Ports &ports, Diagnostics &diagnostics);
    const char *name() const override { return "i2c1"; }
    void reset() override;
    std::uint32_t read(std::uint32_t address) override;
    void write(std::uint32_t address, std::uint32_t value) override;
    // write(kTrnAddress, value) and write(kConAddress, value), for a CPU that holds the module
    // itself and writes them straight: one direct call each.
    void write_trn_straight(std::uint32_t value)
    {
        catch_up();
        write_trn(value);
    }
    void write_con_straight(std::uint32_t value)
    {
        catch_up();
        write_con(value);
    }
    // What a register holds: not counted as a read, and I2C1RCV keeps RBF.
    std::uint32_t read_for_update(std::uint32_t address) override;

    // Board side: devices on the bus. A device must stay alive while attached.
    void attach(I2cDevice &device);
    void detach(I2cDevice &device);

    // The bus lines now (1 = released, high).
    int scl() const { return scl_line_.level(clock_.now()); }
    int sda() const { return sda_line_.level(clock_.now()); }
    // The lines as waveforms, whether or not the module has the pins (released while it is off).
    const Signal &scl_line() const { return scl_line_; }
    const Signal &sda_line() const { return sda_line_; }
    // Half a period of SCL at the current I2C1BRG, in nanoseconds.
    std::uint64_t half_period_ns() const;

    // Test hook: the module freezes in the bus event it is in (or the next one it starts), so
    // the flag of that event (SEN, RSEN, PEN, RCEN, ACKEN or TRSTAT) stays set. Releasing it
    // lets the event go on from where it stopped. A reset does not release it: the jam is the
    // test's condition, not the chip's state.
    void jam(bool on);
    // Reads of I2C1CON and I2C1STAT since reset, to count the firmware's polls (a poll that the
    // CPU's fast-forward skips is counted too, see repeat_reads).
    std::uint64_t con_reads() const { return con_reads_; }
    // Bytes out whose devices were told at the byte's end rather than by an event of their own
    // (see schedule_byte), since reset; for tests.
    std::uint64_t bytes_told_late() const { return bytes_told_late_; }
    // STARTs and STOPs likewise told at a later look, with their moment (see fold_start_or_stop).
    std::uint64_t starts_and_stops_told_late() const { return starts_and_stops_told_late_; }
    std::uint64_t stat_reads() const { return stat_reads_; }
    // I2C1CON and I2C1STAT change only at the steps of the running event, which are events,
    // and I2C1STAT also where TBF clears (steady_until names that moment). They say so only
    // while an event runs and is not jammed, so that a poll skipped up to the next event always
    // ends with the event: a wait bounded by a count of its passes (the
    // firmware's 65535) is never cut short, since the longest event, a byte at the slowest
    // I2C1BRG, lasts about 74 000 cycles, under 18 500 passes of one register read. Outside
    // an event, or jammed, nothing due changes them, and a wait counts its passes one by one.
    bool steady_between_events(std::uint32_t address) const override;
    Cycles steady_until(std::uint32_t address) const override;
    std::uint32_t read_steady(std::uint32_t address, Cycles &until) override;
    void repeat_reads(std::uint32_t address, std::uint64_t count) override;
    std::uint64_t *read_count(std::uint32_t address) override;
    Cycles read_ahead(std::uint32_t address, Cycles at, std::uint32_t &value) override;
    bool course_after(std::uint32_t address, Cycles at, Course &course) const override;
    // A byte out begun now (by the write of I2C1TRN just made) whose steps are left out: what
    // reads of I2C1STAT find from now on while nothing happens, said once: `stat` up to the moment
    // TBF clears, `tbf_clear`, then course_after's course from that moment (TBF clear up to the
    // byte's end, where the first read works the end out, stat_at_folded_byte_end, then held).
    // Changes nothing; false where no such byte began now. The CPU answers the driver's reads of
    // the byte from it (PcCpu::first_read_as_told, PcCpu::byte_wait_as_told).
    bool began_folded_byte(std::uint32_t &stat, Cycles &tbf_clear, Course &course) const
    {
        if (!folded_ || phase_ != Phase::Transmit || origin_ != clock_.now() || jammed_) {
            return false;
        }
        stat = stat_;
        tbf_clear = tbf_clears_at_;
        course.next = stat_ & ~kTbf;
        course.next_until = folded_next_;
        course.last = stat_ & ~(kTbf | kTrstat);
        return true;
    }
    // Where I2C1STAT's reads are counted (read_count's, without the choice of register).
    std::uint64_t *stat_read_count() { return &stat_reads_; }
    // A read of I2C1STAT at or after the end of a byte out left out, with nothing else due: what
    // read_steady does there (the end worked out, the register held from then on), called
    // straight.
    std::uint32_t stat_at_folded_byte_end();
    // course_after's answer for I2C1CON, read at `at` before the step of a START or a STOP left
    // out: SEN or PEN set up to the end, where the step and the end are worked out by the first
    // read there (work_out_folded), then clear, the module idle. A call of its own, so that the
    // CPU asks it straight where it waits on SEN or PEN (PcCpu::wait_for_start_or_stop), and
    // the byte's course is asked with no more tests than before.
    bool start_or_stop_course(Cycles at, Course &course) const
    {
        if (!folded_ || (phase_ != Phase::Start && phase_ != Phase::Stop) || jammed_ ||
            at >= folded_next_) {
            return false;
        }
        course.next = con_;
        course.next_until = folded_end_;
        course.last = con_ & ~(phase_ == Phase::Start ? kSen : kPen);
        return true;
    }
    // I2C1CON read at or after the end of the START or the STOP start_or_stop_course told, with
    // the module not looked at since: read_steady's value and count there, the step and the end
    // worked out at once. The module is idle after it, so the register holds from then on.
    std::uint32_t read_con_after_start_or_stop();

private:
    std::uint32_t read_steady_slowly(std::uint32_t address, Cycles &until);
    std::uint32_t stat_at_byte_end(Cycles &until);
    enum class Phase { Idle, Start, RepeatedStart, Stop, Transmit, Receive, Acknowledge };
    // What a step does beyond moving the lines.
    enum class Action : std::uint8_t {
        None,
        Start,          // SDA has fallen with SCL high: S set, the devices see a START
        RepeatedStart,  // the same within a transaction
        Stop,           // SDA has risen with SCL high: P set, the devices see a STOP
        Offer,          // the byte out is complete: the devices take it and answer on SDA
        SampleAck,      // SCL high on the ninth clock: ACKSTAT takes SDA
        Collect,        // a byte in begins: the devices say what they put on SDA
        ReceiveDone,    // the byte in is complete: I2C1RCV and RBF (or I2COV)
        AckLevel,       // the master's acknowledge: SDA takes ACKDT
        MasterAck,      // SCL high with the master's acknowledge on SDA: the devices see it
        Finish,         // the event ends: its flag clears, I2C1MIF is set
    };
    // The levels of the master's and the devices' drive, from a step on.
    struct Levels {
        std::uint8_t scl = 1, master_sda = 1, device_sda = 1;
        int sda() const { return master_sda & device_sda; }
    };
    // A step of a bus event as the chip times it: a whole number of half periods from the
    // event's start, plus the data hold time where SDA changes after SCL has fallen.
    struct Step {
        std::uint8_t half_periods;
        bool hold;
        Action action;
        std::uint8_t next_action = 0;  // the first step from this one on that does more
    };
    struct Plan {
        const Step *steps;
        int count;
    };
    static constexpr int kMostHalfPeriods = 18;
    // The step of a byte out at which its eighth clock has ended and TBF clears.
    static constexpr int kBufferEmptyStep = 23;
    static constexpr int kBufferEmptyHalfPeriods = 16;  // its half periods from the start
    // The steps of a byte out at which the devices take it, and its end.
    static constexpr int kOfferStep = 24;
    static constexpr int kLastStep = 27;
    static constexpr int kMostSteps = 28;
    static Plan plan_of(Phase phase);
    // A line's edges over the running event, for whoever lays them out.
    struct Edges {
        int count = 0;
        bool in_order = true;  // in strict time order
        std::array<WaveformEdge, kMostSteps> edge{};
    };

    // One of the two lines, as a waveform over the steps of the running event.
    class Line : public Signal {
    public:
        Line(const I2c1 &module, bool is_scl) : module_(module), is_scl_(is_scl) {}
        int level(Cycles t) const override { return of(module_.levels_at(t)); }
        Cycles next_edge(Cycles t, bool rising) const override;
        std::uint64_t rising_edges(Cycles t) const override;
        double mean_level() const override { return level(module_.clock_.now()); }
        void append_edges(Cycles from, Cycles to, std::vector<WaveformEdge> &out) const override;
        // The line's course from `now` on has changed.
        void course_changed(int before, int after) { changed(before, after); }
        // Both lines' courses from `now` on have changed, their levels kept.
        static void courses_changed(Line &scl, int scl_level, Line &sda, int sda_level)
        {
            changed_together(scl, scl_level, sda, sda_level);
        }
        int of(const Levels &l) const { return is_scl_ ? l.scl : l.sda(); }

    private:
        const I2c1 &module_;
        bool is_scl_;
    };

    bool on() const { return (con_ >> 15) & 1u; }
    void write_con(std::uint32_t value);
    void write_con_generally(std::uint32_t value);
    void write_stat(std::uint32_t value);
    void write_trn(std::uint32_t value);
    void write_trn_generally(std::uint32_t value);
    bool acknowledged_alike() const;
    void switch_on();
    void switch_off();
    void request(std::uint32_t event_bit);

    // The course of the lines.
    void begin(Phase phase);
    void begin_start_or_stop(Phase phase);
    void begin_phase_at(Phase phase, Cycles now);
    void begin_byte_after_byte(Cycles now);
    void begin_byte_after_start(Cycles now);
    void work_out_offsets();
    void settle(Levels levels);
    Cycles step_time(int k) const
    {
        const Step &s = plan_.steps[k];
        return origin_ + offsets_[s.hold][s.half_periods];
    }
    // step_time(kLastStep) of a byte out, without the look at its plan (plan_of checks the two
    // agree).
    Cycles byte_end() const { return origin_ + offsets_[1][kMostHalfPeriods]; }
    Levels levels_after(int k) const;
    // The index of the last step at or before t that happens, -1 for none.
    int step_at(Cycles t) const;
    // Whether the event the lines follow is over at t, all of its steps done.
    bool over_at(Cycles t) const
    {
        return limit_ > first_ && limit_ == plan_.count && t >= step_time(limit_ - 1);
    }
    // The levels where the lines rest: before any event, or after the last one.
    Levels resting_levels() const { return course_ == Phase::Idle ? base_ : end_levels_; }
    Levels levels_at(Cycles t) const
    {
        if (over_at(t)) {
            return end_levels_;  // the event is over
        }
        const int k = step_at(t);
        return k < 0 ? base_ : levels_after(k);
    }
    // Rising edges of a line over the steps up to `last`, from the event's start.
    std::uint64_t rises_through(const Line &line, int last) const;
    std::uint64_t course_rises(const Line &line) const;
    void bank_rises();
    void bank_whole_byte();
    Levels levels_before(Cycles t) const;
    void redraw(const Levels &before, const Levels &now);
    // SDA's course changed at step k, where only the devices' answer or the master's
    // acknowledge moved: told to the pin only when that matters to anybody.
    void redraw_at(int k);

    // Events left out.
    bool unwatched_until(Cycles end, bool pins_heeded) const;
    void fold(Cycles next, Cycles end);
    bool fold_start_or_stop(bool pins_heeded);
    void tell_late();
    void work_out_folded();
    void end_folded_byte();
    void unfold();
    // A left-out step whose moment has come is worked out before the module is looked at.
    void catch_up()
    {
        if (folded_ && clock_.now() >= folded_next_) {
            work_out_folded();
        }
    }
    // When I2C1STAT (or I2C1CON) may change next while an event runs: at the steps of its
    // events, or at the moment of the next step left out, or where TBF clears.
    Cycles until_change(bool stat) const
    {
        const Cycles steps = folded_ ? (stat ? folded_next_ : folded_end_) : kNever;
        return stat ? std::min(steps, tbf_clears_at_) : steps;
    }

    // Performing the steps.
    void schedule_byte(bool pins_heeded);
    bool fold_byte(bool recorded);
    int answer_if_left_out(Cycles end) const;
    void tell_and_schedule_byte(const Levels &before, const Levels &now);
    void schedule_next();
    void on_step_event();
    void perform(int k);
    void offer(int k);
    void finish(std::uint32_t con_bit, std::uint32_t stat_bit = 0);
    // I2C1STAT now: TBF clears at the end of a byte's eighth clock with no event of its own,
    // worked out when the register is looked at.
    std::uint32_t stat_now()
    {
        note_buffer_empty();
        return stat_;
    }
    void note_buffer_empty()
    {
        if (clock_.now() >= tbf_clears_at_) {
            stat_ &= ~kTbf;
            tbf_clears_at_ = kNever;
        }
    }
    bool running_steadily() const
    {
        return phase_ != Phase::Idle && (step_event_.pending() || folded_) && !jammed_;
    }
    void note(const char *message);
    void note_slave_address(std::uint32_t value);

    // What the devices answer.
    bool offer_byte(std::uint8_t byte);
    int answer_ahead(std::uint8_t byte) const;
    void retell_sda();
    std::uint8_t collect_byte();

    Scheduler &clock_;
    IntController &intc_;
    Ports &ports_;
    Diagnostics &diagnostics_;
    Event step_event_;
    std::vector<I2cDevice *> devices_;

    std::uint32_t con_ = 0, stat_ = 0, add_ = 0, msk_ = 0, brg_ = 0, trn_ = 0, rcv_ = 0;
    // When TBF clears by itself: the end of the running byte's eighth clock, kNever when no
    // byte out is on its way there.
    Cycles tbf_clears_at_ = kNever;

    Phase phase_ = Phase::Idle;
    // The running event (or the last one): its plan, start and half period, and what decides
    // its levels: the lines at its start, the byte out, the devices' answer (their
    // acknowledge, or the byte they send; released until they give it), the master's
    // acknowledge. The lines follow steps `first_` (0, or where a stalled event went on) to
    // `limit_` (the end, or where a jam stalls it) from `base_`; steps from `next_` on are still
    // to come. The rising edges of each line before `first_` are banked.
    Phase course_ = Phase::Idle;  // the event the lines follow, running or over
    Plan plan_{nullptr, 0};
    Cycles origin_ = 0;
    std::uint64_t event_half_ns_ = 0;
    // Step offsets in cycles, without and with the hold time, by half periods, for
    // `event_half_ns_`.
    std::array<std::array<Cycles, kMostHalfPeriods + 1>, 2> offsets_{};
    std::uint64_t offsets_half_ns_ = 0;
    Levels base_;
    Levels end_levels_;  // after its last step, which no answer of the devices changes
    std::uint8_t shift_ = 0;
    std::uint8_t answer_ = 0xFF;
    std::uint8_t ack_level_ = 0;
    bool sample_ack_ = true;  // whether the ninth clock's ACKSTAT sample changes it
    int first_ = 0, next_ = 0, limit_ = 0, due_ = 0;
    std::uint64_t scl_rises_ = 0, sda_rises_ = 0;
    Line scl_line_{*this, true}, sda_line_{*this, false};
    // The lines' edges over the event, worked out when first asked for after a change.
    const Edges &edges_of(bool scl) const;
    void list_edges() const;
    mutable Edges scl_edges_, sda_edges_;
    // A byte's clock from its start, for the half period, SCL's level at the start and the
    // steps it follows; and the start of the byte whose clock the SCL list holds.
    struct ByteClock {
        std::uint64_t half_ns = 0;
        int base_scl = -1;
        int limit = -1;
        Edges edges;  // SCL's, from the byte's start
        bool sda_in_order = true;  // the times of SDA's changes, a hold time after SCL fell
        Cycles listed_from = kNever;
    };
    const ByteClock &byte_clock() const;
    mutable ByteClock byte_clock_;
    mutable bool edges_known_ = false;
    // A byte out from its start: its edges go to a trace straight from the clock and the bits.
    bool byte_from_start() const { return course_ == Phase::Transmit && first_ == 0; }
    bool append_byte_edges(bool scl, Cycles from, Cycles to, std::vector<WaveformEdge> &out) const;

    bool jammed_ = false;
    bool stalled_ = false;
    // The running event's steps are left out: worked out when the module is next looked at from
    // `folded_next_` (the next step that does anything, the devices told with its moment) and
    // `folded_end_` (its end) on; a byte's devices are told at its end (their answer, said
    // ahead, is on SDA from the start).
    bool folded_ = false;
    Cycles folded_next_ = 0, folded_end_ = 0;
    std::uint64_t bytes_told_late_ = 0, starts_and_stops_told_late_ = 0;
    std::uint64_t con_reads_ = 0, stat_reads_ = 0;
};

} // namespace sim
