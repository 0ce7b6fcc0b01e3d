// The instrument on the bench, as the front end runs it: the virtual board, the console read
// as it arrives (printed with its virtual times and turned into tuning runs), a limit on the
// virtual time of the whole run, and a bench clock that ticks every millisecond of virtual time
// for whatever follows the run as it goes (traces, pacing to the wall clock).
//
// The tick runs whether or not anybody listens to it, so a run takes the same course with or
// without a trace (a poll of the firmware's lands on its moments as on any event's). While
// nobody listens to the tick or the console's lines and nothing is paced, it looks at nothing
// but the bench's own (the signal, the terminal's bytes, which the terminal's own events
// record): it then fires as an event of the narrowest reach, through a model's fold.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/instrument.h"
#include "run_log.h"

namespace fgsim {

// How a run ended; the values are the program's exit codes, but for Interrupted, whose code is
// 128 + the signal's number. (4 is taken by a fault of a model, which ends the process where it
// happens, as does a fault of the firmware on the PC's CPU, with 3.)
enum class Status {
    Passed = 0, Failed = 1, BadInput = 2, Fault = 3, OutputFailed = 5, TimedOut = 42,
    Interrupted = 128,
};

struct Outcome {
    Status status = Status::Passed;
    std::string message;  // what failed or timed out; empty when all passed
    int signal = 0;       // Interrupted: by which signal
};
int exit_code(const Outcome &outcome);

enum class Wait { Met, TimedOut, OutOfTime, Interrupted };

class Bench {
public:
    static constexpr sim::Cycles kTick = sim::ms(1);

    // `transcript` receives the console lines and the notes as they happen (nullptr: nowhere);
    // `cpu` makes what runs the firmware.
    Bench(const sim::GeneratorParams &params, sim::Cycles max_time, std::ostream *transcript,
          const sim::CpuMaker &cpu = sim::make_pc_cpu);
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    // Powers the instrument on at time 0 and starts the bench clock.
    void power_on();
    sim::Cycles now() const { return instrument.chip.now(); }
    sim::Cycles max_time() const { return max_time_; }
    sim::Cycles remaining() const { return now() < max_time_ && !stopped_ ? max_time_ - now() : 0; }
    bool out_of_time() const { return now() >= max_time_ || stopped_; }

    // Ends the run early when `probe` says why it cannot go on (the chip's CPU has stopped for
    // good): asked after every slice of a run; from then on every wait ends as out of time.
    void stop_when(std::function<std::optional<std::string>()> probe) { stop_probe_ = std::move(probe); }
    const std::optional<std::string> &stopped() const { return stopped_; }

    // Runs until `done` holds (checked every millisecond, after the console has been read), at
    // most `timeout`, and never past the time limit.
    Wait run_until(const std::function<bool()> &done, sim::Cycles timeout);
    // Runs for `span`; OutOfTime if the time limit came first.
    Wait run_for(sim::Cycles span);
    // A signal asked the run to end (interruption.h): every run above ends at the next tick.
    bool interrupted() const { return interrupted_ != 0; }
    Outcome interruption() const;

    // Takes what the terminal has received since last time into the run log. Asked at every
    // millisecond, and most often nothing has come: that is told without a call.
    void read_console()
    {
        if (bytes_read_ < instrument.terminal.received_count()) {
            read_new_bytes();
        }
    }
    const RunLog &log() const { return log_; }
    // Everything the console has sent, as bytes.
    const std::string &console_text() const { return console_; }
    // Called with each console line as it completes.
    void on_line(std::function<void(const ConsoleLine &)> listener);
    // Called at every tick of the bench clock, after the console has been read.
    void on_tick(std::function<void()> listener);

    // Prints a line of what the harness did or saw, stamped with the time now.
    void note(const std::string &text);
    // Prints the console's last line if it has not ended yet (at the end of a run).
    void print_partial_line();

    // Sleeps at every tick to keep virtual time near the wall clock.
    void pace_to_wall_clock(bool on);

    sim::Instrument instrument;

private:
    void tick();
    // Somebody follows the run at the tick: a listener, or the pacing.
    bool followed() const
    {
        return realtime_ || !tick_listeners_.empty() || !line_listeners_.empty();
    }
    void tick_followed();
    void read_new_bytes();
    void print(sim::Cycles time, const std::string &text);
    bool check_stop() { return stopped_ || (stop_probe_ && probe_stop()); }
    bool probe_stop();

    sim::Cycles max_time_;
    std::ostream *transcript_;
    // The tick, one event or the other at a time: the same moments, the same place among the
    // events due with it (made one after the other).
    sim::Event tick_;       // while followed()
    sim::Event bare_tick_;  // while not: Reach::Own
    RunLog log_;
    std::string console_;
    std::size_t bytes_read_ = 0;
    std::vector<std::function<void(const ConsoleLine &)>> line_listeners_;
    std::vector<std::function<void()>> tick_listeners_;
    bool realtime_ = false;
    int interrupted_ = 0;
    std::chrono::steady_clock::time_point wall_start_;
    std::function<std::optional<std::string>()> stop_probe_;
    std::optional<std::string> stopped_;
};

// "[   1.234567]": a virtual time as the transcript shows it (seconds, truncated to the
// microsecond).
std::string time_stamp(sim::Cycles time);
// Seconds as a number, for summaries.
double seconds_of(sim::Cycles time);

} // namespace fgsim
