#include "int2.h"

namespace sim {

ExternalInterrupt2::ExternalInterrupt2(Scheduler &clock, IntController &intc, Ports &ports,
                                       Pps &pps)
    : clock_(clock), intc_(intc), ports_(ports), pps_(pps),
      edge_event_(clock, "int2 edge", [this] { edge(); }, Reach::Models)
{
    pps.on_input_route(PpsInput::INT2, [this] { rebind(); });
    intc.on_enable_change(irq::INT2, [this](bool) { arm(); });
    intc.on_intcon_change([this] { arm(); });  // the polarity may have changed
    for (Pin p : {Pin::RA2, Pin::RA4, Pin::RB13, Pin::RB2}) {
        ports.on_input_change(p, [this, p](int before, int after) { pin_changed(p, before, after); });
    }
    reset();
}

void ExternalInterrupt2::reset()
{
    edge_event_.cancel();
    pin_ = pps_.input_pin(PpsInput::INT2);
}

void ExternalInterrupt2::rebind()
{
    pin_ = pps_.input_pin(PpsInput::INT2);
    arm();
}

void ExternalInterrupt2::pin_changed(Pin p, int before, int after)
{
    if (!pin_ || *pin_ != p) {
        return;
    }
    const bool rising = intc_.int2_rising();
    if (before != after && after == (rising ? 1 : 0)) {
        intc_.raise(irq::INT2);
    }
    arm();
}

void ExternalInterrupt2::arm()
{
    if (!pin_ || !intc_.enabled(irq::INT2)) {
        edge_event_.cancel();
        return;
    }
    const Cycles next = ports_.input_next_edge(*pin_, clock_.now(), intc_.int2_rising());
    if (next == kNever) {
        edge_event_.cancel();
    } else {
        edge_event_.schedule_at(next);
    }
}

void ExternalInterrupt2::edge()
{
    intc_.raise(irq::INT2);
    arm();
}

} // namespace sim
