#include "i2c1.h"

#include <algorithm>
#include <bit>
#include <string>

namespace sim {

namespace {

constexpr std::uint32_t kBase = 0xBF805000;
enum Offset : std::uint32_t { CON = 0x00, STAT = 0x10, ADD = 0x20, MSK = 0x30, BRG = 0x40,
                              TRN = 0x50, RCV = 0x60 };

// I2C1CON
constexpr std::uint32_t SEN = 1u << 0, RSEN = 1u << 1, PEN = 1u << 2, RCEN = 1u << 3,
                        ACKEN = 1u << 4, ACKDT = 1u << 5, ON = 1u << 15;
constexpr std::uint32_t kEventBits = SEN | RSEN | PEN | RCEN | ACKEN;
constexpr std::uint32_t kConWritable = 0xBFFF;  // all but FRZ, which only a debugger sets
constexpr std::uint32_t kConReset = 0x1000;     // SCLREL
// SIDL, STRICT, A10M, SMEN, GCEN, STREN: slave mode and idle behaviour, stored only.
constexpr std::uint32_t kConStoredOnly = (1u << 13) | (1u << 11) | (1u << 10) | (1u << 8) |
                                         (1u << 7) | (1u << 6);

// I2C1STAT
constexpr std::uint32_t TBF = 1u << 0, RBF = 1u << 1, S = 1u << 3, P = 1u << 4, I2COV = 1u << 6,
                        IWCOL = 1u << 7, BCL = 1u << 10, TRSTAT = 1u << 14, ACKSTAT = 1u << 15;
constexpr std::uint32_t kStatClearable = BCL | IWCOL | I2COV;
static_assert((kEventBits & (ACKDT | ON)) == 0);
static_assert(std::popcount(TBF | RBF | S | P | I2COV | IWCOL | BCL | TRSTAT | ACKSTAT) == 9);

constexpr std::uint64_t kNsPerCycle = 1'000'000'000 / kSysclkHz;
static_assert(kNsPerCycle * kSysclkHz == 1'000'000'000, "PBCLK is a whole number of ns");
constexpr std::uint64_t kPgdNs = 104;   // the fixed delay per half period of the BRG formula
constexpr std::uint64_t kHoldNs = 100;  // SDA changes this long after SCL falls

const char *event_name(std::uint32_t bit)
{
    switch (bit) {
    case SEN: return "SEN";
    case RSEN: return "RSEN";
    case PEN: return "PEN";
    case RCEN: return "RCEN";
    default: return "ACKEN";
    }
}

} // namespace

I2c1::I2c1(Scheduler &clock, IntController &intc, Ports &ports, Diagnostics &diagnostics)
    : clock_(clock), intc_(intc), ports_(ports), diagnostics_(diagnostics),
      step_event_(clock, "i2c1 bus step", [this] { on_step_event(); }, Reach::Models)
{
    reset();
}

void I2c1::reset()
{
    step_event_.cancel();
    con_ = kConReset;
    stat_ = add_ = msk_ = brg_ = trn_ = rcv_ = 0;
    phase_ = Phase::Idle;
    stalled_ = false;
    settle(Levels{});
    ports_.set_owner(Pin::RB8, nullptr);
    ports_.set_owner(Pin::RB9, nullptr);
    con_reads_ = stat_reads_ = 0;
}

void I2c1::attach(I2cDevice &device) { devices_.push_back(&device); }

void I2c1::detach(I2cDevice &device)
{
    devices_.erase(std::remove(devices_.begin(), devices_.end(), &device), devices_.end());
}

std::uint64_t I2c1::half_period_ns() const { return (brg_ + 2) * kNsPerCycle + kPgdNs; }

void I2c1::note(const char *message) { diagnostics_.record(clock_.now(), name(), message); }

void I2c1::note_slave_address(std::uint32_t value)
{
    if (value != 0) {
        note("slave address matching is not modelled");
    }
}

// ---- Registers ----

std::uint32_t I2c1::read(std::uint32_t address)
{
    switch (address - kBase) {
    case CON: ++con_reads_; return con_;
    case STAT: ++stat_reads_; return stat_;
    case ADD: return add_;
    case MSK: return msk_;
    case BRG: return brg_;
    case TRN: return trn_;
    default:  // RCV: reading it empties the receive buffer
        stat_ &= ~RBF;
        return rcv_;
    }
}

void I2c1::write(std::uint32_t address, std::uint32_t value)
{
    switch (address - kBase) {
    case CON: write_con(value); break;
    case STAT: write_stat(value); break;
    case ADD: add_ = value & 0x3FF; note_slave_address(value); break;
    case MSK: msk_ = value & 0x3FF; note_slave_address(value); break;
    case BRG:
        brg_ = value & 0xFFF;
        if (brg_ < 2) {
            note("I2C1BRG below 2 is outside the documented range");
        }
        break;
    case TRN: write_trn(value); break;
    default: note("I2C1RCV is read-only"); break;
    }
}

void I2c1::write_con(std::uint32_t value)
{
    const bool was_on = on();
    const std::uint32_t requested = value & kEventBits & ~con_;
    if ((value & ~con_ & kConStoredOnly) != 0) {
        note("slave mode and SIDL are not modelled (bits stored only)");
    }
    con_ = (value & kConWritable & ~kEventBits) | (con_ & kEventBits);
    if (!was_on && on()) {
        switch_on();
    } else if (was_on && !on()) {
        switch_off();
    }
    if (requested != 0) {
        request(requested);
    }
}

void I2c1::write_stat(std::uint32_t value)
{
    // Only the error flags are the software's, and only to clear.
    stat_ &= ~(kStatClearable & ~value);
}

void I2c1::write_trn(std::uint32_t value)
{
    if (!on()) {
        note("I2C1TRN written while the module is off");
        return;
    }
    if (phase_ != Phase::Idle) {
        stat_ |= IWCOL;  // refused: the register keeps its byte
        return;
    }
    if ((stat_ & S) == 0) {
        note("byte written to I2C1TRN with no START on the bus: not sent");
        return;
    }
    trn_ = value & 0xFF;
    shift_ = static_cast<std::uint8_t>(trn_);
    stat_ |= TBF | TRSTAT;
    begin(Phase::Transmit);
}

void I2c1::switch_on()
{
    settle(Levels{});
    ports_.set_owner(Pin::RB8, &scl_line_);
    ports_.set_owner(Pin::RB9, &sda_line_);
}

void I2c1::switch_off()
{
    step_event_.cancel();
    phase_ = Phase::Idle;
    stalled_ = false;
    con_ &= ~kEventBits;
    stat_ = 0;
    settle(Levels{});
    ports_.set_owner(Pin::RB8, nullptr);
    ports_.set_owner(Pin::RB9, nullptr);
}

void I2c1::request(std::uint32_t bit)
{
    std::string what = std::popcount(bit) == 1 ? event_name(bit) : "several event bits";
    if (!on()) {
        note((what + " set while the module is off: ignored").c_str());
        return;
    }
    if (std::popcount(bit) != 1) {
        note("more than one bus event requested at once: ignored");
        return;
    }
    if (phase_ != Phase::Idle) {
        note((what + " set while a bus event is in progress: ignored").c_str());
        return;
    }
    const bool in_transaction = (stat_ & S) != 0;
    if (bit == SEN ? in_transaction : !in_transaction) {
        note((what + (in_transaction ? " set during a transaction: ignored"
                                     : " set with no START on the bus: ignored")).c_str());
        return;
    }
    con_ |= bit;
    switch (bit) {
    case SEN: begin(Phase::Start); break;
    case RSEN: begin(Phase::RepeatedStart); break;
    case PEN: begin(Phase::Stop); break;
    case RCEN: begin(Phase::Receive); break;
    default: begin(Phase::Acknowledge); break;
    }
}

// ---- The course of the lines ----

void I2c1::begin(Phase phase)
{
    const Cycles now = clock_.now();
    const Levels before = levels_at(now > 0 ? now - 1 : now);
    scl_rises_ = scl_line_.rising_edges(now);
    sda_rises_ = sda_line_.rising_edges(now);
    base_ = levels_at(now);
    phase_ = phase;
    origin_ = now;
    event_half_ns_ = half_period_ns();
    count_ = next_ = 0;
    lay_out_steps();
    limit_ = count_;
    redraw(before);
    schedule_next();
}

// Every step of the event, with the devices' part of SDA released until they answer.
void I2c1::lay_out_steps()
{
    Levels l = base_;
    switch (phase_) {
    case Phase::Start:
        l.master_sda = 0;  // SDA falls while SCL is high
        add_step(1, false, l, Action::Start);
        l.scl = 0;
        add_step(2, false, l, Action::Finish);
        break;
    case Phase::RepeatedStart:
        l.master_sda = 1;
        add_step(0, true, l);
        l.scl = 1;
        add_step(1, false, l);
        l.master_sda = 0;
        add_step(2, false, l, Action::RepeatedStart);
        l.scl = 0;
        add_step(3, false, l, Action::Finish);
        break;
    case Phase::Stop:
        l.master_sda = 0;
        add_step(0, true, l);
        l.scl = 1;
        add_step(1, false, l);
        l.master_sda = 1;  // SDA rises while SCL is high
        add_step(2, false, l, Action::Stop);
        add_step(3, false, l, Action::Finish);
        break;
    case Phase::Transmit:  // three steps per clock: SDA, SCL up, SCL down
        for (int c = 0; c < 8; ++c) {
            l.master_sda = (shift_ >> (7 - c)) & 1;
            add_step(2 * c, true, l);
            l.scl = 1;
            add_step(2 * c + 1, false, l);
            l.scl = 0;
            add_step(2 * c + 2, false, l, c == 7 ? Action::BufferEmpty : Action::None);
        }
        l.master_sda = 1;
        add_step(16, true, l, Action::Offer);
        l.scl = 1;
        add_step(17, false, l, Action::SampleAck);
        l.scl = 0;
        add_step(18, false, l);
        l.device_sda = 1;  // the device lets go of its acknowledge
        add_step(18, true, l, Action::Finish);
        break;
    case Phase::Receive:
        l.master_sda = 1;
        for (int c = 0; c < 8; ++c) {
            add_step(2 * c, true, l, c == 0 ? Action::Collect : Action::None);
            l.scl = 1;
            add_step(2 * c + 1, false, l);
            l.scl = 0;
            add_step(2 * c + 2, false, l);
        }
        l.device_sda = 1;  // the device lets SDA go for the master's acknowledge
        add_step(16, true, l, Action::ReceiveDone);
        break;
    case Phase::Acknowledge:
        l.master_sda = (con_ & ACKDT) ? 1 : 0;
        add_step(0, true, l, Action::AckLevel);
        l.scl = 1;
        add_step(1, false, l, Action::MasterAck);
        l.scl = 0;
        add_step(2, false, l);
        l.master_sda = 1;
        add_step(2, true, l, Action::Finish);
        break;
    case Phase::Idle: break;
    }
}

// A step a whole number of half periods from the event's start, plus the data hold time for
// the steps that change SDA after SCL has fallen.
void I2c1::add_step(int half_periods, bool hold, Levels levels, Action action)
{
    steps_[count_] = Step{0, levels, action, static_cast<std::uint8_t>(half_periods), hold};
    retime_steps(count_);
    ++count_;
}

void I2c1::retime_steps(int from)
{
    for (int i = from; i < std::max(from + 1, count_); ++i) {
        Step &s = steps_[i];
        const std::uint64_t ns = s.half_periods * event_half_ns_ + (s.hold ? kHoldNs : 0);
        s.at = origin_ + (ns + kNsPerCycle - 1) / kNsPerCycle;
    }
}

// The lines stop where they are, at `levels`, from now on.
void I2c1::settle(Levels levels)
{
    const Cycles now = clock_.now();
    const Levels before = levels_at(now > 0 ? now - 1 : now);
    const Levels current = levels_at(now);
    scl_rises_ = scl_line_.rising_edges(now) + (levels.scl && !current.scl ? 1 : 0);
    sda_rises_ = sda_line_.rising_edges(now) + (levels.sda() && !current.sda() ? 1 : 0);
    base_ = levels;
    count_ = next_ = limit_ = 0;
    redraw(before);
}

int I2c1::step_at(Cycles t) const
{
    int i = -1;
    while (i + 1 < limit_ && steps_[i + 1].at <= t) {
        ++i;
    }
    return i;
}

I2c1::Levels I2c1::levels_at(Cycles t) const
{
    const int i = step_at(t);
    return i < 0 ? base_ : steps_[i].levels;
}

// Tells whoever watches the pins that the lines' course changed now.
void I2c1::redraw(const Levels &before_now)
{
    const Levels now = levels_at(clock_.now());
    scl_line_.course_changed(before_now.scl, now.scl);
    sda_line_.course_changed(before_now.sda(), now.sda());
}

int I2c1::Line::level(Cycles t) const { return of(module_.levels_at(t)); }

Cycles I2c1::Line::next_edge(Cycles t, bool rising) const
{
    int i = module_.step_at(t);
    int l = of(i < 0 ? module_.base_ : module_.steps_[i].levels);
    for (++i; i < module_.limit_; ++i) {
        const int n = of(module_.steps_[i].levels);
        if (n != l) {
            if ((n == 1) == rising) {
                return module_.steps_[i].at;
            }
            l = n;
        }
    }
    return kNever;
}

std::uint64_t I2c1::Line::rising_edges(Cycles t) const
{
    std::uint64_t rises = is_scl_ ? module_.scl_rises_ : module_.sda_rises_;
    int l = of(module_.base_);
    const int last = module_.step_at(t);
    for (int i = 0; i <= last; ++i) {
        const int n = of(module_.steps_[i].levels);
        rises += n > l ? 1 : 0;
        l = n;
    }
    return rises;
}

// ---- Performing the steps ----

// The step event comes at the next step that does more than move the lines; while jammed, at
// the very next step, where the event stalls.
void I2c1::schedule_next()
{
    const Cycles now = clock_.now();
    for (int i = next_; i < limit_; ++i) {
        if (jammed_ ? steps_[i].at > now : steps_[i].action != Action::None) {
            due_ = i;
            step_event_.schedule_at(steps_[i].at);
            return;
        }
    }
    step_event_.cancel();
}

void I2c1::on_step_event()
{
    const int i = due_;
    if (jammed_) {
        // Frozen in the step that was due: it and everything after it do not happen.
        const Cycles now = clock_.now();
        const Levels before = levels_at(now > 0 ? now - 1 : now);
        next_ = limit_ = i;
        stalled_ = true;
        redraw(before);
        return;
    }
    next_ = i + 1;
    perform(i);
    if (phase_ != Phase::Idle) {
        schedule_next();
    }
}

void I2c1::jam(bool on)
{
    jammed_ = on;
    if (on) {
        if (phase_ != Phase::Idle && !stalled_) {
            schedule_next();
        }
        return;
    }
    if (stalled_) {
        // The event goes on from the step it stopped at, its later steps as far apart as ever.
        stalled_ = false;
        const Cycles now = clock_.now();
        const Levels before = levels_at(now > 0 ? now - 1 : now);
        const Cycles due = steps_[next_].at;
        if (now > due) {
            origin_ += now - due;
        }
        limit_ = count_;
        retime_steps(next_);
        redraw(before);
        schedule_next();
    }
}

void I2c1::perform(int i)
{
    Step &step = steps_[i];
    switch (step.action) {
    case Action::None: break;
    case Action::Start:
        stat_ = (stat_ | S) & ~P;
        for (I2cDevice *d : devices_) {
            d->start();
        }
        break;
    case Action::RepeatedStart:
        for (I2cDevice *d : devices_) {
            d->start();
        }
        break;
    case Action::Stop:
        stat_ = (stat_ | P) & ~S;
        for (I2cDevice *d : devices_) {
            d->stop();
        }
        break;
    case Action::BufferEmpty: stat_ &= ~TBF; break;
    case Action::Offer: {
        const Levels before = levels_at(step.at - 1);
        if (offer_byte(shift_)) {
            // The acknowledge holds SDA low through the ninth clock.
            for (int k = i; k < count_ - 1; ++k) {
                steps_[k].levels.device_sda = 0;
            }
            redraw(before);
        }
        // ACKSTAT takes SDA on the ninth clock; a step that would not change it is no event.
        const bool nack = steps_[i + 1].levels.sda() != 0;
        if (nack == ((stat_ & ACKSTAT) != 0)) {
            steps_[i + 1].action = Action::None;
        }
        break;
    }
    case Action::SampleAck:
        stat_ = step.levels.sda() ? (stat_ | ACKSTAT) : (stat_ & ~ACKSTAT);
        break;
    case Action::Collect: {
        const Levels before = levels_at(step.at - 1);
        const std::uint8_t byte = collect_byte();
        for (int c = 0; c < 8; ++c) {
            for (int k = 3 * c; k < 3 * c + 3; ++k) {
                steps_[k].levels.device_sda = (byte >> (7 - c)) & 1;
            }
        }
        if (byte != 0xFF) {
            redraw(before);
        }
        break;
    }
    case Action::ReceiveDone: {
        std::uint8_t byte = 0;
        for (int c = 0; c < 8; ++c) {  // SDA as it was while SCL was high
            byte = static_cast<std::uint8_t>((byte << 1) | steps_[3 * c + 1].levels.sda());
        }
        if (stat_ & RBF) {
            stat_ |= I2COV;
        } else {
            rcv_ = byte;
            stat_ |= RBF;
        }
        finish(RCEN);
        break;
    }
    case Action::AckLevel: {
        const Levels before = levels_at(step.at - 1);
        const std::uint8_t level = (con_ & ACKDT) ? 1 : 0;
        if (level != step.levels.master_sda) {
            for (int k = i; k < count_ - 1; ++k) {
                steps_[k].levels.master_sda = level;
            }
            redraw(before);
        }
        break;
    }
    case Action::MasterAck:
        for (I2cDevice *d : devices_) {
            d->master_ack(step.levels.sda() == 0);
        }
        break;
    case Action::Finish:
        switch (phase_) {
        case Phase::Start: finish(SEN); break;
        case Phase::RepeatedStart: finish(RSEN); break;
        case Phase::Stop: finish(PEN); break;
        case Phase::Transmit: finish(0, TRSTAT); break;
        default: finish(ACKEN); break;
        }
        break;
    }
}

void I2c1::finish(std::uint32_t con_bit, std::uint32_t stat_bit)
{
    con_ &= ~con_bit;
    stat_ &= ~stat_bit;
    phase_ = Phase::Idle;
    intc_.raise(irq::I2C1M);
}

bool I2c1::steady_between_events(std::uint32_t address) const
{
    const std::uint32_t offset = address - kBase;
    return (offset == CON || offset == STAT) && phase_ != Phase::Idle && step_event_.pending() &&
           !jammed_;
}

void I2c1::repeat_reads(std::uint32_t address, std::uint64_t count)
{
    const std::uint32_t offset = address - kBase;
    if (offset == CON) {
        con_reads_ += count;
    } else if (offset == STAT) {
        stat_reads_ += count;
    }
}

bool I2c1::offer_byte(std::uint8_t byte)
{
    bool ack = false;
    for (I2cDevice *d : devices_) {
        ack = d->write(byte) || ack;
    }
    return ack;
}

std::uint8_t I2c1::collect_byte()
{
    std::uint8_t value = 0xFF;
    for (I2cDevice *d : devices_) {
        value &= d->read();
    }
    return value;
}

} // namespace sim
