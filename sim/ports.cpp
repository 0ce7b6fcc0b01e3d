/*
 * Models two ports as register values plus, for each pin, a choice of the Signal that drives it.
 * Register writes, board drives and peripheral owners lead to reselect, which switches the driver
 * and keeps the pin's edge count continuous; a driver's own changes come in through the Signal
 * watcher. Both paths end in notify, which serves the digital input, then listeners, course
 * followers and observers. ANSEL stands between the electrical level and the input, with its own
 * edge bookkeeping. The heed masks are a cache, to be worked out again whenever followers or
 * change notice settings change.
 */
#include "ports.h"

#include <algorithm>

namespace sim {

namespace {

// Each port takes 0x100 bytes and bits 4 to 7 pick the register: 0xBF886120 gives port 1 and
// offset 0x20, which is PORT of port B.
constexpr std::uint32_t kBase = 0xBF886000;
enum Offset : std::uint32_t {
    ANSEL = 0x00, TRIS = 0x10, PORT = 0x20, LAT = 0x30, ODC = 0x40,
    CNPU = 0x50, CNPD = 0x60, CNCON = 0x70, CNEN = 0x80, CNSTAT = 0x90,
};
// Serves both as the reset value of ANSEL and as the mask of its writable bits.
constexpr std::uint32_t kAnalogPins[2] = {0x0003, 0xE00F};
constexpr std::uint32_t kCnconWritable = 0xA000;  // ON, SIDL

// Slots beyond RA4 are null, so pin_name is only for pins that is_pin accepts.
const char *const kPinNames[2][16] = {
    {"RA0", "RA1", "RA2", "RA3", "RA4"},
    {"RB0", "RB1", "RB2", "RB3", "RB4", "RB5", "RB6", "RB7", "RB8", "RB9", "RB10", "RB11", "RB12",
     "RB13", "RB14", "RB15"},
};

} // namespace

const char *pin_name(Pin p) { return kPinNames[port_of(p)][bit_of(p)]; }

Ports::Ports(Scheduler &clock, IntController &intc, Diagnostics &diagnostics)
    : clock_(clock), intc_(intc), diagnostics_(diagnostics)
{
    for (int port = 0; port < 2; ++port) {
        for (int bit = 0; bit < 16; ++bit) {
            if (!is_pin(port, bit)) {
                continue;
            }
            Pin p = make_pin(port, bit);
            PinState &s = pin(p);
            bind(p, s.latch);
            bind(p, s.floating);
        }
    }
    // Gives every pin its first driver; level and rising_edges dereference `effective` and can't
    // be called before this.
    reset();
}

// The watcher number is the Pin value itself, port * 16 + bit, so RB13 travels as 29 and
// signal_changed casts it back.
void Ports::bind(Pin p, Signal &s) { s.set_watcher(this, static_cast<unsigned>(p)); }

// A signal bound to the pin once may drive it no longer: only the one that drives it counts.
void Ports::signal_changed(unsigned pin_number, const Signal &signal, int before, int after)
{
    const Pin p = static_cast<Pin>(pin_number);
    if (pin(p).effective == &signal) {
        notify(p, before, after);
    }
}

// Where one Observer alone follows both pins (a trace of a bus's lines), nothing else is told
// of a course that keeps its level: it is told of both in one call, as notify would tell it of
// one and then the other. Otherwise each pin goes through notify.
void Ports::signals_changed(unsigned pin_a, const Signal &a, int level_a, unsigned pin_b,
                            const Signal &b, int level_b)
{
    const Pin pa = static_cast<Pin>(pin_a), pb = static_cast<Pin>(pin_b);
    const PinState &sa = pin(pa), &sb = pin(pb);
    const auto nobody_else = [](const PinState &s) {
        return s.listeners.empty() && s.input_listeners.empty();
    };
    if (sa.effective == &a && sb.effective == &b && pin_observers_.size() == 1 &&
        observers_.empty() && nobody_else(sa) && nobody_else(sb)) {
        clock_.undo_any_fold();  // whoever is told may look at any model
        pin_observers_.front()->pins_changed(pa, level_a, pb, level_b);
        return;
    }
    // Equal levels before and after mark a new course without an edge: listeners hear of it, but
    // no change notice is raised.
    signal_changed(pin_a, a, level_a, level_a);
    signal_changed(pin_b, b, level_b, level_b);
}

void Ports::reset()
{
    for (int port = 0; port < 2; ++port) {
        const std::uint32_t pins = implemented_pins(port);
        // TRIS alone starts with ones, making every pin an input. With CNCON at 0, the level
        // changes that follow can't raise a change notice. The board's drives are kept across a
        // reset.
        regs_[port] = PortRegs{0, pins, 0, 0, 0, 0, 0, 0, 0};
        for (int bit = 0; bit < 16; ++bit) {
            if (!is_pin(port, bit)) {
                continue;
            }
            Pin p = make_pin(port, bit);
            PinState &s = pin(p);
            s.owner = nullptr;
            // The pin lets go first, then its latch clears: a reset never drives an output low.
            reselect(p);
            s.latch.set(0);
            s.hidden_rises = 0;
        }
        // Has to come after the loop: ANSEL was zeroed above, so the analog pins count as changed,
        // and their edge counts are taken once `hidden_rises` is cleared.
        set_analog(port, kAnalogPins[port]);
    }
    cna_noted_ = false;
    work_out_heed();
}

void Ports::work_out_heed()
{
    for (int port = 0; port < 2; ++port) {
        const PortRegs &r = regs_[port];
        // Analog pins can't trigger the notice: with CNEN 0x2010 and ANSEL 0xE00F, RB13 drops out
        // and 0x0010, RB4, remains.
        std::uint32_t prompt = ((r.cncon >> 15) & 1u) ? r.cnen & ~r.ansel : 0;
        for (int bit = 0; bit < 16; ++bit) {
            const PinState &s = pins_[port][bit];
            if (!observers_.empty() || !s.listeners.empty() || !s.input_listeners.empty()) {
                prompt |= 1u << bit;
            }
        }
        std::uint32_t course_followed = 0;
        for (int bit = 0; bit < 16; ++bit) {
            if (!pins_[port][bit].course_followers.empty()) {
                course_followed |= 1u << bit;
            }
        }
        prompt_[port] = prompt;
        // An Observer makes every pin heeded yet adds nothing to `prompt_`, which is what lets
        // heeded_at_once tell the two apart.
        heeded_[port] = observed_ ? 0xFFFFu : prompt | course_followed;
    }
}

bool Ports::is_analog(Pin p) const { return (regs_[port_of(p)].ansel >> bit_of(p)) & 1u; }

// While the pin is analog the count stands still at the value taken at the switch; `hidden_rises`
// then removes what earlier analog spells concealed.
std::uint64_t Ports::input_rising_edges(Pin p, Cycles t) const
{
    const PinState &s = pin(p);
    const std::uint64_t seen = is_analog(p) ? s.rises_when_analog : rising_edges(p, t);
    return seen - static_cast<std::uint64_t>(s.hidden_rises);
}

void Ports::set_analog(int port, std::uint32_t ansel)
{
    const Cycles now = clock_.now();
    const std::uint32_t changed = regs_[port].ansel ^ ansel;
    // Stored before the loop so that an input listener asking is_analog or input_level is answered
    // with the new state; the edge counts are likewise settled before each input_changed.
    regs_[port].ansel = ansel;
    for (int bit = 0; bit < 16; ++bit) {
        if (!((changed >> bit) & 1u)) {
            continue;
        }
        const Pin p = make_pin(port, bit);
        PinState &s = pin(p);
        const int electrical = level(p);
        if ((ansel >> bit) & 1u) {
            s.rises_when_analog = rising_edges(p, now);
            input_changed(p, electrical, 0);
        } else {
            // If the pin went analog at 3 rises and returns to digital high at 5, 5 - 3 - 1 = 1 is
            // hidden and the input counts 4: the first 3 and the switch itself. Were it low, both
            // would be hidden.
            s.hidden_rises += static_cast<std::int64_t>(rising_edges(p, now) - s.rises_when_analog);
            s.hidden_rises -= electrical;
            input_changed(p, 0, electrical);
        }
    }
}

// Never returns null, since the floating signal is the last resort. An owner wins even when TRIS
// leaves the pin an input.
const Signal *Ports::choose(Pin p) const
{
    const PinState &s = pin(p);
    if (s.owner != nullptr) {
        return s.owner;
    }
    if (is_output(p)) {
        return &s.latch;
    }
    return s.external != nullptr ? s.external : &s.floating;
}

bool Ports::is_output(Pin p) const { return ((regs_[port_of(p)].tris >> bit_of(p)) & 1u) == 0; }

// The outgoing signal is still read here, so a drive must outlive the set_external or set_owner
// call that takes it away.
void Ports::reselect(Pin p)
{
    PinState &s = pin(p);
    const Signal *next = choose(p);
    if (next == s.effective) {
        return;
    }
    const Cycles now = clock_.now();
    const Signal *prev = s.effective;
    const int before = prev ? prev->level(now) : 0;
    const int after = next->level(now);
    if (prev != nullptr) {
        // Banks what the old signal contributed, then starts the new one from its present count.
        // Leaving a signal at 7 rises that began at 4 banks 3, and a step from 0 to 1 adds one
        // more; a new signal already at 10 contributes nothing yet.
        s.banked_rises += prev->rising_edges(now) - s.origin_rises;
    }
    if (before == 0 && after == 1) {
        ++s.banked_rises;
    }
    s.origin_rises = next->rising_edges(now);
    // Set before notify, so a callback that reads the pin finds the new driver.
    s.effective = next;
    notify(p, before, after);
}

// Callbacks run while these lists are being walked, so they must not add or remove followers of
// the same kind.
void Ports::notify(Pin p, int before, int after)
{
    PinState &s = pin(p);
    if (followed(p)) {
        clock_.undo_any_fold();  // whoever is told may look at any model
    }
    // A new course of the same level is nothing to the change notice, only to those who follow
    // courses.
    if (before != after || !s.listeners.empty() || !s.input_listeners.empty()) {
        // An analog pin's input stays at 0, so nothing is passed on here; set_analog reports the
        // step when the pin is switched.
        if (!is_analog(p)) {
            input_changed(p, before, after);
        }
        for (auto &listener : s.listeners) {
            listener(before, after);
        }
    }
    for (CourseFollower *follower : s.course_followers) {
        follower->course_changed(p, before, after);
    }
    for (Observer *observer : pin_observers_) {
        observer->pin_changed(p, after);
    }
    for (auto &observer : observers_) {
        observer(p, after);
    }
}

void Ports::input_changed(Pin p, int before, int after)
{
    PinState &s = pin(p);
    // Equal levels still reach the input listeners below, but are no change for the notice.
    if (before != after) {
        const int port = port_of(p), bit = bit_of(p);
        const PortRegs &r = regs_[port];
        const bool cn_on = (r.cncon >> 15) & 1u;
        if (cn_on && ((r.cnen >> bit) & 1u)) {
            if (port == 1) {
                regs_[1].cnstat |= 1u << bit;
                intc_.raise(irq::CNB);
            } else if (!cna_noted_) {
                cna_noted_ = true;
                diagnostics_.record(clock_.now(), "ports", "change notice on port A is not modelled");
            }
        }
    }
    for (auto &listener : s.input_listeners) {
        listener(before, after);
    }
}

void Ports::on_input_change(Pin p, std::function<void(int, int)> listener)
{
    pin(p).input_listeners.push_back(std::move(listener));
    work_out_heed();
}

int Ports::level(Pin p) const { return pin(p).effective->level(clock_.now()); }

// Continuing the example in reselect, 4 banked and a new signal that went from 10 to 12 rises give
// 4 + 12 - 10 = 6.
std::uint64_t Ports::rising_edges(Pin p, Cycles t) const
{
    const PinState &s = pin(p);
    return s.banked_rises + s.effective->rising_edges(t) - s.origin_rises;
}

// The drive is remembered even while an owner or the latch has the pin; reselect then finds the
// same driver and returns, and the board's signal takes over once the pin is released.
void Ports::set_external(Pin p, Signal *drive)
{
    PinState &s = pin(p);
    s.external = drive;
    if (drive != nullptr) {
        bind(p, *drive);
    }
    reselect(p);
}

void Ports::set_owner(Pin p, Signal *drive)
{
    PinState &s = pin(p);
    s.owner = drive;
    if (drive != nullptr) {
        bind(p, *drive);
    }
    reselect(p);
}

void Ports::on_change(Pin p, std::function<void(int, int)> listener)
{
    pin(p).listeners.push_back(std::move(listener));
    work_out_heed();
}

void Ports::follow_course(Pin p, CourseFollower &follower)
{
    pin(p).course_followers.push_back(&follower);
    work_out_heed();
}

void Ports::unfollow_course(Pin p, CourseFollower &follower)
{
    // Removes every entry of this follower, so one call undoes repeated follow_course calls.
    std::erase(pin(p).course_followers, &follower);
    work_out_heed();
}

void Ports::add_observer(std::function<void(Pin, int)> observer)
{
    observers_.push_back(std::move(observer));
    observed_ = true;
    work_out_heed();
}

void Ports::remove_observer(Observer &observer)
{
    pin_observers_.erase(std::remove(pin_observers_.begin(), pin_observers_.end(), &observer),
                         pin_observers_.end());
    // Observers given as functions may remain after the last Observer has gone, so both lists
    // decide.
    observed_ = !observers_.empty() || !pin_observers_.empty();
    work_out_heed();
}

std::uint32_t Ports::read_port(int port) const
{
    std::uint32_t value = 0;
    // After reset port B gives 0xEFBF & ~0xE00F = 0x0FB0: RB4, RB5 and RB7 to RB11 can read as 1.
    // An output pin shows its actual driver, which may be an owner and not the latch.
    const std::uint32_t digital = implemented_pins(port) & ~regs_[port].ansel;
    for (int bit = 0; bit < 16; ++bit) {
        if ((digital >> bit) & 1u) {
            value |= static_cast<std::uint32_t>(level(make_pin(port, bit))) << bit;
        }
    }
    return value;
}

std::uint32_t Ports::read(std::uint32_t address)
{
    const int port = (address - kBase) >> 8;
    const PortRegs &r = regs_[port];
    switch (address & 0xF0) {
    case ANSEL: return r.ansel;
    case TRIS: return r.tris;
    case PORT: return read_port(port);
    case LAT: return r.lat;
    case ODC: return r.odc;
    case CNPU: return r.cnpu;
    case CNPD: return r.cnpd;
    case CNCON: return r.cncon;
    case CNEN: return r.cnen;
    // Reading CNSTAT leaves its bits set; they go by a write or a reset.
    default: return r.cnstat;
    }
}

// A CLR, SET or INV write of PORTx acts on the latch, as a plain write of PORTx does.
std::uint32_t Ports::read_for_update(std::uint32_t address)
{
    return (address & 0xF0) == PORT ? regs_[(address - kBase) >> 8].lat : read(address);
}

// Latches are updated whoever drives the pin, so one that later becomes an output or loses its
// owner shows the latest LAT value at once.
void Ports::apply_latch(int port)
{
    for (int bit = 0; bit < 16; ++bit) {
        if (is_pin(port, bit)) {
            pin(make_pin(port, bit)).latch.set((regs_[port].lat >> bit) & 1u);
        }
    }
}

// Visits all pins, but reselect returns early where the driver stays the same, so unaffected pins
// notify nobody.
void Ports::apply_tris(int port)
{
    for (int bit = 0; bit < 16; ++bit) {
        if (is_pin(port, bit)) {
            reselect(make_pin(port, bit));
        }
    }
}

void Ports::write(std::uint32_t address, std::uint32_t value)
{
    const int port = (address - kBase) >> 8;
    PortRegs &r = regs_[port];
    const std::uint32_t pins = implemented_pins(port);
    switch (address & 0xF0) {
    // set_analog needs the old ANSEL to find the changed bits, so it stores the register itself.
    // The masks follow because an analog pin disarms its change notice.
    case ANSEL: set_analog(port, value & kAnalogPins[port]); work_out_heed(); break;
    // TRIS is stored first, since choose reads it back through is_output.
    case TRIS: r.tris = value & pins; apply_tris(port); break;
    case PORT:  // a write to PORTx goes to the latch, as on the chip
    case LAT: r.lat = value & pins; apply_latch(port); break;
    case ODC:
        r.odc = value & pins;
        if (r.odc != 0) {
            diagnostics_.record(clock_.now(), "ports", "open-drain outputs are not modelled");
        }
        break;
    case CNPU: r.cnpu = value & pins; break;
    case CNPD: r.cnpd = value & pins; break;
    case CNCON: r.cncon = value & kCnconWritable; work_out_heed(); break;
    // Arming a pin compares nothing with its present level; only changes from here on are
    // reported.
    case CNEN: r.cnen = value & pins; work_out_heed(); break;
    // Writing zeros clears the pin flags but doesn't touch the interrupt raised in the controller.
    default: r.cnstat = value & pins; break;
    }
}

} // namespace sim
