// I2C1 as the only master on the board's bus: I2C1CON, I2C1STAT, I2C1ADD, I2C1MSK, I2C1BRG,
// I2C1TRN, I2C1RCV, with SCL1 on RB8 and SDA1 on RB9.
//
// While ON is set the module owns both pins and drives them bit by bit, so a pin trace shows
// the real sequences. Each line is the wired-AND of the master and the devices: a device pulls
// SDA low to acknowledge or to send a 0, the master pulls either line low, released lines are
// high (the board's pull-ups).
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
    I2c1(Scheduler &clock, IntController &intc, Ports &ports, Diagnostics &diagnostics);
    const char *name() const override { return "i2c1"; }
    void reset() override;
    std::uint32_t read(std::uint32_t address) override;
    void write(std::uint32_t address, std::uint32_t value) override;

    // Board side: devices on the bus. A device must stay alive while attached.
    void attach(I2cDevice &device);
    void detach(I2cDevice &device);

    // The bus lines now (1 = released, high).
    int scl() const { return scl_line_.get(); }
    int sda() const { return sda_line_.get(); }
    // Half a period of SCL at the current I2C1BRG, in nanoseconds.
    std::uint64_t half_period_ns() const;

    // Test hook: the module freezes in the bus event it is in (or the next one it starts), so
    // the flag of that event (SEN, RSEN, PEN, RCEN, ACKEN or TRSTAT) stays set. Releasing it
    // lets the event go on from where it stopped. A reset does not release it: the jam is the
    // test's condition, not the chip's state.
    void jam(bool on);
    // Reads of I2C1CON and I2C1STAT since reset, to count the firmware's polls.
    std::uint64_t con_reads() const { return con_reads_; }
    std::uint64_t stat_reads() const { return stat_reads_; }

private:
    enum class Phase { Idle, Start, RepeatedStart, Stop, Transmit, Receive, Acknowledge };

    bool on() const { return (con_ >> 15) & 1u; }
    void write_con(std::uint32_t value);
    void write_stat(std::uint32_t value);
    void write_trn(std::uint32_t value);
    void switch_on();
    void switch_off();
    void request(std::uint32_t event_bit);
    void begin(Phase phase);
    Cycles step_time(int step) const;
    void step();
    void step_start();
    void step_repeated_start();
    void step_stop();
    void step_transmit();
    void step_receive();
    void step_acknowledge();
    void finish(std::uint32_t con_bit, std::uint32_t stat_bit = 0);
    void drive();
    void note(const char *message);
    void note_slave_address(std::uint32_t value);

    // What the devices answer.
    bool offer_byte(std::uint8_t byte);
    std::uint8_t collect_byte();

    Scheduler &clock_;
    IntController &intc_;
    Ports &ports_;
    Diagnostics &diagnostics_;
    Event step_event_;
    std::vector<I2cDevice *> devices_;

    std::uint32_t con_ = 0, stat_ = 0, add_ = 0, msk_ = 0, brg_ = 0, trn_ = 0, rcv_ = 0;

    Phase phase_ = Phase::Idle;
    int step_ = 0;
    Cycles origin_ = 0;          // when the running event started
    std::uint64_t event_half_ns_ = 0;  // its half period, fixed when it started
    std::uint8_t shift_ = 0;     // the byte going out or coming in
    std::uint8_t device_byte_ = 0xFF;  // what the devices put on SDA while a byte comes in

    int master_scl_ = 1, master_sda_ = 1, device_sda_ = 1;
    LevelSignal scl_line_{1}, sda_line_{1};

    bool jammed_ = false;
    bool stalled_ = false;
    std::uint64_t con_reads_ = 0, stat_reads_ = 0;
};

} // namespace sim
