// What the differential suite holds two builds to: what a person at the bench and a peer on a
// wire see of a run. The console's bytes with the times their stop bits ended, the display's two
// text rows (and whether the panel is lit) after every change, the panel's picture at the end,
// every change of every pin in order, and how the run ended.
//
// The display is looked at after every transaction on its bus (a STOP): the firmware draws in
// transactions, and a look costs a comparison of the panel's memory unless it changed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "i2c_device.h"

namespace differential {

struct SentByte {
    sim::Cycles time;
    std::uint8_t value;
};

struct DisplayState {
    sim::Cycles time;
    std::string row0, row2;
    bool lit;

    bool same_view(const DisplayState &o) const { return row0 == o.row0 && row2 == o.row2 && lit == o.lit; }
};

struct PinChange {
    sim::Cycles time;
    sim::Pin pin;
    int level;
};

// The panel's memory, pages 0..3 (what the 128 x 32 panel shows).
using Frame = std::array<std::uint8_t, sim::Ssd1306::kColumns * sim::Ssd1306::kWindowPages>;

struct Recording {
    std::string build;  // names it in messages: "PC build", "image"
    std::vector<SentByte> console;
    std::vector<DisplayState> display;
    std::vector<PinChange> pins;
    Frame frame{};
    bool lit = false;
    int exit_code = 0;
    std::string message;
    sim::Cycles end = 0;
    double jitter = 0;  // the generator's, at power-on: how far a measurement may scatter
};

// Watches a bench from its power-on on; make it before the power-on.
class Recorder : private sim::I2cDevice {
public:
    Recorder(fgsim::Bench &bench, std::string build);
    ~Recorder() override;
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // The recording of the run as it ended.
    Recording finish(const fgsim::Outcome &outcome);

private:
    // On the display's bus as a device that answers nothing, to look at the display after each
    // transaction.
    void start() override {}
    bool write(std::uint8_t) override { return false; }
    std::uint8_t read() override { return 0xFF; }
    void master_ack(bool) override {}
    void stop() override { look_at_display(); }

    void look_at_display();
    Frame frame() const;

    fgsim::Bench &bench_;
    std::shared_ptr<Recorder *> self_ = std::make_shared<Recorder *>(this);
    Recording recording_;
    Frame last_frame_{};
    bool looked_ = false;
};

} // namespace differential
