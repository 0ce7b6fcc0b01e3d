#include "scenario_run.h"

#include <cstdio>

#include "board/dialer.h"
#include "duration.h"
#include "order_run.h"

namespace fgsim {

namespace {

std::string row_text(int row) { return row < 0 ? "row 0 or 2" : "row " + std::to_string(row); }

std::string describe(const Step &s)
{
    const std::string name = step_name(s.kind);
    char number[64];
    switch (s.kind) {
    case StepKind::Delay: return name + " " + duration_text(s.duration);
    case StepKind::Turn:
        std::snprintf(number, sizeof number, " %d steps %s at %g steps/s", s.steps,
                      s.direction == sim::Turn::Up ? "up" : "down", s.rate);
        return name + number;
    case StepKind::Press: return name + " " + duration_text(s.duration);
    case StepKind::Dial: return name + " " + std::to_string(s.frequency) + " Hz";
    case StepKind::WriteSerial:
    case StepKind::WaitSerial:
    case StepKind::ExpectSerial: return name + " " + quoted(s.text);
    case StepKind::WaitDisplay:
    case StepKind::ExpectDisplay: return name + " " + row_text(s.row) + " " + quoted(s.text);
    case StepKind::ExpectPin:
        return name + " " + sim::pin_name(s.pin) + (s.level ? " high" : " low");
    case StepKind::SetGenerator:
        return name + " " + (s.generator ? std::string("(a whole parameter set)")
                                         : s.generator_changes.dump());
    case StepKind::Screenshot: return name + " " + s.text;
    default: return name;
    }
}

class StepRunner {
public:
    explicit StepRunner(Bench &bench) : bench_(bench) {}

    Outcome run(const Step &s)
    {
        where_ = s.where + ": " + step_name(s.kind) + ": ";
        sim::Instrument &in = bench_.instrument;
        switch (s.kind) {
        case StepKind::Delay: return ran(bench_.run_for(s.duration));
        case StepKind::Turn:
            in.encoder.turn(s.steps, s.direction, s.rate);
            return ran(bench_.run_for(in.encoder.done_at() - bench_.now()));
        case StepKind::Press:
            in.button.press(s.duration);
            return ran(bench_.run_for(in.button.released_at() - bench_.now()));
        case StepKind::Dial: return dial(bench_, s.frequency, s.timeout, s.where + ": ");
        case StepKind::WriteSerial:
            in.terminal.type(s.text, s.rate);
            return ran(bench_.run_until([&] { return !in.terminal.typing(); }, bench_.remaining()));
        case StepKind::WaitSerial: return wait_serial(s);
        case StepKind::WaitDisplay: return wait_display(s);
        case StepKind::ExpectSerial:
            if (bench_.console_text().find(s.text) == std::string::npos) {
                return failed("the console has not sent " + quoted(s.text));
            }
            return {};
        case StepKind::ExpectDisplay:
            if (!display_shows(s)) {
                return failed(shown_rows(s) + ", not " + quoted(s.text));
            }
            return {};
        case StepKind::ExpectPin: {
            const int level = in.chip.ports.level(s.pin);
            if (level != s.level) {
                return failed(std::string(sim::pin_name(s.pin)) + " is " +
                              (level ? "high" : "low"));
            }
            return {};
        }
        case StepKind::SetGenerator:
            if (s.generator) {
                in.generator.set_params(*s.generator);
            } else {
                in.generator.apply_json(s.generator_changes, s.where);
            }
            return {};
        case StepKind::UnplugDisplay: in.display.unplug(); return {};
        case StepKind::PlugDisplay: in.display.plug_in(); return {};
        case StepKind::Screenshot:
            if (!in.display.save_png(s.text, s.scale)) {
                return {Status::BadInput, where_ + "cannot write " + s.text};
            }
            return {};
        }
        return {};
    }

private:
    Outcome failed(const std::string &what) const { return {Status::Failed, where_ + what}; }

    Outcome ran(Wait w) const
    {
        if (w == Wait::Met) {
            return {};
        }
        return {Status::TimedOut, where_ + "the run reached its time limit of " +
                                      duration_text(bench_.max_time()) + " (--max-time)"};
    }

    Outcome waited(Wait w, sim::Cycles timeout, const std::string &what,
                   const std::string &detail = "") const
    {
        if (w == Wait::TimedOut) {
            return {Status::TimedOut, where_ + what + " within " + duration_text(timeout) + detail};
        }
        return ran(w);
    }

    Outcome wait_serial(const Step &s)
    {
        std::size_t found = std::string::npos;
        const Wait w = bench_.run_until(
            [&] {
                found = bench_.console_text().find(s.text, serial_cursor_);
                return found != std::string::npos;
            },
            s.timeout);
        if (w != Wait::Met) {
            return waited(w, s.timeout, quoted(s.text) + " did not arrive");
        }
        serial_cursor_ = found + s.text.size();
        bench_.note("found " + quoted(s.text));
        return {};
    }

    Outcome wait_display(const Step &s)
    {
        const Wait w = bench_.run_until([&] { return display_shows(s); }, s.timeout);
        if (w != Wait::Met) {
            return waited(w, s.timeout, row_text(s.row) + " did not show " + quoted(s.text),
                          "; " + shown_rows(s));
        }
        bench_.note("display shows " + quoted(s.text));
        return {};
    }

    bool display_shows(const Step &s) const
    {
        for (int row : {0, 2}) {
            if ((s.row < 0 || s.row == row) &&
                bench_.instrument.row(row).find(s.text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::string shown_rows(const Step &s) const
    {
        const sim::Instrument &in = bench_.instrument;
        if (s.row >= 0) {
            return row_text(s.row) + " shows " + quoted(in.row(s.row));
        }
        return "rows 0 and 2 show " + quoted(in.row(0)) + " and " + quoted(in.row(2));
    }

    Bench &bench_;
    std::string where_;
    std::size_t serial_cursor_ = 0;  // wait-serial looks for its text after the last one found
};

} // namespace

Outcome run_scenario(Bench &bench, const Scenario &scenario)
{
    bench.note("scenario " + quoted(scenario.name) + " (" + scenario.path + ")");
    StepRunner runner(bench);
    for (const Step &s : scenario.steps) {
        bench.note("line " + std::to_string(s.line) + ": " + describe(s));
        Outcome o = runner.run(s);
        if (o.status != Status::Passed) {
            return o;
        }
    }
    return {};
}

} // namespace fgsim
