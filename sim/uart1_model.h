// UART1: U1MODE, U1STA, U1TXREG, U1RXREG, U1BRG.
//
// Baud clock: one bit lasts 4 x (U1BRG + 1) PBCLK cycles with U1MODE.BRGH = 1 and
// 16 x (U1BRG + 1) with BRGH = 0 (PBCLK = SYSCLK on this board). A character is ten bit times on
// the line: a start bit (low), eight data bits LSB first, a stop bit (high).
//
// Transmit: a 4-deep FIFO in front of the shift register (four places is the depth this chip
// family documents; the exact figure for the MX220 was not confirmed). U1TXREG writes go into
// the FIFO; the shift register takes the oldest byte as soon as it is empty, and its start bit
// begins at once. UTXBF is set while the FIFO is full, TRMT while FIFO and shift register are
// both empty. The line (onto every pin that selects U1TX, RPA0R = 1 on this board) is worked out
// from the character being sent (SerialLineSignal), so that a trace of the pin shows real frames;
// it idles high. An event marks each bit's start (telling the pin's watcher of the change where
// somebody follows the pin edge by edge), and one the character's end; while the clock is quiet
// (Scheduler::begin_quiet, which the firmware's accesses of UART1 begin unless somebody follows
// the pin edge by edge) the bits' events are left out, counted as fired when the quiet ends or
// the character does.
//
// Receive: the pin that U1RXR selects, read through its digital input buffer (a pin with its
// ANSEL bit set reads low). A falling edge while the receiver is idle starts a character; the
// line is sampled in the middle of each bit, one event per bit. A start bit that is high again at
// its middle is taken as a glitch. A low stop bit sets FERR for that character (U1STA.FERR shows
// the flag of the character at the head of the FIFO) and raises U1EIF. Finished characters go
// into a 4-deep FIFO; URXDA is set while it holds one, and a read of U1RXREG takes the oldest.
// A character that finishes while the FIFO is full is lost: OERR is set, U1EIF raised, and the
// receiver ignores the line until OERR is cleared by a write of 0.
//
// Interrupts, as UTXISEL = 00 and URXISEL = 00 define them: U1TXIF is raised while the
// transmitter is enabled and the FIFO has a free place, U1RXIF while the receive FIFO holds a
// character (clearing either flag while its condition holds leaves it set), U1EIF on an overrun
// or a framing error.
//
// Chosen where the documentation is unclear: clearing OERR empties the receive FIFO (the family
// reference describes that as the way to resume after an overrun); U1MODE.ON = 0 empties both
// FIFOs, drops characters on the way and clears OERR; UTXEN = 0 empties the transmit FIFO and
// ends the character on the line; URXEN = 0 drops the character being received and keeps the
// FIFO. A U1TXREG write while the transmitter is off or the FIFO is full is lost (recorded).
//
// Not modelled (recorded when used): parity and 9-bit data (PDSEL other than 00) and two stop
// bits (STSEL), which keep the 8N1 frame; flow control and BCLK (UEN); IrDA (IREN); loopback
// (LPBACK); auto-baud (ABAUD); wake-up (WAKE); inverted lines (RXINV, UTXINV); break (UTXBRK);
// address detection (ADDEN, ADM_EN); the other interrupt modes (UTXISEL, URXISEL other than 00),
// which behave as 00. Also not modelled: the majority-of-three sampling of BRGH = 0 (one sample
// per bit), a baud clock that runs free between characters (a start bit begins at the write),
// and the port latch on the transmit pin while the transmitter is off (the line stays high).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>

#include "diagnostics.h"
#include "intc.h"
#include "line_signal.h"
#include "peripheral.h"
#include "pps.h"
#include "scheduler.h"

namespace sim {

class Uart1 : public Peripheral {
public:
    static constexpr std::size_t kFifoDepth = 4;

    Uart1(Scheduler &clock, IntController &intc, Ports &ports, Pps &pps, Diagnostics &diagnostics);
    const char *name() const override { return "uart1"; }
    void reset() override;
    std::uint32_t read(std::uint32_t address) override;
    std::uint32_t read_steady(std::uint32_t address, Cycles &until) override;
    void write(std::uint32_t address, std::uint32_t value) override;
    // U1STA changes only at the ends of characters (events) and at register writes; it says so
    // while such an event is pending.
    bool steady_between_events(std::uint32_t address) const override;

    // One bit time in cycles, from U1BRG and BRGH.
    Cycles bit_cycles() const;
    // The transmit line as the pin select sees it.
    const Signal &tx_line() const { return tx_line_; }

private:
    struct RxChar {
        std::uint8_t data;
        bool framing_error;
    };

    bool on() const { return (mode_ >> 15) & 1u; }
    bool tx_enabled() const { return on() && ((sta_ >> 10) & 1u); }
    bool rx_enabled() const { return on() && ((sta_ >> 12) & 1u); }
    bool tx_fifo_has_room() const { return tx_fifo_.size() < kFifoDepth; }
    std::uint32_t status() const;

    void write_mode(std::uint32_t value);
    void write_status(std::uint32_t value);
    void write_tx(std::uint32_t value);
    std::uint32_t read_rx();
    void check_mode_features();
    void check_status_features();
    void note(const char *message);

    void start_frame();
    Cycles bit_start(int index) const;
    bool each_bit_heeded() const;
    void tx_bit_done();
    void count_left_out_bits(int upto);
    int next_bit_to_come() const;
    void quiet_began();
    void quiet_ended();
    void stop_transmitter();

    void rx_pin_changed(Pin p, int before, int after);
    bool analog(Pin p) const;
    int rx_level() const;
    void rx_sample();
    void rx_finished(std::uint8_t data, bool framing_error);
    void stop_receiver();

    Scheduler &clock_;
    IntController &intc_;
    Ports &ports_;
    Pps &pps_;
    Diagnostics &diagnostics_;
    Event tx_event_;
    Event rx_event_;
    SerialLineSignal tx_line_;

    std::uint32_t mode_ = 0, sta_ = 0, brg_ = 0;
    bool oerr_ = false;

    std::deque<std::uint8_t> tx_fifo_;
    bool tx_shifting_ = false;
    // The bit whose start tx_event_ is due at (1..8 data, 9 stop, 10 the character's end), and
    // the first whose event is left out while the quiet lasts (0: none).
    int next_bit_ = 0;
    int left_out_from_ = 0;

    std::deque<RxChar> rx_fifo_;
    std::optional<Pin> rx_pin_;
    bool rx_busy_ = false;
    std::uint8_t rx_shift_ = 0;
    int rx_bit_ = 0;
    Cycles rx_start_ = 0, rx_bit_cycles_ = 0;
    std::uint8_t rx_last_ = 0;

    std::set<std::string> noted_;
};

} // namespace sim
