// Peripheral pin select, for the routes this board uses: the inputs INT2, T4CK and U1RX (all in
// the chip's input group 3) and the outputs on RPA0 and RPB7 (output group 1).
//
// Input code -> pin, group 3: 0 RPA2, 2 RPA4, 3 RPB13, 4 RPB2 (code 1 is RPB6, which this
// package lacks). An input that is routed to no pin sees no signal. Output codes on RPA0R and
// RPB7R, group 1: 1 U1TX, 5 OC1; the other functions of the group (U2RTS, SS1, C2OUT) are not
// modelled and drive nothing (recorded). Not modelled: the IOLOCK write protection (the board's
// configuration allows any number of changes).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "diagnostics.h"
#include "peripheral.h"
#include "ports.h"

namespace sim {

enum class PpsInput { INT2, T4CK, U1RX };
enum class PpsOutput { U1TX = 1, OC1 = 5 };

class Pps : public Peripheral {
public:
    Pps(Scheduler &clock, Ports &ports, Diagnostics &diagnostics);
    const char *name() const override { return "pps"; }
    void reset() override;
    std::uint32_t read(std::uint32_t address) override;
    void write(std::uint32_t address, std::uint32_t value) override;

    // The pin an input function is routed from, if any.
    std::optional<Pin> input_pin(PpsInput input) const;
    // Called whenever the route of `input` is written.
    void on_input_route(PpsInput input, std::function<void()> listener);
    // An output function's signal, driven onto every pin that selects it.
    void provide_output(PpsOutput function, Signal &signal);

private:
    void route_output(int index);

    Scheduler &clock_;
    Ports &ports_;
    Diagnostics &diagnostics_;
    std::array<std::uint32_t, 3> input_code_{};
    std::array<std::uint32_t, 2> output_code_{};
    std::array<std::vector<std::function<void()>>, 3> input_listeners_;
    Signal *u1tx_ = nullptr;
    Signal *oc1_ = nullptr;
};

} // namespace sim
