// External interrupt 2: edges of the pin that the pin select routes to INT2 (INT2R) set INT2IF,
// rising edges when INTCON.INT2EP is 1, falling edges when it is 0. INT2 has no registers of
// its own; it is wiring between the pin select, the pin and the interrupt controller.
//
// Edges of a periodic input are events only while the INT2 interrupt is enabled: with INT2IE
// clear, edges of a periodic signal do not set the flag (the firmware clears the flag before it
// enables the interrupt, so it cannot tell). Discrete level changes always set it. The pin is
// seen through its digital input: an analog pin (ANSEL set) gives no edges.
#pragma once

#include <optional>

#include "intc.h"
#include "pps.h"
#include "scheduler.h"

namespace sim {

class ExternalInterrupt2 {
public:
    ExternalInterrupt2(Scheduler &clock, IntController &intc, Ports &ports, Pps &pps);
    void reset();

private:
    void rebind();
    void pin_changed(Pin p, int before, int after);
    void arm();
    void edge();

    Scheduler &clock_;
    IntController &intc_;
    Ports &ports_;
    Pps &pps_;
    Event edge_event_;
    std::optional<Pin> pin_;
};

} // namespace sim
