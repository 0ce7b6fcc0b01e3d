#include "step_kinds.h"

#include <cstdio>
#include <strings.h>

#include "board/dialer.h"
#include "duration.h"
#include "message_text.h"
#include "order_run.h"
#include "output_files.h"

namespace fgsim {

namespace {

constexpr sim::Cycles kDefaultWait = sim::seconds(10);
constexpr sim::Cycles kDefaultDialTime = sim::seconds(60);
constexpr sim::Cycles kDefaultPress = sim::ms(150);
constexpr double kDefaultTurnRate = 10;  // steps a second: one step per pass of the order loop
constexpr int kMostTurnSteps = 10000;
constexpr int kDisplayColumns = 16;

// ---- Reading: shared by several kinds ----

sim::Cycles timeout(const StepFields &f, sim::Cycles fallback)
{
    const YAML::Node *n = f.find("timeout");
    if (n == nullptr) {
        return fallback;
    }
    const sim::Cycles t = f.in.duration(*n, f.what("timeout"));
    if (t == 0) {
        f.in.fail(*n, f.what("timeout") + ": must be longer than 0");
    }
    return t;
}

std::string text(const StepFields &f, const char *name = "text")
{
    return f.in.scalar(f[name], f.what(name));
}

std::string nonempty_text(const StepFields &f)
{
    std::string t = text(f);
    if (t.empty()) {
        f.in.fail(f["text"], f.what("text") + ": empty");
    }
    return t;
}

// A rate of something done `count` times: above 0, and slow enough only that it ends within
// the longest run.
double rate(const StepFields &f, double most, std::size_t count, const char *unit)
{
    const YAML::Node &n = *f.find("rate");
    const double r = f.in.number(n, f.what("rate"), 0, most);
    if (!(r > 0)) {
        f.in.fail(n, f.what("rate") + ": " + unit + " a second, above 0");
    }
    if (static_cast<double>(count) / r > kLongestRunSeconds) {
        f.in.fail(n, f.what("rate") + ": " + std::to_string(count) + " " + unit + " at this rate " +
                         "take longer than the longest run (" + duration_text(kLongestRun) + ")");
    }
    return r;
}

void display_text(const StepFields &f, Step &step)
{
    step.text = text(f);
    if (step.text.empty() || step.text.size() > kDisplayColumns) {
        f.in.fail(f["text"], f.what("text") + ": the display shows 1 to 16 characters a line; " +
                                 "this text has " + std::to_string(step.text.size()));
    }
    if (const YAML::Node *n = f.find("row")) {
        const std::int64_t row = f.in.whole(*n, f.what("row"), 0, 2);
        if (row == 1) {
            f.in.fail(*n, f.what("row") + ": the display's text lines are rows 0 and 2, not " +
                              std::to_string(row));
        }
        step.row = static_cast<int>(row);
    }
}

// ---- Running: shared by several kinds ----

std::string row_text(int row) { return row < 0 ? "row 0 or 2" : "row " + std::to_string(row); }

bool display_shows(const Bench &bench, const Step &s)
{
    for (int row : {0, 2}) {
        if ((s.row < 0 || s.row == row) && bench.instrument.row(row).find(s.text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string shown_rows(const Bench &bench, const Step &s)
{
    const sim::Instrument &in = bench.instrument;
    if (s.row >= 0) {
        return row_text(s.row) + " shows " + quoted(in.row(s.row));
    }
    return "rows 0 and 2 show " + quoted(in.row(0)) + " and " + quoted(in.row(2));
}

// ---- The kinds ----

void read_delay(const StepFields &f, Step &s) { s.duration = f.in.duration(f["duration"], f.what("duration")); }
std::string describe_delay(const Step &s) { return "delay " + duration_text(s.duration); }
Outcome run_delay(StepContext &c, const Step &s) { return c.ran(c.bench.run_for(s.duration)); }

void read_turn(const StepFields &f, Step &s)
{
    const std::int64_t steps = f.in.whole(f["steps"], f.what("steps"), -kMostTurnSteps, kMostTurnSteps);
    if (steps == 0) {
        f.in.fail(f["steps"], f.what("steps") + ": 1 to 10000, or -1 to -10000 to turn down");
    }
    s.steps = static_cast<int>(steps < 0 ? -steps : steps);
    s.direction = steps < 0 ? sim::Turn::Down : sim::Turn::Up;
    if (const YAML::Node *n = f.find("direction")) {
        const std::string d = f.in.word(*n, f.what("direction"), {"up", "down"});
        if (steps < 0) {
            f.in.fail(*n, f.step + ": a negative number of steps already says down");
        }
        s.direction = d == "up" ? sim::Turn::Up : sim::Turn::Down;
    }
    s.rate = f.find("rate") ? rate(f, 10000, static_cast<std::size_t>(s.steps), "steps")
                            : kDefaultTurnRate;
}
std::string describe_turn(const Step &s)
{
    char text[80];
    std::snprintf(text, sizeof text, "turn %d steps %s at %g steps/s", s.steps,
                  s.direction == sim::Turn::Up ? "up" : "down", s.rate);
    return text;
}
Outcome run_turn(StepContext &c, const Step &s)
{
    sim::Instrument &in = c.bench.instrument;
    in.encoder.turn(s.steps, s.direction, s.rate);
    return c.ran(c.bench.run_for(in.encoder.done_at() - c.bench.now()));
}

void read_press(const StepFields &f, Step &s)
{
    s.duration = kDefaultPress;
    if (const YAML::Node *n = f.find("duration")) {
        s.duration = f.in.duration(*n, f.what("duration"));
        if (s.duration == 0) {
            f.in.fail(*n, f.what("duration") + ": must be longer than 0");
        }
    }
}
std::string describe_press(const Step &s) { return "press " + duration_text(s.duration); }
Outcome run_press(StepContext &c, const Step &s)
{
    sim::Instrument &in = c.bench.instrument;
    in.button.press(s.duration);
    return c.ran(c.bench.run_for(in.button.released_at() - c.bench.now()));
}

void read_dial(const StepFields &f, Step &s)
{
    s.frequency = static_cast<int>(f.in.whole(f["frequency"], f.what("frequency"), 10, 100000));
    s.timeout = timeout(f, kDefaultDialTime);
}
std::string describe_dial(const Step &s) { return "dial " + std::to_string(s.frequency) + " Hz"; }
Outcome run_dial(StepContext &c, const Step &s)
{
    return dial(c.bench, s.frequency, s.timeout, s.where + ": ");
}

void read_write_serial(const StepFields &f, Step &s)
{
    s.text = text(f);
    if (f.find("rate")) {
        s.rate = rate(f, 1e9, s.text.size(), "characters");
    }
}
std::string describe_write_serial(const Step &s) { return "write-serial " + quoted(s.text, kNoteLimit); }
Outcome run_write_serial(StepContext &c, const Step &s)
{
    sim::Instrument &in = c.bench.instrument;
    in.terminal.type(s.text, s.rate);
    return c.ran(c.bench.run_until([&] { return !in.terminal.typing(); }, c.bench.remaining()));
}

void read_wait_serial(const StepFields &f, Step &s)
{
    s.text = nonempty_text(f);
    s.timeout = timeout(f, kDefaultWait);
}
std::string describe_wait_serial(const Step &s) { return "wait-serial " + quoted(s.text, kNoteLimit); }
Outcome run_wait_serial(StepContext &c, const Step &s)
{
    std::size_t found = std::string::npos;
    const Wait w = c.bench.run_until(
        [&] {
            found = c.bench.console_text().find(s.text, c.serial_cursor);
            return found != std::string::npos;
        },
        s.timeout);
    if (w != Wait::Met) {
        return c.waited(w, s.timeout, quoted(s.text, kEchoLimit) + " did not arrive");
    }
    c.serial_cursor = found + s.text.size();
    c.bench.note("found " + quoted(s.text, kNoteLimit));
    return {};
}

void read_wait_display(const StepFields &f, Step &s)
{
    display_text(f, s);
    s.timeout = timeout(f, kDefaultWait);
}
std::string describe_wait_display(const Step &s)
{
    return "wait-display " + row_text(s.row) + " " + quoted(s.text);
}
Outcome run_wait_display(StepContext &c, const Step &s)
{
    const Wait w = c.bench.run_until([&] { return display_shows(c.bench, s); }, s.timeout);
    if (w != Wait::Met) {
        return c.waited(w, s.timeout, row_text(s.row) + " did not show " + quoted(s.text),
                        "; " + shown_rows(c.bench, s));
    }
    c.bench.note("display shows " + quoted(s.text));
    return {};
}

void read_expect_serial(const StepFields &f, Step &s) { s.text = nonempty_text(f); }
std::string describe_expect_serial(const Step &s) { return "expect-serial " + quoted(s.text, kNoteLimit); }
Outcome run_expect_serial(StepContext &c, const Step &s)
{
    if (c.bench.console_text().find(s.text) == std::string::npos) {
        return c.failed("the console has not sent " + quoted(s.text, kEchoLimit));
    }
    return {};
}

void read_expect_display(const StepFields &f, Step &s) { display_text(f, s); }
std::string describe_expect_display(const Step &s)
{
    return "expect-display " + row_text(s.row) + " " + quoted(s.text);
}
Outcome run_expect_display(StepContext &c, const Step &s)
{
    if (!display_shows(c.bench, s)) {
        return c.failed(shown_rows(c.bench, s) + ", not " + quoted(s.text));
    }
    return {};
}

void read_expect_pin(const StepFields &f, Step &s)
{
    const std::string pin = f.in.scalar(f["pin"], f.what("pin"));
    bool found = false;
    for (int port = 0; port < 2 && !found; ++port) {
        for (int bit = 0; bit < 16 && !found; ++bit) {
            const sim::Pin p = sim::make_pin(port, bit);
            if (sim::is_pin(port, bit) && strcasecmp(sim::pin_name(p), pin.c_str()) == 0) {
                s.pin = p;
                found = true;
            }
        }
    }
    if (!found) {
        f.in.fail(f["pin"], f.what("pin") + ": no pin " + quoted(pin, kEchoLimit) +
                                "; the pins are RA0 to RA4 and RB0 to RB15 but RB6 and RB12");
    }
    const std::string level = f.in.word(f["level"], f.what("level"), {"0", "1", "low", "high"});
    s.level = level == "1" || level == "high" ? 1 : 0;
}
std::string describe_expect_pin(const Step &s)
{
    return std::string("expect-pin ") + sim::pin_name(s.pin) + (s.level ? " high" : " low");
}
Outcome run_expect_pin(StepContext &c, const Step &s)
{
    const int level = c.bench.instrument.chip.ports.level(s.pin);
    if (level != s.level) {
        return c.failed(std::string(sim::pin_name(s.pin)) + " is " + (level ? "high" : "low"));
    }
    return {};
}

// The generator's parameters change in order, so each change is checked against the
// parameters it changes.
void read_set_generator(const StepFields &f, Step &s)
{
    if (!f.value || f.value.IsNull()) {
        f.in.fail(f.item, "set-generator: expected a preset, a parameter file or a map of parameters");
    }
    if (f.value.IsMap()) {
        s.generator_changes = f.in.to_json(f.value);
        try {
            sim::apply_generator_json(f.generator, s.generator_changes, s.where);
        } catch (const sim::GeneratorParamsError &e) {
            throw ScenarioError(e.what());
        }
    } else {
        f.generator = generator_from(f.value, f.in, f.folder);
        s.generator = f.generator;
    }
}
std::string describe_set_generator(const Step &s)
{
    if (s.generator) {
        return "set-generator (a whole parameter set)";
    }
    std::string changes =
        s.generator_changes.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (changes.size() > 200) {
        changes = changes.substr(0, 200) + "... (cut)";
    }
    return "set-generator " + changes;
}
Outcome run_set_generator(StepContext &c, const Step &s)
{
    sim::Generator &generator = c.bench.instrument.generator;
    if (s.generator) {
        generator.set_params(*s.generator);
    } else {
        generator.apply_json(s.generator_changes, s.where);
    }
    return {};
}

void read_nothing(const StepFields &, Step &) {}
std::string describe_unplug_display(const Step &) { return "unplug-display"; }
Outcome run_unplug_display(StepContext &c, const Step &)
{
    c.bench.instrument.display.unplug();
    return {};
}
std::string describe_plug_display(const Step &) { return "plug-display"; }
Outcome run_plug_display(StepContext &c, const Step &)
{
    c.bench.instrument.display.plug_in();
    return {};
}

void read_screenshot(const StepFields &f, Step &s)
{
    s.text = text(f, "file");
    const std::string problem = output_path_problem(s.text);
    if (!problem.empty()) {
        f.in.fail(f["file"], f.what("file") + ": " + shown_path(s.text) + " " + problem);
    }
    if (const YAML::Node *n = f.find("scale")) {
        s.scale = static_cast<int>(f.in.whole(*n, f.what("scale"), 1, 16));
    }
}
std::string describe_screenshot(const Step &s) { return "screenshot " + s.text; }
Outcome run_screenshot(StepContext &c, const Step &s)
{
    std::string problem;
    if (!write_png_whole(c.bench.instrument.display, s.text, s.scale, problem)) {
        return {Status::OutputFailed, c.where + shown_path(s.text) + " " + problem};
    }
    return {};
}

} // namespace

const YAML::Node *StepFields::find(const char *name) const
{
    const auto it = given.find(name);
    return it == given.end() ? nullptr : &it->second;
}

Outcome StepContext::ran(Wait w) const
{
    if (w == Wait::Met) {
        return {};
    }
    if (w == Wait::Interrupted) {
        return bench.interruption();
    }
    return {Status::TimedOut, where + "the run reached its time limit of " +
                                  duration_text(bench.max_time()) + " (--max-time)"};
}

Outcome StepContext::waited(Wait w, sim::Cycles timeout, const std::string &what,
                            const std::string &detail) const
{
    if (w == Wait::TimedOut) {
        return {Status::TimedOut, where + what + " within " + duration_text(timeout) + detail};
    }
    return ran(w);
}

const std::vector<StepKind> &step_kinds()
{
    // name, main field, fields, required fields, reads its whole value, read, describe, run
    static const std::vector<StepKind> kinds = {
        {"delay", "duration", {"duration"}, {"duration"}, false,
         read_delay, describe_delay, run_delay},
        {"turn", "steps", {"steps", "direction", "rate"}, {"steps"}, false,
         read_turn, describe_turn, run_turn},
        {"press", "duration", {"duration"}, {}, false,
         read_press, describe_press, run_press},
        {"dial", "frequency", {"frequency", "timeout"}, {"frequency"}, false,
         read_dial, describe_dial, run_dial},
        {"write-serial", "text", {"text", "rate"}, {"text"}, false,
         read_write_serial, describe_write_serial, run_write_serial},
        {"wait-serial", "text", {"text", "timeout"}, {"text"}, false,
         read_wait_serial, describe_wait_serial, run_wait_serial},
        {"wait-display", "text", {"row", "text", "timeout"}, {"text"}, false,
         read_wait_display, describe_wait_display, run_wait_display},
        {"expect-serial", "text", {"text"}, {"text"}, false,
         read_expect_serial, describe_expect_serial, run_expect_serial},
        {"expect-display", "text", {"row", "text"}, {"text"}, false,
         read_expect_display, describe_expect_display, run_expect_display},
        {"expect-pin", nullptr, {"pin", "level"}, {"pin", "level"}, false,
         read_expect_pin, describe_expect_pin, run_expect_pin},
        {"set-generator", nullptr, {}, {}, true,
         read_set_generator, describe_set_generator, run_set_generator},
        {"unplug-display", nullptr, {}, {}, false,
         read_nothing, describe_unplug_display, run_unplug_display},
        {"plug-display", nullptr, {}, {}, false,
         read_nothing, describe_plug_display, run_plug_display},
        {"screenshot", "file", {"file", "scale"}, {"file"}, false,
         read_screenshot, describe_screenshot, run_screenshot},
    };
    return kinds;
}

} // namespace fgsim
