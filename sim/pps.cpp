/*
 * Keeps the pin-select codes that the firmware writes and turns them into routes. An input route
 * is worked out only when asked for: a write stores the code and calls that input's listeners,
 * which can then look up the new pin. An output route is pushed instead: each change of a code or
 * of a provided signal hands the pin's driver to the ports again.
 */
#include "pps.h"

#include <cstdio>

namespace sim {

namespace {

// In the order of PpsInput, whose values index the codes and the listeners.
constexpr std::uint32_t kInputAddress[3] = {0xBF80FA08, 0xBF80FA20, 0xBF80FA50};  // INT2R, T4CKR, U1RXR
constexpr std::uint32_t kOutputAddress[2] = {0xBF80FB00, 0xBF80FB48};              // RPA0R, RPB7R
constexpr Pin kOutputPin[2] = {Pin::RA0, Pin::RB7};

std::optional<Pin> group3_pin(std::uint32_t code)
{
    switch (code) {
    case 0: return Pin::RA2;
    case 2: return Pin::RA4;
    case 3: return Pin::RB13;
    case 4: return Pin::RB2;
    default: return std::nullopt;
    }
}

} // namespace

Pps::Pps(Scheduler &clock, Ports &ports, Diagnostics &diagnostics)
    : clock_(clock), ports_(ports), diagnostics_(diagnostics)
{
}

void Pps::reset()
{
    input_code_ = {};
    output_code_ = {};
    for (int i = 0; i < 2; ++i) {
        route_output(i);
    }
}

std::uint32_t Pps::read(std::uint32_t address)
{
    for (int i = 0; i < 3; ++i) {
        if (address == kInputAddress[i]) {
            return input_code_[i];
        }
    }
    return output_code_[address == kOutputAddress[0] ? 0 : 1];
}

void Pps::write(std::uint32_t address, std::uint32_t value)
{
    for (int i = 0; i < 3; ++i) {
        if (address == kInputAddress[i]) {
            // Stored before the listeners run, so that input_pin already gives the new route: 0x13
            // written to U1RXR is kept as 3, which is RB13.
            input_code_[i] = value & 0xF;
            for (auto &listener : input_listeners_[i]) {
                listener();
            }
            return;
        }
    }
    const int i = address == kOutputAddress[0] ? 0 : 1;
    output_code_[i] = value & 0xF;
    route_output(i);
}

void Pps::route_output(int index)
{
    Signal *drive = nullptr;
    switch (output_code_[index]) {
    case 0: break;
    case static_cast<std::uint32_t>(PpsOutput::U1TX): drive = u1tx_; break;
    case static_cast<std::uint32_t>(PpsOutput::OC1): drive = oc1_; break;
    default: {
        char text[80];
        std::snprintf(text, sizeof text, "output function %u on %s is not modelled",
                      output_code_[index], pin_name(kOutputPin[index]));
        diagnostics_.record(clock_.now(), "pps", text);
    }
    }
    // A null drive releases the pin: code 0, a function not modelled, or one whose signal has not
    // been provided yet.
    ports_.set_owner(kOutputPin[index], drive);
}

std::optional<Pin> Pps::input_pin(PpsInput input) const
{
    return group3_pin(input_code_[static_cast<int>(input)]);
}

void Pps::on_input_route(PpsInput input, std::function<void()> listener)
{
    input_listeners_[static_cast<int>(input)].push_back(std::move(listener));
}

void Pps::provide_output(PpsOutput function, Signal &signal)
{
    (function == PpsOutput::U1TX ? u1tx_ : oc1_) = &signal;
    // A pin may have selected the function before its signal existed, so both are routed again.
    for (int i = 0; i < 2; ++i) {
        route_output(i);
    }
}

} // namespace sim
