// The pins of the 28-pin package: port A bits 0..4 and port B bits 0..5, 7..11, 13..15.
#pragma once

#include <cstdint>

namespace sim {

enum class Pin : std::uint8_t {
    RA0 = 0, RA1, RA2, RA3, RA4,
    RB0 = 16, RB1, RB2, RB3, RB4, RB5, RB7 = 23, RB8, RB9, RB10, RB11, RB13 = 29, RB14, RB15,
};

constexpr int port_of(Pin p) { return static_cast<int>(p) >> 4; }
constexpr int bit_of(Pin p) { return static_cast<int>(p) & 15; }
constexpr Pin make_pin(int port, int bit) { return static_cast<Pin>(port * 16 + bit); }

// Implemented bits per port.
constexpr std::uint32_t kPortAPins = 0x001F;
constexpr std::uint32_t kPortBPins = 0xEFBF;
constexpr std::uint32_t implemented_pins(int port) { return port == 0 ? kPortAPins : kPortBPins; }
constexpr bool is_pin(int port, int bit) { return (implemented_pins(port) >> bit) & 1u; }

// "RB13" and the like.
const char *pin_name(Pin p);

} // namespace sim
