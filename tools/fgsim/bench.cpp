#include "bench.h"

#include <cstdio>
#include <thread>

#include "interruption.h"

namespace fgsim {

namespace {
constexpr sim::Cycles kCyclesPerMicrosecond = sim::kSysclkHz / 1'000'000;

// Control characters would upset the terminal the transcript is printed on.
std::string printable(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
} // namespace

std::string time_stamp(sim::Cycles time)
{
    const unsigned long long us = time / kCyclesPerMicrosecond;
    char text[40];
    std::snprintf(text, sizeof text, "[%4llu.%06llu]", us / 1'000'000, us % 1'000'000);
    return text;
}

double seconds_of(sim::Cycles time) { return sim::to_seconds(time); }

int exit_code(const Outcome &outcome)
{
    return outcome.status == Status::Interrupted ? 128 + outcome.signal
                                                 : static_cast<int>(outcome.status);
}

Bench::Bench(const sim::GeneratorParams &params, sim::Cycles max_time, std::ostream *transcript,
             const sim::CpuMaker &cpu)
    : instrument(params, cpu), max_time_(max_time), transcript_(transcript),
      // What follows the run on the tick watches; it changes nothing the firmware can see. A
      // plain function: it fires a thousand times a virtual second.
      tick_(instrument.chip.clock, "bench tick",
            [](void *bench) { static_cast<Bench *>(bench)->tick(); }, this, sim::Reach::Models),
      bare_tick_(instrument.chip.clock, "bench tick",
                 [](void *bench) { static_cast<Bench *>(bench)->tick(); }, this, sim::Reach::Own)
{
    log_.on_line([this](const ConsoleLine &line) {
        print(line.time, printable(line.text));
        for (auto &listener : line_listeners_) {
            listener(line);
        }
    });
}

void Bench::power_on()
{
    instrument.power_on();
    (followed() ? tick_ : bare_tick_).schedule_at(kTick);
    wall_start_ = std::chrono::steady_clock::now();
}

void Bench::on_line(std::function<void(const ConsoleLine &)> listener)
{
    line_listeners_.push_back(std::move(listener));
    tick_followed();
}

void Bench::on_tick(std::function<void()> listener)
{
    tick_listeners_.push_back(std::move(listener));
    tick_followed();
}

void Bench::pace_to_wall_clock(bool on)
{
    realtime_ = on;
    tick_followed();
}

// The next tick, due already, becomes the one that may look at the models.
void Bench::tick_followed()
{
    if (followed() && bare_tick_.pending()) {
        tick_.schedule_at(bare_tick_.when());
        bare_tick_.cancel();
    }
}

void Bench::read_new_bytes()
{
    const auto &bytes = instrument.terminal.received();
    for (; bytes_read_ < bytes.size(); ++bytes_read_) {
        const sim::TerminalByte &b = bytes[bytes_read_];
        console_.push_back(static_cast<char>(b.value));
        log_.byte(b.value, b.time);
    }
}

void Bench::tick()
{
    if (interruption_signal() != 0) {
        interrupted_ = interruption_signal();
        instrument.chip.end_run();
    }
    read_console();
    for (auto &listener : tick_listeners_) {
        listener();
    }
    if (realtime_) [[unlikely]] {
        const auto virtual_elapsed = std::chrono::microseconds(now() / kCyclesPerMicrosecond);
        std::this_thread::sleep_until(wall_start_ + virtual_elapsed);
    }
    (followed() ? tick_ : bare_tick_).schedule_at(now() + kTick);
}

Wait Bench::run_until(const std::function<bool()> &done, sim::Cycles timeout)
{
    if (interrupted()) {
        return Wait::Interrupted;
    }
    const bool limited = timeout >= remaining();
    const bool met = instrument.chip.run_until(
        [&] {
            read_console();
            return interrupted() || check_stop() || done();
        },
        limited ? remaining() : timeout, kTick);
    if (interrupted()) {
        return Wait::Interrupted;
    }
    if (stopped_) {
        return Wait::OutOfTime;
    }
    if (met) {
        return Wait::Met;
    }
    return limited ? Wait::OutOfTime : Wait::TimedOut;
}

Wait Bench::run_for(sim::Cycles span)
{
    if (interrupted()) {
        return Wait::Interrupted;
    }
    const bool limited = span >= remaining();
    instrument.chip.run_for(limited ? remaining() : span);
    read_console();
    if (interrupted()) {
        return Wait::Interrupted;
    }
    if (check_stop()) {
        return Wait::OutOfTime;
    }
    return limited && out_of_time() ? Wait::OutOfTime : Wait::Met;
}

Outcome Bench::interruption() const
{
    return {Status::Interrupted, std::string("interrupted by ") + signal_name(interrupted_),
            interrupted_};
}

bool Bench::probe_stop()
{
    stopped_ = stop_probe_();
    return stopped_.has_value();
}

void Bench::note(const std::string &text)
{
    read_console();
    print(now(), ">> " + text);
}

void Bench::print_partial_line()
{
    read_console();
    const std::size_t last_end = console_.rfind('\n');
    const std::size_t from = last_end == std::string::npos ? 0 : last_end + 1;
    if (from < console_.size()) {
        const auto &bytes = instrument.terminal.received();
        print(bytes.back().time, printable(console_.substr(from)) + " (line not ended)");
    }
}

void Bench::print(sim::Cycles time, const std::string &text)
{
    if (transcript_ != nullptr) {
        *transcript_ << time_stamp(time) << ' ' << text << '\n';
        if (realtime_) {
            transcript_->flush();
        }
    }
}

} // namespace fgsim
