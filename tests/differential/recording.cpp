#include "recording.h"

namespace differential {

Recorder::Recorder(fgsim::Bench &bench, std::string build) : bench_(bench)
{
    recording_.build = std::move(build);
    sim::Chip &chip = bench_.instrument.chip;
    // The ports keep their observers for the chip's life, which may be longer than this one's.
    chip.ports.add_observer([self = self_](sim::Pin pin, int level) {
        if (*self != nullptr) {
            (*self)->recording_.pins.push_back({(*self)->bench_.now(), pin, level});
        }
    });
    chip.i2c1.attach(*this);
}

Recorder::~Recorder()
{
    *self_ = nullptr;
    bench_.instrument.chip.i2c1.detach(*this);
}

Frame Recorder::frame() const
{
    const sim::Ssd1306 &display = bench_.instrument.display;
    Frame f{};
    for (int page = 0; page < sim::Ssd1306::kWindowPages; ++page) {
        for (int column = 0; column < sim::Ssd1306::kColumns; ++column) {
            f[page * sim::Ssd1306::kColumns + column] = display.ram(page, column);
        }
    }
    return f;
}

void Recorder::look_at_display()
{
    const sim::Ssd1306 &display = bench_.instrument.display;
    const Frame now = frame();
    const bool lit = display.panel_lit();
    if (looked_ && now == last_frame_ && !recording_.display.empty() &&
        recording_.display.back().lit == lit) {
        return;
    }
    looked_ = true;
    last_frame_ = now;
    DisplayState state{bench_.now(), display.text(0), display.text(2), lit};
    if (recording_.display.empty() || !recording_.display.back().same_view(state)) {
        recording_.display.push_back(std::move(state));
    }
}

Recording Recorder::finish(const fgsim::Outcome &outcome)
{
    look_at_display();
    for (const sim::TerminalByte &b : bench_.instrument.terminal.received()) {
        recording_.console.push_back({b.time, b.value});
    }
    recording_.frame = frame();
    recording_.lit = bench_.instrument.display.panel_lit();
    recording_.exit_code = static_cast<int>(outcome.status);
    recording_.message = outcome.message;
    recording_.end = bench_.now();
    recording_.jitter = bench_.instrument.generator.params().jitter;
    return recording_;
}

} // namespace differential
