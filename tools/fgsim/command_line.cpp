#include "command_line.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>

#include "bench.h"
#include "core/core_cpu.h"
#include "display_view.h"
#include "duration.h"
#include "gdb/debug_server.h"
#include "image/chip_image.h"
#include "image_report.h"
#include "interruption.h"
#include "message_text.h"
#include "numbers.h"
#include "order_run.h"
#include "output_files.h"
#include "panel.h"
#include "pty_console.h"
#include "scenario.h"
#include "scenario_run.h"
#include "step_kinds.h"
#include "summary.h"
#include "sweep/sweep_command.h"
#include "terminal_kind.h"
#include "transcript_lines.h"
#include "vcd_trace.h"

namespace fgsim {

namespace {

constexpr int kDefaultOrder = 440;

// The options as written; numbers are read by fgsim's own rule (numbers.h), not the parser's.
struct Options {
    std::vector<std::string> orders;
    std::optional<std::string> generator;
    std::optional<std::string> seed;
    std::string max_time = "300";
    std::optional<std::string> script;
    std::optional<std::string> vcd;
    std::optional<std::string> vcd_logic;
    bool vcd_without_fast = false;
    std::optional<std::string> png;
    std::string png_scale = "4";
    std::optional<std::string> json;
    Picture picture = Picture::Compact;
    bool ascii = false;
    bool realtime = false;
    bool panel = false;
    bool pty = false;
    std::string pty_link;
    bool max_time_given = false;
    std::string image;
    std::string gdb;
};

// The options read and checked.
struct Settings {
    std::vector<int> orders;
    GeneratorOverride generator;
    sim::Cycles max_time = 0;
    int png_scale = 4;
};

// The parser fills strings; an option given empty is told from one not given by its count.
struct Written {
    std::string generator, seed, script, vcd, vcd_logic, png, json;
};

void define(CLI::App &app, Options &o, Written &w)
{
    app.add_option("--order", o.orders,
                   "dial HZ (10 to 100000) as a person does, press, and tune; several run one "
                   "after the other (without --order and --script: 440)")
        ->type_name("HZ")
        ->allow_extra_args(false);
    app.add_option("--generator", w.generator,
                   "the generator: a preset (" + sim::generator_preset_names() +
                       ") or a JSON parameter file (default nominal)")
        ->type_name("NAME|FILE");
    app.add_option("--seed", w.seed, "seed of the generator's jitter (0 to 18446744073709551615)")
        ->type_name("N");
    app.add_option("--max-time", o.max_time,
                   "limit of the whole run, virtual seconds (0.001 to 1000000)")
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_option("--script", w.script, "run a YAML scenario")->type_name("FILE")->excludes("--order");
    app.add_option("--vcd", w.vcd, "write a trace of the pins and values (VCD)")->type_name("FILE");
    app.add_option("--vcd-logic", w.vcd_logic,
                   "write a trace of the pins alone, for logic analysers' readers (VCD)")
        ->type_name("FILE");
    app.add_flag("--vcd-no-fast", o.vcd_without_fast,
                 "leave the PWM (RB7) and the generator output (RB13) out of the trace");
    app.add_option("--png", w.png, "write the display at the end as a PNG")->type_name("FILE");
    app.add_option("--png-scale", o.png_scale, "picture pixels per display pixel (1 to 16)")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--json", w.json, "write a summary for scripts (- for standard output, "
                                     "which then carries nothing else)")
        ->type_name("FILE|-");
    const std::map<std::string, Picture> pictures{
        {"compact", Picture::Compact}, {"full", Picture::Full}, {"none", Picture::None}};
    // Only the names: a transformer to the enum would take its numbers too.
    app.add_option_function<std::string>(
           "--picture", [&o, pictures](const std::string &name) { o.picture = pictures.at(name); },
           "the display's picture: compact (64 columns), full (128) or none")
        ->type_name("compact|full|none")
        ->check(CLI::IsMember(pictures).description(""));
    app.add_flag("--ascii", o.ascii, "draw the display with plain ASCII");
    app.add_flag("--realtime", o.realtime, "pace the run at the speed of the real instrument");
    app.add_flag("--panel", o.panel,
                 "the front panel in this terminal, in real time, until you quit (q); no time "
                 "limit unless --max-time")
        ->excludes("--order")
        ->excludes("--script");
    app.add_flag("--pty", o.pty,
                 "the console on a pseudo-terminal for a terminal program, in real time");
    app.add_option("--pty-link", o.pty_link, "with --pty: a symbolic link PATH to it")
        ->type_name("PATH");
    app.add_option("--image", o.image,
                   "run the chip image (Intel HEX, with the ELF beside it for symbols) on the "
                   "model of the chip's core instead of the firmware built for the PC")
        ->type_name("FILE");
    app.add_option("--gdb", o.gdb,
                   "wait for GDB on PORT (on the loopback address; HOST:PORT listens there "
                   "instead) before the image starts, and let it debug the image")
        ->type_name("[HOST:]PORT")
        ->needs("--image");
}

// Reads the numbers and the generator; on failure, `problem` says which option and why.
bool settle(const Options &o, Settings &s, std::string &problem)
{
    for (const std::string &text : o.orders) {
        const Parsed<std::int64_t> hz = read_whole(text, 10, 100000);
        if (!hz) {
            problem = "--order: " + hz.problem;
            return false;
        }
        s.orders.push_back(static_cast<int>(*hz.value));
    }
    if (o.seed) {
        const Parsed<std::uint64_t> seed = read_count(*o.seed);
        if (!seed) {
            problem = "--seed: " + seed.problem;
            return false;
        }
        s.generator.seed = *seed.value;
    }
    const Parsed<double> max_time = read_number(o.max_time, 1e-3, kLongestRunSeconds);
    if (!max_time) {
        problem = "--max-time: " + max_time.problem;
        return false;
    }
    // A person at the panel stops when they like.
    const double limit = o.panel && !o.max_time_given ? kLongestRunSeconds : *max_time.value;
    s.max_time = static_cast<sim::Cycles>(std::llround(limit * sim::kSysclkHz));
    const Parsed<std::int64_t> scale = read_whole(o.png_scale, 1, 16);
    if (!scale) {
        problem = "--png-scale: " + scale.problem;
        return false;
    }
    s.png_scale = static_cast<int>(*scale.value);
    if (o.script && o.script->empty()) {
        problem = "--script: an empty file name";
        return false;
    }
    if (o.generator) {
        try {
            s.generator.params = resolve_generator(*o.generator, "");
        } catch (const sim::GeneratorParamsError &e) {
            problem = std::string("--generator: ") + e.what();
            return false;
        }
    }
    return true;
}

// Every output path, checked before any file is made: none may be a folder or lie in a folder
// that cannot be written, and no two may be the same file (but for a device).
bool check_outputs(const Options &o, std::string &problem)
{
    const std::pair<const char *, const std::optional<std::string> *> outputs[] = {
        {"--vcd", &o.vcd}, {"--vcd-logic", &o.vcd_logic}, {"--json", &o.json}, {"--png", &o.png}};
    std::vector<std::pair<const char *, std::string>> seen;
    for (const auto &[option, path] : outputs) {
        if (!*path || (**path == "-" && std::string(option) == "--json")) {
            continue;
        }
        const std::string why = output_path_problem(**path);
        if (!why.empty()) {
            problem = std::string(option) + ": " + (path->value().empty() ? "" : **path + ": ") + why;
            return false;
        }
        std::error_code error;
        const auto type = std::filesystem::status(**path, error).type();
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found) {
            continue;  // a device such as /dev/null takes any number of outputs
        }
        for (const auto &[other, other_path] : seen) {
            if (**path == other_path || std::filesystem::equivalent(**path, other_path, error)) {
                problem = std::string(option) + ": " + **path + ": also given to " + other;
                return false;
            }
        }
        seen.emplace_back(option, **path);
    }
    return true;
}

void print_records(std::ostream &out, const sim::Chip &chip)
{
    for (const sim::ResetRecord &r : chip.resets()) {
        out << "chip reset " << time_stamp(r.time) << ": " << r.cause << '\n';
    }
    for (const sim::Finding &f : chip.faults()) {
        out << "model finding " << time_stamp(f.time) << " [" << f.source << "]: " << f.message
            << '\n';
    }
}

// Listens, says how to connect, and waits for the debugger; nullopt (said why) when the port
// cannot be had.
std::optional<sim::gdb::DebugServer> wait_for_debugger(const sim::gdb::Endpoint &at,
                                                       const std::string &elf, Bench &bench,
                                                       std::ostream &err)
{
    std::string error;
    std::optional<sim::gdb::DebugServer> server = sim::gdb::DebugServer::listen(at, error);
    if (!server) {
        err << "fgsim: --gdb " << error << '\n';
        return std::nullopt;
    }
    const std::string where = server->endpoint().text();
    err << "fgsim: waiting for GDB on " << where << ": gdb-multiarch " << elf
        << " -ex 'target remote " << where << "'" << std::endl;
    auto &cpu = static_cast<sim::CoreCpu &>(bench.instrument.chip.cpu());
    if (!server->attach(cpu, error)) {
        err << "fgsim: --gdb " << error << '\n';
        return std::nullopt;
    }
    return server;
}

void note_end(Bench &bench, const Outcome &outcome, bool scenario)
{
    switch (outcome.status) {
    case Status::Passed: bench.note(scenario ? "scenario passed" : "done"); break;
    case Status::Failed: bench.note("FAILED: " + outcome.message); break;
    case Status::TimedOut: bench.note("TIMED OUT: " + outcome.message); break;
    case Status::Interrupted: bench.note("INTERRUPTED: " + outcome.message); break;
    case Status::Fault: bench.note("FAULT: " + outcome.message); break;
    case Status::BadInput:
    case Status::OutputFailed: bench.note("STOPPED: " + outcome.message); break;
    }
    bench.note("tuning runs: " + bench.log().ends_text() + "; time limit " +
               duration_text(bench.max_time()) + " (--max-time) " +
               (bench.out_of_time() ? "reached" : "not reached"));
}

int bad_input(std::ostream &err, const std::string &problem)
{
    err << "fgsim: " << problem << '\n';
    return static_cast<int>(Status::BadInput);
}

int run(const Options &o, std::ostream &out, std::ostream &err)
{
    Settings settings;
    std::string problem;
    if (!settle(o, settings, problem)) {
        return bad_input(err, problem);
    }
    sim::GeneratorParams params =
        settings.generator.params.value_or(sim::generator_preset("nominal"));
    if (settings.generator.seed) {
        params.seed = *settings.generator.seed;
    }
    std::optional<Scenario> scenario;
    if (o.script) {
        try {
            scenario = load_scenario(*o.script, settings.generator);
        } catch (const ScenarioError &e) {
            return bad_input(err, e.what());
        }
        params = scenario->generator;
    }
    std::optional<sim::ChipImage> image;
    if (!o.image.empty()) {
        try {
            image = sim::load_chip_image(o.image);
        } catch (const sim::ImageError &e) {
            return bad_input(err, std::string("--image: ") + e.what());
        }
    }
    std::optional<sim::gdb::Endpoint> gdb_at;
    if (!o.gdb.empty()) {
        std::string error;
        gdb_at = sim::gdb::Endpoint::parse(o.gdb, error);
        if (!gdb_at) {
            return bad_input(err, "--gdb " + o.gdb + ": " + error);
        }
    }
    if (!check_outputs(o, problem)) {
        return bad_input(err, problem);
    }
    if (o.panel) {
        const std::string unusable = o.json && *o.json == "-"
                                         ? "draws on standard output, which --json - takes"
                                         : screen_unusable();
        if (!unusable.empty()) {
            return bad_input(err, "--panel " + unusable);
        }
    }

    const bool json_to_stdout = o.json && *o.json == "-";
    // From here on a signal ends the run but lets the outputs be finished, and a fault that
    // ends the process leaves no half-written output behind.
    const InterruptionGuard interruptions;
    sim::on_fatal_fault(remove_unfinished_outputs);
    OutputFile vcd_file, vcd_logic_file, json_file, png_file;
    for (const auto &[path, file] :
         {std::pair{&o.vcd, &vcd_file}, std::pair{&o.vcd_logic, &vcd_logic_file},
          std::pair{&o.png, &png_file}, std::pair{json_to_stdout ? nullptr : &o.json, &json_file}}) {
        if (path != nullptr && *path && !file->open(**path, problem)) {
            return bad_input(err, **path + ": " + problem);
        }
    }

    // The panel shows the transcript as it goes, and it is printed once the panel is gone.
    TranscriptLines panel_lines;
    std::ostream panel_transcript(&panel_lines);
    std::ostream *transcript = o.panel ? &panel_transcript : json_to_stdout ? nullptr : &out;
    Bench bench(params, settings.max_time, transcript,
                image ? sim::make_core_cpu(image->hex.blocks) : sim::CpuMaker(sim::make_pc_cpu));
    if (image) {
        bench.stop_when([&] { return core_fault(*image, *core_of(bench)); });
    }
    const bool pty = o.pty || !o.pty_link.empty();
    bench.pace_to_wall_clock((o.realtime || pty) && !o.panel);
    std::vector<std::unique_ptr<VcdTrace>> traces;
    if (vcd_file.is_open()) {
        traces.push_back(std::make_unique<VcdTrace>(bench, vcd_file.stream(), !o.vcd_without_fast));
    }
    if (vcd_logic_file.is_open()) {
        traces.push_back(std::make_unique<VcdTrace>(bench, vcd_logic_file.stream(),
                                                    !o.vcd_without_fast, false));
    }
    std::unique_ptr<PtyConsole> console;
    if (pty) {
        try {
            console = std::make_unique<PtyConsole>(bench, o.pty_link);
        } catch (const PtyError &e) {
            return bad_input(err, std::string("--pty: ") + e.what());
        }
        const std::string where = "console on " + console->path() +
                                  (o.pty_link.empty() ? "" : " (" + o.pty_link + ")");
        bench.note(where);
        if (transcript == nullptr) {
            err << "fgsim: " << where << '\n';
        }
    }
    std::optional<sim::gdb::DebugServer> debugger;
    if (gdb_at) {
        debugger = wait_for_debugger(*gdb_at, sim::elf_beside(o.image), bench, err);
        if (!debugger) {
            return static_cast<int>(Status::BadInput);
        }
    }
    Outcome outcome;
    bench.power_on();
    for (auto &trace : traces) {
        trace->start();
    }
    bench.note("power on");
    try {
        if (o.panel) {
            outcome = run_panel(bench, panel_lines,
                                PanelSettings{o.picture, o.ascii, o.generator.value_or(""),
                                              settings.generator.seed});
        } else if (scenario) {
            outcome = run_scenario(bench, *scenario);
        } else {
            outcome = run_orders(bench, settings.orders.empty() ? std::vector<int>{kDefaultOrder}
                                                                : settings.orders);
        }
    } catch (const sim::gdb::RunKilled &e) {
        outcome = {Status::Failed, e.what()};
    }
    bench.print_partial_line();
    if (bench.stopped()) {
        outcome = {Status::Fault, *bench.stopped()};
    }
    note_end(bench, outcome, scenario.has_value());
    if (debugger) {
        debugger->run_ended(exit_code(outcome));
    }
    for (auto &trace : traces) {
        trace->finish();
    }
    if (o.panel) {
        out << panel_lines.text();
    }
    if (transcript != nullptr) {
        out << '\n' << display_report(bench.instrument.display, o.picture, o.ascii);
        print_records(out, bench.instrument.chip);
        if (image) {
            out << image_report(*image, *core_of(bench));
        }
    }

    // The trace and the picture first, so that the summary tells whether they were written.
    const auto fail_output = [&](const std::string &path, const std::string &why) {
        if (outcome.status == Status::Passed || outcome.status == Status::Failed ||
            outcome.status == Status::TimedOut) {
            outcome = {Status::OutputFailed, path + ": " + why};
        } else {
            outcome.message += "; " + path + ": " + why;
        }
    };
    if (vcd_file.is_open() && !vcd_file.commit(problem)) {
        fail_output(*o.vcd, problem);
    }
    if (vcd_logic_file.is_open() && !vcd_logic_file.commit(problem)) {
        fail_output(*o.vcd_logic, problem);
    }
    if (png_file.is_open() &&
        !png_file.write_png(bench.instrument.display.picture(settings.png_scale), problem)) {
        fail_output(*o.png, problem);
    }
    if (o.json) {
        nlohmann::json summary = run_summary(bench, outcome);
        if (image) {
            summary["image"] = image_summary(*image, *core_of(bench));
        }
        const std::string text = summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        if (json_to_stdout) {
            out << text << '\n';
        } else {
            json_file.stream() << text << '\n';
            if (!json_file.commit(problem)) {
                fail_output(*o.json, problem);
            }
        }
    }
    if (outcome.status != Status::Passed) {
        err << "fgsim: " << outcome.message << '\n';
    }
    return exit_code(outcome);
}

} // namespace

int run_fgsim(int argc, const char *const *argv, std::ostream &out, std::ostream &err)
{
    CLI::App app{"The frequency generator controller on a virtual chip and board: dials, tunes "
                 "and shows what the instrument does, all in virtual time.",
                 "fgsim"};
    Options o;
    Written w;
    define(app, o, w);
    sweep::SweepCommand sweep(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e, out, err);
        }
        std::string what = e.what();
        if (what.size() > 300) {
            what = what.substr(0, 300) + "... (cut)";
        }
        err << "fgsim: " << what << "\nRun with --help for the options.\n";
        return static_cast<int>(Status::BadInput);
    }
    if (sweep.chosen()) {
        return sweep.run(out, err);
    }
    o.max_time_given = app.count("--max-time") > 0;
    const auto given = [&](const char *option, const std::string &value) {
        return app.count(option) > 0 ? std::optional<std::string>(value) : std::nullopt;
    };
    o.generator = given("--generator", w.generator);
    o.seed = given("--seed", w.seed);
    o.script = given("--script", w.script);
    o.vcd = given("--vcd", w.vcd);
    o.vcd_logic = given("--vcd-logic", w.vcd_logic);
    o.png = given("--png", w.png);
    o.json = given("--json", w.json);
    return run(o, out, err);
}

int run_fgsim(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    std::vector<const char *> argv{"fgsim"};
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
    }
    return run_fgsim(static_cast<int>(argv.size()), argv.data(), out, err);
}

} // namespace fgsim
