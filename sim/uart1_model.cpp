#include "uart1_model.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint32_t kMode = 0xBF806000, kSta = 0xBF806010, kTxreg = 0xBF806020;
constexpr std::uint32_t kRxreg = 0xBF806030;
constexpr std::uint32_t kAnselA = 0xBF886000, kAnselB = 0xBF886100;

// U1MODE: ON, SIDL, IREN, RTSMD, UEN, WAKE, LPBACK, ABAUD, RXINV, BRGH, PDSEL, STSEL.
constexpr std::uint32_t kModeWritable = 0xBBFF;
constexpr std::uint32_t kModeOn = 1u << 15;
// U1STA: ADM_EN, ADDR, UTXISEL, UTXINV, URXEN, UTXBRK, UTXEN, URXISEL, ADDEN. OERR is handled
// on its own (it can only be cleared); the other status bits are read-only.
constexpr std::uint32_t kStaWritable = 0x01FFFCE0;
constexpr std::uint32_t kUtxen = 1u << 10, kUrxen = 1u << 12;
constexpr std::uint32_t kUtxbf = 1u << 9, kTrmt = 1u << 8, kRidle = 1u << 4, kFerr = 1u << 2;
constexpr std::uint32_t kOerr = 1u << 1, kUrxda = 1u << 0;

constexpr Pin kRxCandidates[] = {Pin::RA2, Pin::RA4, Pin::RB13, Pin::RB2};

} // namespace

Uart1::Uart1(Scheduler &clock, IntController &intc, Ports &ports, Pps &pps,
             Diagnostics &diagnostics)
    : clock_(clock), intc_(intc), ports_(ports), pps_(pps), diagnostics_(diagnostics),
      tx_event_(clock, "uart1 tx bit", [](void *uart) { static_cast<Uart1 *>(uart)->tx_bit_done(); },
                this, Reach::Models),
      rx_event_(clock, "uart1 rx sample", [](void *uart) { static_cast<Uart1 *>(uart)->rx_sample(); },
                this, Reach::Models)
{
    clock.add_quiet_follower([](void *uart) { static_cast<Uart1 *>(uart)->quiet_began(); },
                             [](void *uart) { static_cast<Uart1 *>(uart)->quiet_ended(); }, this);
    pps.provide_output(PpsOutput::U1TX, tx_line_);
    pps.on_input_route(PpsInput::U1RX, [this] { rx_pin_ = pps_.input_pin(PpsInput::U1RX); });
    for (Pin p : kRxCandidates) {
        ports.on_change(p, [this, p](int before, int after) { rx_pin_changed(p, before, after); });
    }
    intc.set_level_condition(irq::U1TX, [this] { return tx_enabled() && tx_fifo_has_room(); });
    intc.set_level_condition(irq::U1RX, [this] { return on() && !rx_fifo_.empty(); });
    reset();
}

void Uart1::reset()
{
    tx_event_.cancel();
    rx_event_.cancel();
    mode_ = sta_ = brg_ = 0;
    oerr_ = false;
    tx_fifo_.clear();
    if (tx_shifting_) {
        count_left_out_bits(std::max(next_bit_to_come(), left_out_from_));
    }
    left_out_from_ = 0;
    tx_shifting_ = false;
    tx_line_.let_go(clock_.now());
    rx_fifo_.clear();
    rx_busy_ = false;
    rx_last_ = 0;
    rx_pin_ = pps_.input_pin(PpsInput::U1RX);
    noted_.clear();
}

Cycles Uart1::bit_cycles() const
{
    const Cycles clocks_per_bit = (mode_ >> 3) & 1u ? 4 : 16;
    return clocks_per_bit * (brg_ + 1);
}

void Uart1::note(const char *message)
{
    if (noted_.insert(message).second) {
        diagnostics_.record(clock_.now(), name(), message);
    }
}

// ---- Registers ----

std::uint32_t Uart1::status() const
{
    std::uint32_t s = sta_;
    if (!tx_fifo_has_room()) {
        s |= kUtxbf;
    }
    if (tx_fifo_.empty() && !tx_shifting_) {
        s |= kTrmt;
    }
    if (!rx_busy_) {
        s |= kRidle;
    }
    if (!rx_fifo_.empty() && rx_fifo_.front().framing_error) {
        s |= kFerr;
    }
    if (oerr_) {
        s |= kOerr;
    }
    if (!rx_fifo_.empty()) {
        s |= kUrxda;
    }
    return s;
}

std::uint32_t Uart1::read(std::uint32_t address)
{
    switch (address) {
    case kMode: return mode_;
    case kSta: return status();
    case kTxreg: return 0;  // write-only
    case kRxreg: return read_rx();
    default: return brg_;
    }
}

// While a character goes out or comes in, the event at its end is what changes U1STA next; with
// neither pending, nothing is due to change it, and it says no (a bounded wait on it then counts
// its passes one by one).
bool Uart1::steady_between_events(std::uint32_t address) const
{
    return address == kSta && (tx_event_.pending() || rx_event_.pending());
}

// The firmware's read (the CPU's poll asks this way): the access ends any shared-variable poll
// under way, so the quiet begins (Scheduler::begin_quiet), unless somebody follows the line
// edge by edge (its bits' events then go their ordinary course, and so do the terminal's).
std::uint32_t Uart1::read_steady(std::uint32_t address, Cycles &until)
{
    const std::uint32_t value = read(address);
    until = steady_until(address);
    if (!clock_.quiet() && !each_bit_heeded()) {  // most reads come with the quiet begun
        clock_.begin_quiet();
    }
    return value;
}

void Uart1::write(std::uint32_t address, std::uint32_t value)
{
    switch (address) {
    case kMode: write_mode(value); break;
    case kSta: write_status(value); break;
    case kTxreg: write_tx(value); break;
    case kRxreg: note("U1RXREG is read-only: a write was ignored"); break;
    default: brg_ = value & 0xFFFFu; break;  // a character on the line keeps its bit time
    }
}

void Uart1::write_mode(std::uint32_t value)
{
    const bool was_on = on();
    mode_ = value & kModeWritable;
    if (was_on && !on()) {
        stop_transmitter();
        stop_receiver();
        rx_fifo_.clear();
        oerr_ = false;
    }
    check_mode_features();
    intc_.update_level(irq::U1TX);
    intc_.update_level(irq::U1RX);
}

void Uart1::write_status(std::uint32_t value)
{
    const bool tx_was = tx_enabled(), rx_was = rx_enabled();
    sta_ = value & kStaWritable;
    if (oerr_ && (value & kOerr) == 0) {
        oerr_ = false;
        rx_fifo_.clear();
    }
    if (tx_was && !tx_enabled()) {
        stop_transmitter();
    }
    if (rx_was && !rx_enabled()) {
        stop_receiver();
    }
    check_status_features();
    intc_.update_level(irq::U1TX);
}

void Uart1::write_tx(std::uint32_t value)
{
    if (!tx_enabled()) {
        note("U1TXREG written while the transmitter is off: the byte is lost");
        return;
    }
    if (!tx_fifo_has_room()) {
        note("U1TXREG written while the transmit FIFO is full (UTXBF): the byte is lost");
        return;
    }
    tx_fifo_.push_back(static_cast<std::uint8_t>(value));
    if (!clock_.quiet() && !each_bit_heeded()) {
        clock_.begin_quiet();  // as at a read: no poll lands on anything before the next shared read
    }
    if (!tx_shifting_) {
        start_frame();
    }
}

std::uint32_t Uart1::read_rx()
{
    if (rx_fifo_.empty()) {
        note("U1RXREG read with the receive FIFO empty (URXDA clear)");
        return rx_last_;
    }
    rx_last_ = rx_fifo_.front().data;
    rx_fifo_.pop_front();
    return rx_last_;
}

void Uart1::check_mode_features()
{
    if ((mode_ >> 1) & 3u) {
        note("parity and 9-bit data (U1MODE.PDSEL) are not modelled: frames stay 8N1");
    }
    if (mode_ & 1u) {
        note("two stop bits (U1MODE.STSEL) are not modelled: frames stay 8N1");
    }
    if ((mode_ >> 8) & 3u) {
        note("flow control and BCLK (U1MODE.UEN) are not modelled");
    }
    const struct {
        unsigned bit;
        const char *message;
    } unmodelled[] = {
        {12, "IrDA encoding (U1MODE.IREN) is not modelled"},
        {7, "wake-up on start bit (U1MODE.WAKE) is not modelled"},
        {6, "loopback (U1MODE.LPBACK) is not modelled"},
        {5, "auto-baud (U1MODE.ABAUD) is not modelled"},
        {4, "an inverted receive line (U1MODE.RXINV) is not modelled"},
    };
    for (const auto &u : unmodelled) {
        if ((mode_ >> u.bit) & 1u) {
            note(u.message);
        }
    }
}

void Uart1::check_status_features()
{
    if ((sta_ >> 14) & 3u) {
        note("transmit interrupt modes other than UTXISEL = 00 are not modelled: behaves as 00");
    }
    if ((sta_ >> 6) & 3u) {
        note("receive interrupt modes other than URXISEL = 00 are not modelled: behaves as 00");
    }
    if ((sta_ >> 13) & 1u) {
        note("an inverted transmit line (U1STA.UTXINV) is not modelled");
    }
    if ((sta_ >> 11) & 1u) {
        note("sending a break (U1STA.UTXBRK) is not modelled");
    }
    if (sta_ & ((1u << 24) | (1u << 5))) {
        note("address detection (U1STA.ADDEN, ADM_EN) is not modelled");
    }
}

// ---- Transmitter ----

void Uart1::start_frame()
{
    const std::uint8_t data = tx_fifo_.front();
    tx_fifo_.pop_front();
    tx_shifting_ = true;
    tx_line_.send(clock_.now(), bit_cycles(), data);
    if (clock_.quiet() && !each_bit_heeded()) {
        left_out_from_ = 1;
        next_bit_ = 10;
    } else {
        next_bit_ = 1;
    }
    tx_event_.schedule_at(bit_start(next_bit_));
    intc_.update_level(irq::U1TX);  // a place in the FIFO came free
}

// The start of bit `index` of the character on the line (10: its end).
Cycles Uart1::bit_start(int index) const
{
    return tx_line_.start() + static_cast<Cycles>(index) * tx_line_.bit_cycles();
}

// Somebody follows a pin that U1TX drives and must see each change at its moment.
bool Uart1::each_bit_heeded() const
{
    for (Pin p : {Pin::RA0, Pin::RB7}) {
        if (&ports_.signal(p) == &tx_line_ && ports_.followed(p)) {
            return true;
        }
    }
    return false;
}

// A bit's start: nothing changes but the line, which is worked out from the character; the
// watcher is told where somebody follows each change. The character's end frees the shift
// register.
void Uart1::tx_bit_done()
{
    if (next_bit_ < 10) {
        if (each_bit_heeded()) {
            tx_line_.tell_bit(clock_.now());
        }
        ++next_bit_;
        tx_event_.schedule_at(bit_start(next_bit_));
        return;
    }
    count_left_out_bits(10);
    tx_shifting_ = false;
    if (!tx_fifo_.empty()) {
        start_frame();
    }
}

// The bits' events from left_out_from_ on up to (not including) `upto` would have fired by now:
// counted as fired.
void Uart1::count_left_out_bits(int upto)
{
    if (left_out_from_ != 0 && upto > left_out_from_) {
        clock_.count_stepped_over(static_cast<std::uint64_t>(upto - left_out_from_));
    }
    left_out_from_ = 0;
}

// The first bit whose start is still to come.
int Uart1::next_bit_to_come() const
{
    const Cycles now = clock_.now();
    if (now < tx_line_.start()) {
        return 0;
    }
    const Cycles passed = (now - tx_line_.start()) / tx_line_.bit_cycles() + 1;
    return passed >= 10 ? 10 : static_cast<int>(passed);
}

// The quiet began: the bits' events of the character on the line are left out, up to its end.
void Uart1::quiet_began()
{
    if (tx_shifting_ && next_bit_ < 10 && !each_bit_heeded()) {
        left_out_from_ = next_bit_;
        next_bit_ = 10;
        tx_event_.move_later(bit_start(10));
    }
}

// The quiet ended: the bits whose start has come count as fired, the next one's event is due.
void Uart1::quiet_ended()
{
    if (left_out_from_ == 0) {
        return;
    }
    const int next = std::max(next_bit_to_come(), left_out_from_);
    count_left_out_bits(next);
    if (next < 10) {
        next_bit_ = next;
        tx_event_.cancel();
        tx_event_.schedule_at(bit_start(next));
    }
}

void Uart1::stop_transmitter()
{
    if (tx_shifting_) {
        count_left_out_bits(std::max(next_bit_to_come(), left_out_from_));
    }
    left_out_from_ = 0;
    tx_event_.cancel();
    tx_fifo_.clear();
    tx_shifting_ = false;
    tx_line_.let_go(clock_.now());
}

// ---- Receiver ----

// An analog pin's digital input buffer is off: the receiver sees it low, whatever the pin does.
bool Uart1::analog(Pin p) const
{
    const std::uint32_t ansel = ports_.read(port_of(p) == 0 ? kAnselA : kAnselB);
    return (ansel >> bit_of(p)) & 1u;
}

int Uart1::rx_level() const { return analog(*rx_pin_) ? 0 : ports_.level(*rx_pin_); }

void Uart1::rx_pin_changed(Pin p, int before, int after)
{
    if (!rx_pin_ || *rx_pin_ != p || rx_busy_ || oerr_ || !rx_enabled() || analog(p)) {
        return;
    }
    if (before == 1 && after == 0) {
        rx_busy_ = true;
        rx_bit_ = 0;
        rx_shift_ = 0;
        rx_start_ = clock_.now();
        rx_bit_cycles_ = bit_cycles();
        rx_event_.schedule_at(rx_start_ + rx_bit_cycles_ / 2);
    }
}

void Uart1::rx_sample()
{
    const int level = rx_level();
    if (rx_bit_ == 0 && level == 1) {
        rx_busy_ = false;  // a glitch, not a start bit
        return;
    }
    if (rx_bit_ >= 1 && rx_bit_ <= 8) {
        rx_shift_ |= static_cast<std::uint8_t>(level << (rx_bit_ - 1));
    }
    if (rx_bit_ == 9) {
        rx_busy_ = false;
        rx_finished(rx_shift_, level == 0);
        return;
    }
    ++rx_bit_;
    rx_event_.schedule_at(rx_start_ + rx_bit_cycles_ / 2 +
                          static_cast<Cycles>(rx_bit_) * rx_bit_cycles_);
}

void Uart1::rx_finished(std::uint8_t data, bool framing_error)
{
    if (rx_fifo_.size() == kFifoDepth) {
        oerr_ = true;
        intc_.raise(irq::U1E);
        return;
    }
    rx_fifo_.push_back({data, framing_error});
    if (framing_error) {
        intc_.raise(irq::U1E);
    }
    intc_.update_level(irq::U1RX);
}

void Uart1::stop_receiver()
{
    rx_event_.cancel();
    rx_busy_ = false;
}

} // namespace sim
