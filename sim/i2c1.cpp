#include "i2c1.h"

#include <algorithm>
#include <bit>
#include <cassert>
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
static_assert(TBF == I2c1::kTbf);
static_assert(kBase + TRN == I2c1::kTrnAddress && kBase + CON == I2c1::kConAddress &&
              kBase + STAT == I2c1::kStatAddress && TRSTAT == I2c1::kTrstat);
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
      step_event_(clock, "i2c1 bus step",
                  [](void *module) { static_cast<I2c1 *>(module)->on_step_event(); }, this,
                  Reach::Models)
{
    reset();
}

void I2c1::reset()
{
    unfold();
    step_event_.cancel();
    bytes_told_late_ = starts_and_stops_told_late_ = 0;
    con_ = kConReset;
    stat_ = add_ = msk_ = brg_ = trn_ = rcv_ = 0;
    tbf_clears_at_ = kNever;
    phase_ = Phase::Idle;
    stalled_ = false;
    settle(Levels{});
    ports_.set_owner(Pin::RB8, nullptr);
    ports_.set_owner(Pin::RB9, nullptr);
    con_reads_ = stat_reads_ = 0;
}

void I2c1::attach(I2cDevice &device)
{
    unfold();
    devices_.push_back(&device);
}

void I2c1::detach(I2cDevice &device)
{
    unfold();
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
    catch_up();
    switch (address - kBase) {
    case CON: ++con_reads_; return con_;
    case STAT: ++stat_reads_; return stat_now();
    case ADD: return add_;
    case MSK: return msk_;
    case BRG: return brg_;
    case TRN: return trn_;
    default:  // RCV: reading it empties the receive buffer
        stat_ &= ~RBF;
        return rcv_;
    }
}

std::uint32_t I2c1::read_for_update(std::uint32_t address)
{
    catch_up();
    switch (address - kBase) {
    case CON: return con_;
    case STAT: return stat_now();
    case ADD: return add_;
    case MSK: return msk_;
    case BRG: return brg_;
    case TRN: return trn_;
    default: return rcv_;
    }
}

void I2c1::write(std::uint32_t address, std::uint32_t value)
{
    catch_up();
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
    // Most often the driver's read-modify-write asks for a START or a STOP where one may come,
    // with nothing else of the register changed: request's course, less its checks.
    const std::uint32_t changed = value ^ con_;
    if ((changed == SEN || changed == PEN) && (value & changed) != 0 && on() &&
        phase_ == Phase::Idle && ((stat_ & S) != 0) == (changed == PEN)) [[likely]] {
        con_ = value;
        begin_start_or_stop(changed == SEN ? Phase::Start : Phase::Stop);
        return;
    }
    write_con_generally(value);
}

// Everything else written to I2C1CON: out of the way, so that the request above saves nothing
// first.
[[gnu::noinline]] void I2c1::write_con_generally(std::uint32_t value)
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

// The commonest write of all, a display byte straight after the one before (whole, over, its
// steps left out and worked out), where nobody but the firmware looks before the new byte's end
// and every device acknowledges it as it says ahead: begin_byte_after_byte and fold_byte with
// nothing but loads, compares and stores, deciding before it changes anything. Anything else
// goes the general way (write_trn_generally), which ends in the same state where both could go.
void I2c1::write_trn(std::uint32_t value)
{
    // A transaction's first byte follows a START, its second the address byte, which the display
    // does not answer alike (nor a command), and a byte whose pins anybody heeds (a trace) tells
    // them of its course: those go the general way, asked first.
    if (course_ != Phase::Transmit || ports_.heeded(Pin::RB8, Pin::RB9) || !acknowledged_alike())
        [[unlikely]] {
        write_trn_generally(value);
        return;
    }
    // On, idle, in a transaction, ACKSTAT clear (the devices acknowledged the byte before), after
    // a whole byte out that is over, at the half period the step offsets hold.
    const Cycles now = clock_.now();
    const std::uint32_t stat = stat_;
    if (!on() || phase_ != Phase::Idle || (stat & (S | ACKSTAT)) != S || first_ != 0 ||
        limit_ != kMostSteps || jammed_ || now <= byte_end() ||
        half_period_ns() != offsets_half_ns_) [[unlikely]] {
        write_trn_generally(value);
        return;
    }
    // unwatched_until's test: the walk past the timers' matches only where an event comes first
    // (Timer2's, about one byte in seven).
    const Cycles end = now + offsets_[1][kMostHalfPeriods];
    if (end > clock_.horizon() ||
        (clock_.next_time() <= end && clock_.next_looking_time() <= end) ||
        !intc_.flag(irq::I2C1M)) [[unlikely]] {
        write_trn_generally(value);
        return;
    }
    trn_ = value & 0xFF;
    stat_ = stat | TBF | TRSTAT;
    bank_whole_byte();  // the byte before, from where it began
    base_ = Levels{0, 1, 1};  // SCL low, SDA released: where a byte leaves the lines
    phase_ = Phase::Transmit;
    origin_ = now;
    event_half_ns_ = offsets_half_ns_;
    next_ = 0;
    tbf_clears_at_ = now + offsets_[0][kBufferEmptyHalfPeriods];
    shift_ = static_cast<std::uint8_t>(trn_);
    edges_known_ = false;
    answer_ = 0;  // the acknowledge on SDA from the start
    sample_ack_ = false;
    due_ = kLastStep;
    fold(end, end);
}

// answer_ahead's 1 for every byte: each device answers every byte alike, one at least with an
// acknowledge.
inline bool I2c1::acknowledged_alike() const
{
    int ack = 0;
    for (const I2cDevice *d : devices_) {
        const int answer = d->answers_alike();
        if (answer < 0) {
            return false;
        }
        ack |= answer;
    }
    return ack != 0;
}

void I2c1::write_trn_generally(std::uint32_t value)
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
    stat_ |= TBF | TRSTAT;
    // Most often the last event was a byte out, whole and over an instant before now.
    const Cycles now = clock_.now();
    if (course_ == Phase::Transmit && first_ == 0 && limit_ == kMostSteps && !jammed_ &&
        now > byte_end()) {
        begin_byte_after_byte(now);
        return;
    }
    // Then a transaction's first byte, after its START.
    if (course_ == Phase::Start && !jammed_ && now > 0 && over_at(now - 1)) {
        begin_byte_after_start(now);
        return;
    }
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
    unfold();
    step_event_.cancel();
    phase_ = Phase::Idle;
    stalled_ = false;
    con_ &= ~kEventBits;
    stat_ = 0;
    tbf_clears_at_ = kNever;
    settle(Levels{});
    ports_.set_owner(Pin::RB8, nullptr);
    ports_.set_owner(Pin::RB9, nullptr);
}

void I2c1::request(std::uint32_t bit)
{
    const bool one = (bit & (bit - 1)) == 0;
    auto ignored = [&](const char *why) {
        note(((one ? std::string(event_name(bit)) : std::string("several event bits")) + why)
                 .c_str());
    };
    if (!on()) {
        ignored(" set while the module is off: ignored");
        return;
    }
    if (!one) {
        note("more than one bus event requested at once: ignored");
        return;
    }
    if (phase_ != Phase::Idle) {
        ignored(" set while a bus event is in progress: ignored");
        return;
    }
    const bool in_transaction = (stat_ & S) != 0;
    if (bit == SEN ? in_transaction : !in_transaction) {
        ignored(in_transaction ? " set during a transaction: ignored"
                               : " set with no START on the bus: ignored");
        return;
    }
    con_ |= bit;
    switch (bit) {
    case SEN: begin_start_or_stop(Phase::Start); break;
    case RSEN: begin(Phase::RepeatedStart); break;
    case PEN: begin_start_or_stop(Phase::Stop); break;
    case RCEN: begin(Phase::Receive); break;
    default: begin(Phase::Acknowledge); break;
    }
}

// ---- The plans of the bus events ----

namespace {

// Set bits of a word of up to 16 bits, without the library call the compiler makes of
// std::popcount for a processor that may lack the instruction.
constexpr int bits_set(std::uint32_t v)
{
    v = v - ((v >> 1) & 0x5555u);
    v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
    v = (v + (v >> 4)) & 0x0F0Fu;
    return static_cast<int>((v + (v >> 8)) & 0x1Fu);
}
static_assert(bits_set(0xFFFF) == 16 && bits_set(0x8421) == 4 && bits_set(0) == 0);

// Rising edges from each level to the next, the earliest in the highest bit.
int rises_in(std::uint32_t levels, int count)
{
    const std::uint32_t later = (1u << (count - 1)) - 1;
    return bits_set(levels & ~(levels >> 1) & later);
}

// rises_in(levels, 11) for every 11-bit sequence of levels, a byte's from the level before it
// to its release: looked up once a byte.
constexpr auto kByteRises = [] {
    std::array<std::uint8_t, 2048> t{};
    for (std::uint32_t v = 0; v < 2048; ++v) {
        t[v] = static_cast<std::uint8_t>(bits_set(v & ~(v >> 1) & 0x3FFu));
    }
    return t;
}();

} // namespace

inline I2c1::Plan I2c1::plan_of(Phase phase)
{
    using A = Action;
    // Each step learns the first step from it on that does more than move the lines.
    static constexpr auto linked = [](auto p, int count) {
        std::uint8_t next = static_cast<std::uint8_t>(count);
        for (int k = count - 1; k >= 0; --k) {
            if (p[k].action != A::None) {
                next = static_cast<std::uint8_t>(k);
            }
            p[k].next_action = next;
        }
        return p;
    };
    static constexpr auto start = linked(std::array<Step, 2>{{{1, false, A::Start},
                                                              {2, false, A::Finish}}},
                                         2);
    static constexpr auto repeated_start = linked(
        std::array<Step, 4>{{{0, true, A::None}, {1, false, A::None},
                             {2, false, A::RepeatedStart}, {3, false, A::Finish}}},
        4);
    static constexpr auto stop = linked(std::array<Step, 4>{{{0, true, A::None},
                                                             {1, false, A::None},
                                                             {2, false, A::Stop},
                                                             {3, false, A::Finish}}},
                                        4);
    static constexpr auto acknowledge = linked(
        std::array<Step, 4>{{{0, true, A::AckLevel}, {1, false, A::MasterAck},
                             {2, false, A::None}, {2, true, A::Finish}}},
        4);
    // A byte: three steps per clock (SDA a hold time after SCL fell, SCL up, SCL down), eight
    // data clocks and, out, the acknowledge clock; then the end.
    static constexpr auto byte = [](int clocks) {
        std::array<Step, 28> p{};
        for (int c = 0; c < clocks; ++c) {
            const auto h = static_cast<std::uint8_t>(2 * c);
            p[3 * c] = {h, true, A::None};
            p[3 * c + 1] = {static_cast<std::uint8_t>(h + 1), false, A::None};
            p[3 * c + 2] = {static_cast<std::uint8_t>(h + 2), false, A::None};
        }
        p[3 * clocks] = {static_cast<std::uint8_t>(2 * clocks), true, A::Finish};
        return p;
    };
    static constexpr auto transmit = [] {
        std::array<Step, 28> p = byte(9);  // the device lets go of its acknowledge at the end
        p[24].action = A::Offer;
        p[25].action = A::SampleAck;
        return linked(p, 28);
    }();
    // The byte's own walk (on_step_event) goes from the offer to the sample or to the end.
    static_assert(transmit[kOfferStep].action == A::Offer &&
                  transmit[kOfferStep + 1].action == A::SampleAck &&
                  transmit[kOfferStep + 2].action == A::None &&
                  transmit[kLastStep].action == A::Finish && kLastStep == kOfferStep + 3);
    // A byte's end and the moment TBF clears, as write_trn and schedule_byte take them.
    static_assert(transmit[kLastStep].half_periods == kMostHalfPeriods &&
                  transmit[kLastStep].hold &&
                  transmit[kBufferEmptyStep].half_periods == kBufferEmptyHalfPeriods &&
                  !transmit[kBufferEmptyStep].hold);
    // The START's and the STOP's own walk (on_step_event) goes from their action to the end,
    // the next step.
    static_assert(start[0].action == A::Start && start[1].action == A::Finish &&
                  stop[2].action == A::Stop && stop[3].action == A::Finish);
    static constexpr auto receive = [] {
        std::array<Step, 28> p = byte(8);  // SDA let go for the master's acknowledge at the end
        p[0].action = A::Collect;
        p[24].action = A::ReceiveDone;
        return linked(p, 25);
    }();
    switch (phase) {
    case Phase::Start: return {start.data(), 2};
    case Phase::RepeatedStart: return {repeated_start.data(), 4};
    case Phase::Stop: return {stop.data(), 4};
    case Phase::Transmit: return {transmit.data(), 28};
    case Phase::Receive: return {receive.data(), 25};
    case Phase::Acknowledge: return {acknowledge.data(), 4};
    case Phase::Idle: break;
    }
    return {nullptr, 0};
}

// ---- The course of the lines ----

void I2c1::begin(Phase phase)
{
    const Cycles now = clock_.now();
    // Most often the lines rest where the last event left them, since an instant before now.
    const bool resting = course_ == Phase::Idle || (now > 0 && over_at(now - 1));
    const Levels before = resting ? resting_levels() : levels_before(now);
    const Levels current = resting ? before : levels_at(now);
    bank_rises();  // with the last event's byte
    if (phase == Phase::Transmit) {
        shift_ = static_cast<std::uint8_t>(trn_);
    }
    base_ = current;
    phase_ = phase;
    origin_ = now;
    event_half_ns_ = half_period_ns();
    if (event_half_ns_ != offsets_half_ns_) {
        work_out_offsets();
    }
    course_ = phase;
    plan_ = plan_of(phase);
    answer_ = 0xFF;  // the devices keep SDA released until they answer
    ack_level_ = (con_ & ACKDT) ? 1 : 0;
    sample_ack_ = true;
    first_ = next_ = 0;
    limit_ = plan_.count;
    // A byte out ends with SCL low and SDA released, whatever came before.
    end_levels_ = phase == Phase::Transmit ? Levels{0, 1, 1} : levels_after(limit_ - 1);
    tbf_clears_at_ = phase == Phase::Transmit ? step_time(kBufferEmptyStep) : kNever;
    redraw(before, base_);
    if (jammed_) {
        schedule_next();
        return;
    }
    if (phase == Phase::Transmit) {
        schedule_byte(ports_.heeded_at_once(Pin::RB8, Pin::RB9));
        return;
    }
    // Every plan has a step that does more, its end at least: due straight away.
    due_ = plan_.steps[0].next_action;
    if ((phase == Phase::Start || phase == Phase::Stop) &&
        fold_start_or_stop(ports_.heeded_at_once(Pin::RB8, Pin::RB9))) {
        return;
    }
    step_event_.schedule_at(step_time(due_));
}

// A START or a STOP, which come with every transaction, where the lines rest where the last
// event left them (since an instant before now) and nothing jams: the general begin above, less
// what it would work out to the same values again, the levels at its end said at once. The lines
// keep their levels, so only whoever follows them is told of the new course.
void I2c1::begin_start_or_stop(Phase phase)
{
    const Cycles now = clock_.now();
    if (jammed_ || !(course_ == Phase::Idle || (now > 0 && over_at(now - 1)))) [[unlikely]] {
        begin(phase);
        return;
    }
    const Levels rest = resting_levels();
    bank_rises();  // with the last event's byte
    base_ = rest;
    begin_phase_at(phase, now);
    course_ = phase;
    plan_ = plan_of(phase);
    answer_ = 0xFF;
    ack_level_ = (con_ & ACKDT) ? 1 : 0;
    sample_ack_ = true;
    first_ = next_ = 0;
    limit_ = plan_.count;
    // A START ends with both lines low, a STOP with both released; the devices' drive stays.
    end_levels_ = phase == Phase::Start ? Levels{0, 0, rest.device_sda}
                                        : Levels{1, 1, rest.device_sda};
    tbf_clears_at_ = kNever;
    const bool heeded = ports_.heeded(Pin::RB8, Pin::RB9);
    if (heeded) [[unlikely]] {
        redraw(rest, rest);
    } else {
        edges_known_ = false;  // what redraw does where nobody follows the pins
    }
    due_ = plan_.steps[0].next_action;
    if (fold_start_or_stop(heeded && ports_.heeded_at_once(Pin::RB8, Pin::RB9))) [[likely]] {
        return;
    }
    step_event_.schedule_at(step_time(due_));
}

void I2c1::work_out_offsets()
{
    offsets_half_ns_ = event_half_ns_;
    for (int hold = 0; hold < 2; ++hold) {
        for (int h = 0; h <= kMostHalfPeriods; ++h) {
            const std::uint64_t ns = h * event_half_ns_ + (hold ? kHoldNs : 0);
            offsets_[hold][h] = (ns + kNsPerCycle - 1) / kNsPerCycle;
        }
    }
}

// The short begins below: `phase` runs from `now`, its steps' offsets worked out again only
// where I2C1BRG changed since they last were.
inline void I2c1::begin_phase_at(Phase phase, Cycles now)
{
    phase_ = phase;
    origin_ = now;
    event_half_ns_ = half_period_ns();
    if (event_half_ns_ != offsets_half_ns_) [[unlikely]] {
        work_out_offsets();
    }
}

// The commonest begin (write_trn goes straight here): a byte out straight after one that is
// over, whole, so the lines rest where a byte leaves them (SCL low, SDA released) and the plan,
// its steps, the lines' levels after it and the step offsets (unless I2C1BRG changed) are the
// same; the general begin above, less what it would work out to the same values again. Most
// often (a display byte) nobody heeds the pins and the byte's steps are all left out: that
// path makes no call but the devices' answers ahead.
inline void I2c1::begin_byte_after_byte(Cycles now)
{
    constexpr Levels kAfterByte{0, 1, 1};
    bank_whole_byte();  // from where it began: after a START, or after a byte
    base_ = kAfterByte;
    begin_phase_at(Phase::Transmit, now);
    next_ = 0;
    tbf_clears_at_ = now + offsets_[0][kBufferEmptyHalfPeriods];
    shift_ = static_cast<std::uint8_t>(trn_);
    edges_known_ = false;
    // The lines keep their levels: a new course to tell only whoever follows them.
    if (ports_.heeded(Pin::RB8, Pin::RB9)) [[unlikely]] {
        tell_and_schedule_byte(kAfterByte, kAfterByte);
    } else if (!fold_byte(false)) [[unlikely]] {
        schedule_byte(true);  // its events after all: fold_byte would say no again
    }
}

// A transaction's first byte: the general begin above where the lines rest where the START left
// them, less what it would work out to the same values again; as begin_byte_after_byte, the
// pins are asked once whether anybody heeds them, and most often the steps are left out.
void I2c1::begin_byte_after_start(Cycles now)
{
    const Levels rest = end_levels_;
    bank_rises();  // the START's
    base_ = rest;
    begin_phase_at(Phase::Transmit, now);
    course_ = Phase::Transmit;
    plan_ = plan_of(Phase::Transmit);
    ack_level_ = (con_ & ACKDT) ? 1 : 0;
    first_ = next_ = 0;
    limit_ = kMostSteps;
    end_levels_ = Levels{0, 1, 1};  // SCL low and SDA released, whatever came before
    tbf_clears_at_ = now + offsets_[0][kBufferEmptyHalfPeriods];
    shift_ = static_cast<std::uint8_t>(trn_);
    if (ports_.heeded(Pin::RB8, Pin::RB9)) [[unlikely]] {
        tell_and_schedule_byte(rest, rest);
    } else {
        edges_known_ = false;  // what redraw does where nobody follows the pins
        if (!fold_byte(false)) [[unlikely]] {
            schedule_byte(true);  // its events after all
        }
    }
}

// The lines stop where they are, at `levels`, from now on.
void I2c1::settle(Levels levels)
{
    const Cycles now = clock_.now();
    const Levels before = levels_before(now);
    const Levels current = levels_at(now);
    scl_rises_ += course_rises(scl_line_) + (levels.scl && !current.scl ? 1 : 0);
    sda_rises_ += course_rises(sda_line_) + (levels.sda() && !current.sda() ? 1 : 0);
    base_ = levels;
    course_ = Phase::Idle;
    plan_ = {nullptr, 0};
    first_ = next_ = limit_ = 0;
    redraw(before, levels);
}

I2c1::Levels I2c1::levels_after(int k) const
{
    Levels l = base_;
    const int c = k / 3, part = k % 3;
    switch (course_) {
    case Phase::Start:
        l.master_sda = 0;  // SDA falls while SCL is high, then SCL falls
        l.scl = k >= 1 ? 0 : base_.scl;
        break;
    case Phase::RepeatedStart:
        l.master_sda = k <= 1 ? 1 : 0;
        l.scl = k == 0 ? base_.scl : k <= 2 ? 1 : 0;
        break;
    case Phase::Stop:
        l.master_sda = k >= 2 ? 1 : 0;  // SDA rises while SCL is high
        l.scl = k >= 1 ? 1 : base_.scl;
        break;
    case Phase::Transmit:
        l.scl = part == 1 ? 1 : k == 0 ? base_.scl : 0;
        l.master_sda = c < 8 ? (shift_ >> (7 - c)) & 1 : 1;
        if (k >= 24) {
            l.device_sda = k < 27 ? answer_ & 1 : 1;
        }
        break;
    case Phase::Receive:
        l.scl = part == 1 ? 1 : k == 0 ? base_.scl : 0;
        l.master_sda = 1;
        l.device_sda = c < 8 ? (answer_ >> (7 - c)) & 1 : 1;
        break;
    case Phase::Acknowledge:
        l.master_sda = k < 3 ? ack_level_ : 1;
        l.scl = k == 0 ? base_.scl : k == 1 ? 1 : 0;
        break;
    case Phase::Idle: break;
    }
    return l;
}

int I2c1::step_at(Cycles t) const
{
    if (first_ >= limit_) {
        return -1;
    }
    int lo = first_, hi = limit_ - 1;  // step_time(lo) <= t
    if (step_time(hi) <= t) {
        return hi;  // the event is over
    }
    if (t < step_time(lo)) {
        return -1;
    }
    while (hi - lo > 1) {  // step_time(hi) > t
        const int mid = (lo + hi) / 2;
        (step_time(mid) <= t ? lo : hi) = mid;
    }
    return lo;
}

std::uint64_t I2c1::rises_through(const Line &line, int last) const
{
    std::uint64_t rises = 0;
    int l = line.of(base_);
    for (int k = first_; k <= last; ++k) {
        const int n = line.of(levels_after(k));
        rises += n > l ? 1 : 0;
        l = n;
    }
    return rises;
}

// The rising edges of the event until now, all of its steps when it is over. The events that
// come most often are counted from their levels at once.
std::uint64_t I2c1::course_rises(const Line &line) const
{
    const int last = next_ >= limit_ ? limit_ - 1 : step_at(clock_.now());
    const bool whole = first_ == 0 && last == plan_.count - 1;
    const bool scl = &line == &scl_line_;
    if (whole && course_ == Phase::Start) {
        return 0;  // both lines fall
    }
    if (whole && course_ == Phase::Stop) {
        return scl ? (base_.scl ? 0 : 1) : base_.device_sda;
    }
    if (whole && course_ == Phase::Transmit) {
        if (&line == &scl_line_) {
            return base_.scl ? 8 : 9;
        }
        const std::uint32_t data = base_.device_sda ? shift_ : 0;
        return rises_in((static_cast<std::uint32_t>(base_.sda()) << 10) | (data << 2) |
                            ((answer_ & 1u) << 1) | 1u,
                        11);
    }
    if (whole && course_ == Phase::Receive) {
        if (&line == &scl_line_) {
            return base_.scl ? 7 : 8;
        }
        return rises_in((static_cast<std::uint32_t>(base_.sda()) << 9) |
                            (static_cast<std::uint32_t>(answer_) << 1) | 1u,
                        10);
    }
    return rises_through(line, last);
}

// Adds the rising edges of the event until now to the bank. The events that come most often,
// over and whole (as they are when the next one begins), are counted at once.
inline void I2c1::bank_rises()
{
    if (first_ == 0 && next_ >= limit_ && limit_ == plan_.count) {
        switch (course_) {
        case Phase::Transmit: bank_whole_byte(); return;
        case Phase::Start: return;  // both lines fall
        case Phase::Stop:
            scl_rises_ += base_.scl ? 0 : 1;
            sda_rises_ += base_.device_sda;
            return;
        default: break;
        }
    }
    scl_rises_ += course_rises(scl_line_);
    sda_rises_ += course_rises(sda_line_);
}

// The rising edges of a byte out that is over, whole: SCL's nine clocks (the first one's rise
// only when SCL was low), SDA's from the levels before the byte through each bit, the
// acknowledge and the release.
inline void I2c1::bank_whole_byte()
{
    scl_rises_ += base_.scl ? 8 : 9;
    const std::uint32_t data = base_.device_sda ? shift_ : 0;
    sda_rises_ += kByteRises[(static_cast<std::uint32_t>(base_.sda()) << 10) | (data << 2) |
                             ((answer_ & 1u) << 1) | 1u];
}

I2c1::Levels I2c1::levels_before(Cycles t) const { return levels_at(t > 0 ? t - 1 : t); }

// Tells whoever watches the pins that the lines' course changed now, from the levels just
// before now to those now.
void I2c1::redraw(const Levels &before, const Levels &now)
{
    edges_known_ = false;
    if (before.scl == now.scl && before.sda() == now.sda() && ports_.followed(Pin::RB8) &&
        ports_.followed(Pin::RB9)) {
        Line::courses_changed(scl_line_, now.scl, sda_line_, now.sda());
        return;
    }
    if (before.scl != now.scl ? ports_.heeded(Pin::RB8) : ports_.followed(Pin::RB8)) {
        scl_line_.course_changed(before.scl, now.scl);
    }
    if (before.sda() != now.sda() ? ports_.heeded(Pin::RB9) : ports_.followed(Pin::RB9)) {
        sda_line_.course_changed(before.sda(), now.sda());
    }
}

void I2c1::redraw_at(int k)
{
    edges_known_ = false;
    if (!ports_.heeded(Pin::RB9)) {
        return;
    }
    const int before = (k > first_ ? levels_after(k - 1) : base_).sda();
    const int now = levels_after(k).sda();
    if (before != now || ports_.followed(Pin::RB9)) {
        sda_line_.course_changed(before, now);
    }
}

const I2c1::Edges &I2c1::edges_of(bool scl) const
{
    if (!edges_known_) {
        list_edges();
        edges_known_ = true;
    }
    return scl ? scl_edges_ : sda_edges_;
}

// Works the lines' edges out anew, each line's a change from the one before, starting from
// the lines' levels before the steps (so every entry after a time is an edge after it).
void I2c1::list_edges() const
{
    // Kept in locals while the lists are written: a write to a list could be a write to
    // anything of the same type, as far as the compiler knows.
    const Step *const steps = plan_.steps;
    const Cycles origin = origin_;
    const auto &offsets = offsets_;
    const int first = first_, limit = limit_;
    const Levels base = base_;
    const auto time_of = [&](int k) {
        return origin + offsets[steps[k].hold][steps[k].half_periods];
    };
    // Steps come one after the other in time, so an edge list is in strict time order; said
    // here rather than assumed where the lists are handed over whole.
    const auto increasing = [](const WaveformEdge *edge, int count) {
        for (int i = 1; i < count; ++i) {
            if (edge[i].time <= edge[i - 1].time) {
                return false;
            }
        }
        return true;
    };
    int scl_count = 0, sda_count = 0;
    WaveformEdge *const scl = scl_edges_.edge.data(), *const sda = sda_edges_.edge.data();
    const auto add = [](WaveformEdge *list, int &count, Cycles at, int level) {
        list[count++] = WaveformEdge{at, static_cast<std::uint8_t>(level)};
    };
    if (course_ == Phase::Transmit && first == 0) {
        // A byte out, its clock kept from the byte's start on (byte_clock).
        ByteClock &clock = byte_clock_;
        byte_clock();
        if (clock.listed_from != origin) {  // not the clock of this byte already
            clock.listed_from = origin;
            const int count = clock.edges.count;
            const WaveformEdge *const from = clock.edges.edge.data();
            for (int i = 0; i < count; ++i) {
                scl[i] = WaveformEdge{origin + from[i].time, from[i].level};
            }
            scl_edges_.count = count;
            scl_edges_.in_order = clock.edges.in_order;
        }
        // SDA straight from the bits, a hold time after SCL fell: the levels before and at
        // each clock, the earliest in the highest bit, and where one differs from the next.
        const std::uint32_t data = base.device_sda ? shift_ : 0;
        int level = base.sda();
        if (limit == 28) {
            const std::uint32_t levels = (static_cast<std::uint32_t>(level) << 9) | (data << 1) |
                                         (answer_ & 1u);
            for (std::uint32_t changes = (levels ^ (levels >> 1)) & 0x1FFu; changes != 0;) {
                const int bit = 31 - std::countl_zero(changes);
                changes &= ~(1u << bit);
                add(sda, sda_count, time_of(3 * (8 - bit)), (levels >> bit) & 1u);
            }
            level = static_cast<int>(levels & 1u);
        } else {
            for (int c = 0; c < 9 && 3 * c < limit; ++c) {
                const int l = c < 8 ? (data >> (7 - c)) & 1 : answer_ & 1;
                if (l != level) {
                    level = l;
                    add(sda, sda_count, time_of(3 * c), l);
                }
            }
        }
        if (limit == 28 && level == 0) {
            add(sda, sda_count, time_of(27), 1);  // the device lets go of its acknowledge
        }
        sda_edges_.count = sda_count;
        sda_edges_.in_order = increasing(sda, sda_count);
        return;
    }
    int scl_level = base.scl, sda_level = base.sda();
    for (int k = first; k < limit; ++k) {
        const Levels l = levels_after(k);
        if (l.scl != scl_level) {
            scl_level = l.scl;
            add(scl, scl_count, time_of(k), scl_level);
        }
        if (l.sda() != sda_level) {
            sda_level = l.sda();
            add(sda, sda_count, time_of(k), sda_level);
        }
    }
    byte_clock_.listed_from = kNever;  // the SCL list holds another event's edges now
    scl_edges_.count = scl_count;
    sda_edges_.count = sda_count;
    scl_edges_.in_order = increasing(scl, scl_count);
    sda_edges_.in_order = increasing(sda, sda_count);
}

// A byte out's clock is the same for every byte that starts alike: kept, from the byte's start
// on, while the half period, the level SCL starts at and the steps to follow stay.
const I2c1::ByteClock &I2c1::byte_clock() const
{
    ByteClock &clock = byte_clock_;
    const int limit = limit_;
    if (clock.half_ns == offsets_half_ns_ && clock.base_scl == base_.scl && clock.limit == limit) {
        return clock;
    }
    clock.half_ns = offsets_half_ns_;
    clock.base_scl = base_.scl;
    clock.limit = limit;
    clock.listed_from = kNever;
    Edges &e = clock.edges;
    e.count = 0;
    const auto offset = [&](int k) { return step_time(k) - origin_; };
    for (int c = 0; c < 9 && 3 * c < limit; ++c) {
        const int k = 3 * c;
        if (k + 1 < limit && (c > 0 || base_.scl == 0)) {
            e.edge[e.count++] = WaveformEdge{offset(k + 1), 1};
        }
        if (k + 2 < limit) {
            e.edge[e.count++] = WaveformEdge{offset(k + 2), 0};
        }
    }
    e.in_order = true;
    for (int i = 1; i < e.count; ++i) {
        e.in_order = e.in_order && e.edge[i].time > e.edge[i - 1].time;
    }
    // SDA changes at the clocks' first steps, a hold time after SCL fell, and at the release.
    clock.sda_in_order = true;
    for (int c = 1; c < 9 && 3 * c < limit; ++c) {
        clock.sda_in_order = clock.sda_in_order && offset(3 * c) > offset(3 * (c - 1));
    }
    if (limit == kMostSteps) {
        clock.sda_in_order = clock.sda_in_order && offset(kLastStep) > offset(3 * 8);
    }
    return clock;
}

namespace {
// The first of a list's edges after t.
const WaveformEdge *first_after(const WaveformEdge *begin, const WaveformEdge *end, Cycles t)
{
    return std::partition_point(begin, end, [t](const WaveformEdge &e) { return e.time <= t; });
}
} // namespace

// The edges alternate: the first one after t goes the way asked, or the one after it does.
Cycles I2c1::Line::next_edge(Cycles t, bool rising) const
{
    const Edges &e = module_.edges_of(is_scl_);
    const WaveformEdge *const begin = e.edge.data(), *const end = begin + e.count;
    const WaveformEdge *i = first_after(begin, end, t);
    if (i < end && (i->level == 1) != rising) {
        ++i;
    }
    return i < end ? i->time : kNever;
}

// The same as Signal's walk, over the list of the event's edges rather than a search for each.
// Each entry is a change from the one before, so in strict time order the entries after
// `from` are the edges, handed over whole; otherwise the walk goes from the level at `from`.
void I2c1::Line::append_edges(Cycles from, Cycles to, std::vector<WaveformEdge> &out) const
{
    if (module_.byte_from_start() && module_.append_byte_edges(is_scl_, from, to, out)) {
        return;
    }
    const Edges &e = module_.edges_of(is_scl_);
    const WaveformEdge *const begin = e.edge.data(), *const end = begin + e.count;
    if (e.in_order) {
        // Most often the whole event, or all the rest of it, is asked for.
        const WaveformEdge *first = begin;
        if (first < end && first->time <= from) {
            first = first_after(first, end, from);
        }
        const WaveformEdge *last = end;
        if (first < last && last[-1].time > to) {
            last = first_after(first, end, to);
        }
        out.insert(out.end(), first, last);
        return;
    }
    const WaveformEdge *i = first_after(begin, end, from);
    int l = level(from);
    for (;;) {
        if (i < end && (i->level == 1) != (l == 0)) {
            ++i;
        }
        if (i >= end || i->time > to) {
            return;
        }
        const Cycles t = i->time;
        l ^= 1;
        out.push_back(WaveformEdge{t, static_cast<std::uint8_t>(l)});
        while (i < end && i->time <= t) {
            ++i;
        }
    }
}

std::uint64_t I2c1::Line::rising_edges(Cycles t) const
{
    const std::uint64_t banked = this == &module_.scl_line_ ? module_.scl_rises_
                                                             : module_.sda_rises_;
    return banked + module_.rises_through(*this, module_.step_at(t));
}

// ---- Events left out ----

// An event's steps may all be left out where nothing but the firmware's accesses to I2C1 can
// look until its end: the run's deadline and every other event that could look (any but a
// timer's match, which sees nothing beyond its own model) come after it, nobody heeds the
// pins (the waveform is known without them), and I2C1MIF is set already, so the end raises
// nothing. Their effect is then worked out when the module is next looked at from their moment
// on (catch_up), each as its event would have done then, the count of fired events as if they
// had fired. Whatever could look before that (an event scheduled or firing, the deadline pulled
// in, a reset, a jam, a device plugged in or out) first puts the event back on its ordinary
// course (unfold).
[[gnu::always_inline]] inline bool I2c1::unwatched_until(Cycles end, bool pins_heeded) const
{
    // Most often no event at all comes first; the walk past the timers' matches only where one
    // does.
    return end <= clock_.horizon() &&
           (clock_.next_time() > end || clock_.next_looking_time() > end) && !pins_heeded &&
           intc_.flag(irq::I2C1M);
}

void I2c1::fold(Cycles next, Cycles end)
{
    folded_ = true;
    folded_next_ = next;
    folded_end_ = end;
    clock_.begin_fold(end, [](void *m) { static_cast<I2c1 *>(m)->unfold(); }, this);
}

// A byte out's events: the offer, where the devices take the byte and answer, and its end (with
// the acknowledge's sample between them when it changes ACKSTAT). Left out where the devices
// say ahead what they will answer and ACKSTAT keeps its value: SDA carries the answer from the
// byte's start on (the waveform is the same; only its later steps read it), and the devices are
// told at the end, as TRSTAT and TBF clear.
void I2c1::schedule_byte(bool pins_heeded)
{
    if (!pins_heeded && fold_byte(true)) {
        return;
    }
    answer_ = 0xFF;  // the devices keep SDA released until they answer
    sample_ack_ = true;
    due_ = plan_.steps[0].next_action;  // the offer
    step_event_.schedule_at(step_time(due_));
}

// schedule_byte's short way, for a byte whose pins nobody needs to see at their moment; `recorded`
// where an observer that records them may follow them.
inline bool I2c1::fold_byte(bool recorded)
{
    const Cycles end = byte_end();
    const int ack = answer_if_left_out(end);
    if (ack < 0) [[unlikely]] {
        return false;
    }
    answer_ = ack ? 0 : 0xFF;
    sample_ack_ = false;
    due_ = kLastStep;
    if (recorded && ack && ports_.heeded(Pin::RB9)) [[unlikely]] {
        retell_sda();  // the acknowledge is on the line from now on
    }
    fold(end, end);
    return true;
}

// What the devices will answer to the byte (1 where one acknowledges, 0 where none does) where
// its steps may be left out until `end`; -1 where they may not be.
[[gnu::always_inline]] inline int I2c1::answer_if_left_out(Cycles end) const
{
    if (!unwatched_until(end, false)) [[unlikely]] {
        return -1;
    }
    const int ack = answer_ahead(shift_);
    // What ACKSTAT takes on the ninth clock, 1 for no acknowledge, is what it holds.
    if (ack < 0 || (ack == 0) != ((stat_ & ACKSTAT) != 0)) [[unlikely]] {
        return -1;
    }
    return ack;
}

// Tells whoever records SDA's course (nobody else heeds it while a byte is left out) that it
// changed from now on while its level now stays: the devices' answer put on the line ahead, or
// taken back.
void I2c1::retell_sda()
{
    edges_known_ = false;
    const int level = levels_at(clock_.now()).sda();
    sda_line_.course_changed(level, level);
}

// What the devices say ahead they will answer to `byte`: 1 where one acknowledges, 0 where none
// does, -1 where one cannot say.
inline int I2c1::answer_ahead(std::uint8_t byte) const
{
    int ack = 0;
    for (const I2cDevice *d : devices_) {
        int answer = d->answers_alike();
        if (answer < 0) [[unlikely]] {
            answer = d->answer_ahead(byte);
        }
        if (answer < 0) {
            return -1;
        }
        ack |= answer;
    }
    return ack;
}

// A START's and a STOP's events: the step that sets S or P and meets the devices, then the end.
// Left out where every device can be told of it later with its moment.
inline bool I2c1::fold_start_or_stop(bool pins_heeded)
{
    const Cycles end = step_time(limit_ - 1);
    if (!unwatched_until(end, pins_heeded)) {
        return false;
    }
    for (const I2cDevice *d : devices_) {
        if (!d->can_be_told_late()) {
            return false;
        }
    }
    fold(step_time(due_), end);
    return true;
}

// The devices take the byte whose offer was left out, answering as they said they would.
void I2c1::tell_late()
{
    [[maybe_unused]] const bool ack = offer_byte(shift_);
    assert(ack == (answer_ == 0));
    clock_.count_stepped_over(1);  // the offer's event
    ++bytes_told_late_;
}

// What the left-out steps whose moment has come (folded_next_) would have done.
void I2c1::work_out_folded()
{
    if (phase_ == Phase::Transmit) [[likely]] {
        end_folded_byte();
        return;
    }
    if (next_ <= due_) {
        // A START's or a STOP's action: S or P, and the devices told with its moment.
        const Cycles at = folded_next_;
        if (phase_ == Phase::Start) {
            stat_ = (stat_ | S) & ~P;
            for (I2cDevice *d : devices_) {
                d->start_at(at);
            }
        } else {
            stat_ = (stat_ | P) & ~S;
            for (I2cDevice *d : devices_) {
                d->stop_at(at);
            }
        }
        clock_.count_stepped_over(1);
        next_ = due_ + 1;
        folded_next_ = folded_end_;
        if (clock_.now() < folded_end_) {
            return;
        }
    }
    // The end.
    folded_ = false;
    clock_.end_fold();
    clock_.count_stepped_over(1);
    next_ = limit_;
    ++starts_and_stops_told_late_;
    finish(phase_ == Phase::Start ? SEN : PEN);
}

// A byte's end, its offer's and its own event left out: the devices take the byte, answering
// as they said they would, and TRSTAT and TBF clear.
inline void I2c1::end_folded_byte()
{
    folded_ = false;
    clock_.end_fold();
    [[maybe_unused]] const bool ack = offer_byte(shift_);
    assert(ack == (answer_ == 0));
    clock_.count_stepped_over(2);  // the offer's event and the end's
    ++bytes_told_late_;
    next_ = limit_;
    finish(0, TRSTAT | TBF);
}

// Back to the event's ordinary course, as it stands now: what has come worked out, the event of
// the next step due. A byte before its offer's moment has the offer's event due; from it on, the
// devices told now and the end's event due.
void I2c1::unfold()
{
    catch_up();
    if (!folded_) {
        return;
    }
    folded_ = false;
    clock_.end_fold();
    if (phase_ != Phase::Transmit) {
        due_ = next_ <= due_ ? due_ : due_ + 1;
    } else if (clock_.now() >= step_time(kOfferStep)) {
        tell_late();
        next_ = kOfferStep + 1;
        due_ = kLastStep;
    } else {
        const bool acknowledged = answer_ == 0;
        answer_ = 0xFF;
        sample_ack_ = true;
        edges_known_ = false;
        due_ = kOfferStep;
        step_event_.schedule_at(step_time(due_));
        if (acknowledged && ports_.heeded(Pin::RB9)) {
            retell_sda();  // the acknowledge comes at the offer again
        }
        return;
    }
    step_event_.schedule_at(step_time(due_));
}

// ---- Performing the steps ----

// The step event comes at the next step that does more than move the lines; while jammed, at
// the very next step, where the event stalls.
void I2c1::schedule_next()
{
    int k = next_;
    if (jammed_) {
        const Cycles now = clock_.now();
        while (k < limit_ && step_time(k) <= now) {
            ++k;
        }
    } else if (k < limit_) {
        k = plan_.steps[k].next_action;  // the step itself when it does more
        if (k < limit_ && plan_.steps[k].action == Action::SampleAck && !sample_ack_) {
            k = plan_.steps[k + 1].next_action;
        }
    }
    if (k >= limit_) {
        step_event_.cancel();
        return;
    }
    due_ = k;
    step_event_.schedule_at(step_time(k));
}

void I2c1::on_step_event()
{
    const int k = due_;
    if (jammed_) {
        // Frozen in the step that was due: it and everything after it do not happen.
        const Levels before = levels_before(clock_.now());
        next_ = limit_ = k;
        if (k > kBufferEmptyStep) {
            note_buffer_empty();  // the eighth clock ended before
        }
        tbf_clears_at_ = kNever;
        stalled_ = true;
        redraw(before, levels_at(clock_.now()));
        return;
    }
    next_ = k + 1;
    // The steps of a byte out, the commonest, without the general walk: the devices take the
    // byte, then comes the acknowledge's sample when it changes ACKSTAT, else the end.
    const Action action = plan_.steps[k].action;
    if (action == Action::Offer) {
        offer(k);
        due_ = sample_ack_ ? k + 1 : k + 3;
        step_event_.schedule_at(step_time(due_));
        return;
    }
    if (action == Action::Finish && phase_ == Phase::Transmit) {
        finish(0, TRSTAT | TBF);
        return;
    }
    // A START's and a STOP's steps, which come with every transaction: the flag and the
    // devices, then the end, the very next step.
    if (action == Action::Start || action == Action::Stop) {
        perform(k);
        due_ = k + 1;
        step_event_.schedule_at(step_time(due_));
        return;
    }
    if (action == Action::Finish && (phase_ == Phase::Start || phase_ == Phase::Stop)) {
        finish(phase_ == Phase::Start ? SEN : PEN);
        return;
    }
    perform(k);
    if (phase_ != Phase::Idle) {
        schedule_next();
    }
}

void I2c1::jam(bool on)
{
    unfold();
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
        const Levels before = levels_before(now);
        // The steps before the stall are banked; the event goes on from the stalled step.
        bank_rises();
        base_ = levels_at(now);
        first_ = next_;
        const Cycles due = step_time(next_);
        if (now > due) {
            origin_ += now - due;
        }
        limit_ = plan_.count;
        if ((stat_ & TBF) != 0 && course_ == Phase::Transmit && first_ <= kBufferEmptyStep) {
            tbf_clears_at_ = step_time(kBufferEmptyStep);
        }
        redraw(before, levels_at(now));
        schedule_next();
    }
}

void I2c1::perform(int k)
{
    switch (plan_.steps[k].action) {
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
    case Action::Offer: offer(k); break;
    case Action::SampleAck:
        stat_ = levels_after(k).sda() ? (stat_ | ACKSTAT) : (stat_ & ~ACKSTAT);
        break;
    case Action::Collect:
        answer_ = collect_byte();
        if (answer_ != 0xFF) {
            redraw_at(k);
        }
        break;
    case Action::ReceiveDone: {
        std::uint8_t byte = 0;
        for (int c = 0; c < 8; ++c) {  // SDA as it was while SCL was high
            byte = static_cast<std::uint8_t>((byte << 1) | levels_after(3 * c + 1).sda());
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
        const std::uint8_t level = (con_ & ACKDT) ? 1 : 0;
        if (level != ack_level_) {
            ack_level_ = level;
            redraw_at(k);
        }
        break;
    }
    case Action::MasterAck:
        for (I2cDevice *d : devices_) {
            d->master_ack(levels_after(k).sda() == 0);
        }
        break;
    case Action::Finish:
        switch (phase_) {
        case Phase::Start: finish(SEN); break;
        case Phase::RepeatedStart: finish(RSEN); break;
        case Phase::Stop: finish(PEN); break;
        case Phase::Transmit: finish(0, TRSTAT | TBF); break;
        default: finish(ACKEN); break;
        }
        break;
    }
}

void I2c1::offer(int k)
{
    if (offer_byte(shift_)) {
        answer_ = 0;  // the acknowledge holds SDA low through the ninth clock
        redraw_at(k);
    }
    // ACKSTAT takes SDA on the ninth clock; a sample that would not change it is no event.
    sample_ack_ = (answer_ & 1) != ((stat_ & ACKSTAT) != 0 ? 1 : 0);
}

inline void I2c1::finish(std::uint32_t con_bit, std::uint32_t stat_bit)
{
    tbf_clears_at_ = kNever;
    con_ &= ~con_bit;
    stat_ &= ~stat_bit;
    phase_ = Phase::Idle;
    intc_.raise(irq::I2C1M);
}

bool I2c1::steady_between_events(std::uint32_t address) const
{
    return steady_until(address) == kNever;
}

// I2C1CON and I2C1STAT change only at the steps of the running event, and I2C1STAT also when
// TBF clears, at a moment known from the byte's start; an event left out has no steps to fire,
// and they change at the moments of its steps.
Cycles I2c1::steady_until(std::uint32_t address) const
{
    const std::uint32_t offset = address - kBase;
    if ((offset != CON && offset != STAT) || !running_steadily()) {
        return 0;
    }
    if (folded_ && clock_.now() >= folded_next_) {
        return 0;  // changed, worked out at the next look
    }
    return until_change(offset == STAT);
}

// I2C1STAT, the register a byte's wait reads, with nothing left out to work out first: a few
// loads and compares, with no call (the rest, out of the way, is read_steady_slowly).
std::uint32_t I2c1::read_steady(std::uint32_t address, Cycles &until)
{
    const Cycles now = clock_.now();
    if (address != kBase + STAT || (folded_ && now >= folded_next_)) [[unlikely]] {
        return address == kBase + STAT && phase_ == Phase::Transmit ? stat_at_byte_end(until)
                                                                    : read_steady_slowly(address, until);
    }
    ++stat_reads_;
    if (now >= tbf_clears_at_) {
        stat_ &= ~TBF;
        tbf_clears_at_ = kNever;
    }
    // Left out, the event runs steadily (a jam puts its steps back first).
    until = folded_ || running_steadily() ? until_change(true) : 0;
    return stat_;
}

// I2C1STAT where a byte left out has come to its end: the end worked out (the event is over, so
// the register holds until something else begins).
[[gnu::noinline]] std::uint32_t I2c1::stat_at_byte_end(Cycles &until)
{
    until = 0;
    return stat_at_folded_byte_end();
}

std::uint32_t I2c1::stat_at_folded_byte_end()
{
    end_folded_byte();
    ++stat_reads_;
    return stat_;
}

[[gnu::noinline]] std::uint32_t I2c1::read_steady_slowly(std::uint32_t address, Cycles &until)
{
    catch_up();
    switch (address - kBase) {
    case STAT:
        ++stat_reads_;
        note_buffer_empty();
        until = running_steadily() ? until_change(true) : 0;
        return stat_;
    case CON:
        ++con_reads_;
        until = running_steadily() ? until_change(false) : 0;
        return con_;
    default: until = 0; return I2c1::read(address);
    }
}

std::uint32_t I2c1::read_con_after_start_or_stop()
{
    assert(folded_ && !jammed_ && (phase_ == Phase::Start || phase_ == Phase::Stop) &&
           clock_.now() >= folded_end_);
    work_out_folded();
    ++con_reads_;
    return con_;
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

// The counts repeat_reads adds to, for the CPU's poll to add its skipped reads straight to.
std::uint64_t *I2c1::read_count(std::uint32_t address)
{
    switch (address - kBase) {
    case CON: return &con_reads_;
    case STAT: return &stat_reads_;
    default: return nullptr;
    }
}

// I2C1STAT read at or after TBF's clear, before the running byte's next step (its event, or the
// left-out end) and not jammed: TBF clear, steady up to that step, as read_steady finds it then.
Cycles I2c1::read_ahead(std::uint32_t address, Cycles at, std::uint32_t &value)
{
    if (address - kBase != STAT || at < tbf_clears_at_ || !running_steadily() ||
        (folded_ && at >= folded_next_)) {
        return 0;
    }
    stat_ &= ~kTbf;  // as note_buffer_empty() finds it at `at`
    tbf_clears_at_ = kNever;
    value = stat_;
    return folded_ ? folded_next_ : kNever;
}

// I2C1STAT read before TBF clears in a byte out left out (`at` is that moment): TBF clear up to
// the byte's end, where the devices take it and TRSTAT clears (end_folded_byte, worked out by the
// first read there), then held, the module idle, until something happens: read_ahead's value and
// the end's, said together and without a change.
// (I2C1CON: start_or_stop_course.)
bool I2c1::course_after(std::uint32_t address, Cycles at, Course &course) const
{
    if (address - kBase != STAT || !folded_ || phase_ != Phase::Transmit || jammed_ ||
        at != tbf_clears_at_ || at >= folded_next_) {
        return address - kBase == CON && start_or_stop_course(at, course);
    }
    course.next = stat_ & ~TBF;
    course.next_until = folded_next_;
    course.last = stat_ & ~(TBF | TRSTAT);
    return true;
}

// ---- A byte's edges for a trace ----

// The edges of a byte out from its start that lie after `from` up to `to`, as the lists of
// list_edges would give them (each a change from the one before, from the lines' levels before
// the byte), worked out straight into `out`: SCL from the byte's clock, SDA from the bits.
// Where the clock's steps are not in strict time order (never at a real I2C1BRG), false, and
// the lists do it.
bool I2c1::append_byte_edges(bool scl, Cycles from, Cycles to, std::vector<WaveformEdge> &out) const
{
    const ByteClock &clock = byte_clock();
    const Cycles origin = origin_;
    if (scl) {
        if (!clock.edges.in_order) {
            return false;
        }
        const WaveformEdge *e = clock.edges.edge.data(), *end = e + clock.edges.count;
        for (; e < end && origin + e->time <= from; ++e) {
        }
        // Most often the rest of the clock is asked for whole: its end is looked for only
        // where it is not.
        if (e < end && origin + end[-1].time > to) {
            const WaveformEdge *last = e;
            for (; last < end && origin + last->time <= to; ++last) {
            }
            end = last;
        }
        for (; e < end; ++e) {
            out.push_back(WaveformEdge{origin + e->time, e->level});
        }
        return true;
    }
    if (!clock.sda_in_order) {
        return false;
    }
    const auto add = [&](int k, std::uint32_t level) {
        const Cycles at = step_time(k);
        if (at > from && at <= to) {
            out.push_back(WaveformEdge{at, static_cast<std::uint8_t>(level)});
        }
    };
    const std::uint32_t data = base_.device_sda ? shift_ : 0;
    auto level = static_cast<std::uint32_t>(base_.sda());
    if (limit_ == kMostSteps) {
        // The levels before and at each clock, the earliest in the highest bit: an edge where
        // one differs from the next, and the device's release of its acknowledge at the end.
        const std::uint32_t levels = (level << 9) | (data << 1) | (answer_ & 1u);
        for (std::uint32_t changes = (levels ^ (levels >> 1)) & 0x1FFu; changes != 0;) {
            const int bit = 31 - std::countl_zero(changes);
            changes &= ~(1u << bit);
            add(3 * (8 - bit), (levels >> bit) & 1u);
        }
        if ((levels & 1u) == 0) {
            add(kLastStep, 1);
        }
        return true;
    }
    for (int c = 0; c < 9 && 3 * c < limit_; ++c) {
        const std::uint32_t l = c < 8 ? (data >> (7 - c)) & 1u : answer_ & 1u;
        if (l != level) {
            level = l;
            add(3 * c, l);
        }
    }
    return true;
}

// A byte out from its start, where somebody follows the pins: its new course told once. Where
// only observers that record the course follow them and the byte's steps may be left out, the
// devices' answer is on SDA before they are told (fold_byte tells them again, having put it
// there after they were told).
void I2c1::tell_and_schedule_byte(const Levels &before, const Levels &now)
{
    const Cycles end = byte_end();
    const int ack = ports_.heeded_at_once(Pin::RB8, Pin::RB9) ? -1 : answer_if_left_out(end);
    answer_ = ack > 0 ? 0 : 0xFF;  // the devices keep SDA released until they answer
    sample_ack_ = ack < 0;
    redraw(before, now);
    if (ack < 0) {
        schedule_byte(true);  // its events: fold_byte would say no
        return;
    }
    due_ = kLastStep;
    fold(end, end);
}

} // namespace sim
