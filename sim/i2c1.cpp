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
      step_event_(clock, "i2c1 bus step", [this] { step(); })
{
    reset();
}

void I2c1::reset()
{
    step_event_.cancel();
    con_ = kConReset;
    stat_ = add_ = msk_ = brg_ = trn_ = rcv_ = 0;
    phase_ = Phase::Idle;
    step_ = 0;
    stalled_ = false;
    master_scl_ = master_sda_ = device_sda_ = 1;
    drive();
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
    master_scl_ = master_sda_ = device_sda_ = 1;
    drive();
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
    master_scl_ = master_sda_ = device_sda_ = 1;
    drive();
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

// ---- Bus events ----

void I2c1::begin(Phase phase)
{
    phase_ = phase;
    step_ = 0;
    origin_ = clock_.now();
    event_half_ns_ = half_period_ns();
    step_event_.schedule_at(step_time(0));
}

// When step `k` of the running event is due: a whole number of half periods from its start,
// plus the data hold time for the steps that change SDA after SCL has fallen.
Cycles I2c1::step_time(int k) const
{
    auto at = [this](int half_periods, bool hold) {
        const std::uint64_t ns = half_periods * event_half_ns_ + (hold ? kHoldNs : 0);
        return origin_ + (ns + kNsPerCycle - 1) / kNsPerCycle;
    };
    switch (phase_) {
    case Phase::Start: return at(k + 1, false);
    case Phase::RepeatedStart:
    case Phase::Stop: return k == 0 ? at(0, true) : at(k, false);
    case Phase::Acknowledge: return k == 0 ? at(0, true) : k == 3 ? at(2, true) : at(k, false);
    default: {  // a byte: three steps per clock (SDA, SCL up, SCL down)
        const int clock = k / 3, part = k % 3;
        return part == 0 ? at(2 * clock, true) : at(2 * clock + part, false);
    }
    }
}

void I2c1::step()
{
    if (jammed_) {
        stalled_ = true;
        return;
    }
    switch (phase_) {
    case Phase::Start: step_start(); break;
    case Phase::RepeatedStart: step_repeated_start(); break;
    case Phase::Stop: step_stop(); break;
    case Phase::Transmit: step_transmit(); break;
    case Phase::Receive: step_receive(); break;
    case Phase::Acknowledge: step_acknowledge(); break;
    case Phase::Idle: return;
    }
    if (phase_ != Phase::Idle) {
        ++step_;
        step_event_.schedule_at(step_time(step_));
    }
}

void I2c1::jam(bool on)
{
    jammed_ = on;
    if (!on && stalled_) {
        // The event goes on from the step it stopped at, its later steps as far apart as ever.
        stalled_ = false;
        const Cycles due = step_time(step_);
        if (clock_.now() > due) {
            origin_ += clock_.now() - due;
        }
        step_event_.schedule_at(step_time(step_));
    }
}

void I2c1::step_start()
{
    if (step_ == 0) {
        master_sda_ = 0;  // SDA falls while SCL is high
        drive();
        stat_ = (stat_ | S) & ~P;
        for (I2cDevice *d : devices_) {
            d->start();
        }
    } else {
        master_scl_ = 0;
        drive();
        finish(SEN);
    }
}

void I2c1::step_repeated_start()
{
    switch (step_) {
    case 0: master_sda_ = 1; break;
    case 1: master_scl_ = 1; break;
    case 2:
        master_sda_ = 0;
        drive();
        for (I2cDevice *d : devices_) {
            d->start();
        }
        break;
    default: master_scl_ = 0; drive(); finish(RSEN); return;
    }
    drive();
}

void I2c1::step_stop()
{
    switch (step_) {
    case 0: master_sda_ = 0; break;
    case 1: master_scl_ = 1; break;
    case 2:
        master_sda_ = 1;  // SDA rises while SCL is high
        drive();
        stat_ = (stat_ | P) & ~S;
        for (I2cDevice *d : devices_) {
            d->stop();
        }
        break;
    default: finish(PEN); return;
    }
    drive();
}

void I2c1::step_transmit()
{
    const int clock = step_ / 3, part = step_ % 3;
    if (clock == 9) {  // the device has let go of its acknowledge
        device_sda_ = 1;
        drive();
        finish(0, TRSTAT);
        return;
    }
    if (part == 0) {
        if (clock < 8) {
            master_sda_ = (shift_ >> (7 - clock)) & 1;
        } else {
            master_sda_ = 1;
            device_sda_ = offer_byte(shift_) ? 0 : 1;
        }
    } else if (part == 1) {
        master_scl_ = 1;
        drive();
        if (clock == 8) {
            stat_ = sda_line_.get() ? (stat_ | ACKSTAT) : (stat_ & ~ACKSTAT);
        }
    } else {
        master_scl_ = 0;
        if (clock == 7) {
            stat_ &= ~TBF;
        }
    }
    drive();
}

void I2c1::step_receive()
{
    const int clock = step_ / 3, part = step_ % 3;
    if (clock == 8) {  // the device lets SDA go for the master's acknowledge
        device_sda_ = 1;
        drive();
        if (stat_ & RBF) {
            stat_ |= I2COV;
        } else {
            rcv_ = shift_;
            stat_ |= RBF;
        }
        finish(RCEN);
        return;
    }
    if (part == 0) {
        if (clock == 0) {
            master_sda_ = 1;
            device_byte_ = collect_byte();
        }
        device_sda_ = (device_byte_ >> (7 - clock)) & 1;
    } else if (part == 1) {
        master_scl_ = 1;
        drive();
        shift_ = static_cast<std::uint8_t>((shift_ << 1) | sda_line_.get());
    } else {
        master_scl_ = 0;
    }
    drive();
}

void I2c1::step_acknowledge()
{
    switch (step_) {
    case 0: master_sda_ = (con_ & ACKDT) ? 1 : 0; break;
    case 1:
        master_scl_ = 1;
        drive();
        for (I2cDevice *d : devices_) {
            d->master_ack(sda_line_.get() == 0);
        }
        break;
    case 2: master_scl_ = 0; break;
    default: master_sda_ = 1; drive(); finish(ACKEN); return;
    }
    drive();
}

void I2c1::finish(std::uint32_t con_bit, std::uint32_t stat_bit)
{
    con_ &= ~con_bit;
    stat_ &= ~stat_bit;
    phase_ = Phase::Idle;
    intc_.raise(irq::I2C1M);
}

void I2c1::drive()
{
    scl_line_.set(master_scl_);
    sda_line_.set(master_sda_ & device_sda_);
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
