// The whole instrument on the bench: the virtual chip running the firmware, wired to the
// generator, the rotary encoder and its switch, the display and a serial terminal, as the
// board wires them.
#pragma once

#include <string>

#include "board/encoder.h"
#include "board/generator.h"
#include "board/push_switch.h"
#include "board/ssd1306.h"
#include "board/terminal.h"
#include "chip.h"

namespace sim {

struct Instrument {
    // The board around a chip with the PC build's CPU, or with the CPU `make` makes.
    explicit Instrument(const GeneratorParams &params = generator_preset("nominal"),
                        const CpuMaker &make = make_pc_cpu)
        : chip(make), generator(chip, params), encoder(chip), button(chip), terminal(chip), display(chip)
    {
        // The board's pull-up resistors hold the I2C lines high while nothing pulls them low.
        chip.ports.set_external(Pin::RB8, &scl_pull_up);
        chip.ports.set_external(Pin::RB9, &sda_pull_up);
    }

    // Powers the firmware on from its reset state; the board parts start afresh.
    void power_on() { chip.power_on(); }
    // The display's text row 0 or 2, as a person reads it.
    std::string row(int r) const { return display.text(r); }
    std::string console() const { return terminal.text(); }

    Chip chip;
    LevelSignal scl_pull_up{1}, sda_pull_up{1};
    Generator generator;
    Encoder encoder;
    PushSwitch button;
    Terminal terminal;
    Ssd1306 display;
};

} // namespace sim
