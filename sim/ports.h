// I/O ports A and B: ANSELx, TRISx, PORTx, LATx, ODCx, CNPUx, CNPDx, and the change notice of
// port B (CNCONB, CNENB, CNSTATB).
//
// A pin's level is the level of whatever drives it: a peripheral that owns it (a pin-select
// output, or a module with fixed pins such as I2C1), else its latch when TRIS makes it an
// output, else the board. Every drive is a Signal, so a pin can carry a periodic waveform
// without one event per edge.
//
// An analog pin (ANSEL set, the reset state of RA0, RA1, RB0..RB3, RB13..RB15) has its digital
// input switched off: it reads 0 in PORTx, and the pin-select inputs (INT2, T4CK, U1RX) and the
// change notice see a steady 0 from it. Its output still drives when TRIS makes it an output.
// The input_* functions give the pin as the digital input sees it; level, rising_edges and
// on_change give it as the board sees it.
//
// Change notice: a change of the digital input of a port B pin whose CNENB bit is set while
// CNCONB.ON is set sets its CNSTATB bit and CNBIF. It is edge based: a change is reported when
// it happens, whether or not PORTB was read since. Not modelled: change notice on port A, pull-ups and pull-downs (CNPUx,
// CNPDx are stored only), open drain (ODCx stored only), CN of a pin that carries a waveform
// worked out from its course, such as a PWM or the I2C lines (its edges are not seen). Using them is recorded.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "diagnostics.h"
#include "intc.h"
#include "peripheral.h"
#include "pins.h"
#include "scheduler.h"
#include "line_signal.h"

namespace sim {

class Ports : public Peripheral, private Signal::Watcher {
public:
    Ports(Scheduler &clock, IntController &intc, Diagnostics &diagnostics);
    const char *name() const override { return "ports"; }
    void reset() override;
    std::uint32_t read(std::uint32_t address) override;
    void write(std::uint32_t address, std::uint32_t value) override;
    std::uint32_t read_for_update(std::uint32_t address) override;

    // The pin's level now.
    int level(Pin p) const;
    // The signal that drives the pin now.
    const Signal &signal(Pin p) const { return *pin(p).effective; }
    // Rising edges on the pin from power-on up to time t (t from the last change on).
    std::uint64_t rising_edges(Pin p, Cycles t) const;
    // The next edge of the given direction after t, kNever when none is known.
    Cycles next_edge(Pin p, Cycles t, bool rising) const { return signal(p).next_edge(t, rising); }
    bool is_output(Pin p) const;

    // The pin as its digital input sees it: 0 and no edges while the pin is analog.
    bool is_analog(Pin p) const;
    int input_level(Pin p) const { return is_analog(p) ? 0 : level(p); }
    std::uint64_t input_rising_edges(Pin p, Cycles t) const;
    Cycles input_next_edge(Pin p, Cycles t, bool rising) const
    {
        return is_analog(p) ? kNever : next_edge(p, t, rising);
    }
    // Called with the input levels before and after whenever the digital input may have changed:
    // a change of the pin's drive while it is digital, or a change of its ANSEL bit.
    void on_input_change(Pin p, std::function<void(int before, int after)> listener);

    // Board side: what the board drives onto the pin when the chip does not (nullptr: nothing,
    // the pin floats and reads 0).
    void set_external(Pin p, Signal *drive);
    // Peripheral side: a module takes the pin over (nullptr gives it back to the port).
    void set_owner(Pin p, Signal *drive);

    // Called with the levels before and after whenever the pin's drive changes.
    void on_change(Pin p, std::function<void(int before, int after)> listener);
    // Called for every change of every pin (traces).
    void add_observer(std::function<void(Pin, int level)> observer);
    // The same through a plain interface, for a follower of every change (a trace) that
    // removes itself before it goes; told before the observers above.
    class Observer {
    public:
        virtual void pin_changed(Pin p, int level) = 0;
        // Two pins' new courses at one moment, their levels kept, told in one call: as
        // pin_changed for each, in that order.
        virtual void pins_changed(Pin a, int level_a, Pin b, int level_b)
        {
            pin_changed(a, level_a);
            pin_changed(b, level_b);
        }

    protected:
        ~Observer() = default;
    };
    void add_observer(Observer &observer)
    {
        pin_observers_.push_back(&observer);
        observed_ = true;
        work_out_heed();
    }
    void remove_observer(Observer &observer);
    // A follower of one pin that works the pin's level out from its signal when it needs it (a
    // line receiver at the far end of a wire): told of every new course of the pin, as a
    // listener is, but not a reason for a driver to tell each edge of a course known ahead
    // (it counts for heeded(), not for followed() or heeded_at_once()), nor one to undo a
    // model's fold (it looks at the pin alone).
    class CourseFollower {
    public:
        virtual void course_changed(Pin p, int before, int after) = 0;

    protected:
        ~CourseFollower() = default;
    };
    void follow_course(Pin p, CourseFollower &follower);
    void unfollow_course(Pin p, CourseFollower &follower);

    // Whether anybody follows the pin's changes (listeners, observers): a driver may then skip
    // telling of a new course that keeps the level.
    bool followed(Pin p) const
    {
        const PinState &s = pin(p);
        return observed_ || !s.listeners.empty() || !s.input_listeners.empty();
    }
    // Whether a change of the pin's level matters to anybody: somebody follows the pin, or its
    // change notice is armed. A driver may keep a new course to itself otherwise.
    bool heeded(Pin p) const { return (heeded_[port_of(p)] >> bit_of(p)) & 1u; }
    // The same for either of two pins (a bus's lines), asked once.
    bool heeded(Pin a, Pin b) const
    {
        return ((heeded_[port_of(a)] >> bit_of(a)) | (heeded_[port_of(b)] >> bit_of(b))) & 1u;
    }
    // Whether a change of either pin must be seen at its moment: a listener, an observer given
    // as a function, an armed change notice. An Observer (a trace) records the course it is
    // told of, looking ahead along it, and may be told the same moment's course again: a driver
    // whose pins only such observers follow may work its course out ahead, when it tells them
    // again of each change to the course it told.
    bool heeded_at_once(Pin a, Pin b) const
    {
        return ((prompt_[port_of(a)] >> bit_of(a)) | (prompt_[port_of(b)] >> bit_of(b))) & 1u;
    }

private:
    struct PinState {
        LevelSignal latch;
        LevelSignal floating;
        Signal *external = nullptr;
        Signal *owner = nullptr;
        const Signal *effective = nullptr;
        std::uint64_t banked_rises = 0;
        std::uint64_t origin_rises = 0;
        // Rising edges the digital input missed while the pin was analog (negative when it saw
        // one more: switching a high pin to digital is a rise of the input).
        std::int64_t hidden_rises = 0;
        std::uint64_t rises_when_analog = 0;
        std::vector<std::function<void(int, int)>> listeners;
        std::vector<std::function<void(int, int)>> input_listeners;
        std::vector<CourseFollower *> course_followers;
    };
    struct PortRegs {
        std::uint32_t ansel, tris, lat, odc, cnpu, cnpd, cncon, cnen, cnstat;
    };

    PinState &pin(Pin p) { return pins_[port_of(p)][bit_of(p)]; }
    const PinState &pin(Pin p) const { return pins_[port_of(p)][bit_of(p)]; }
    const Signal *choose(Pin p) const;
    void bind(Pin p, Signal &s);
    void signal_changed(unsigned pin, const Signal &signal, int before, int after) override;
    void signals_changed(unsigned pin_a, const Signal &a, int level_a, unsigned pin_b,
                         const Signal &b, int level_b) override;
    void reselect(Pin p);
    void notify(Pin p, int before, int after);
    void input_changed(Pin p, int before, int after);
    void set_analog(int port, std::uint32_t ansel);
    void apply_latch(int port);
    void apply_tris(int port);
    std::uint32_t read_port(int port) const;
    // Works heeded_ and prompt_ out again, after a change of what they depend on: listeners,
    // observers, CNCONx, CNENx, ANSELx.
    void work_out_heed();

    Scheduler &clock_;
    IntController &intc_;
    Diagnostics &diagnostics_;
    std::array<std::array<PinState, 16>, 2> pins_;
    std::array<PortRegs, 2> regs_{};
    std::vector<std::function<void(Pin, int)>> observers_;
    std::vector<Observer *> pin_observers_;
    bool observed_ = false;  // whether there are observers of either kind
    // Per port, the pins heeded(): asked for every byte of the bus, so kept up to date rather
    // than worked out each time.
    std::array<std::uint32_t, 2> heeded_{};
    std::array<std::uint32_t, 2> prompt_{};  // per port, the pins heeded_at_once()
    bool cna_noted_ = false;
};

} // namespace sim
