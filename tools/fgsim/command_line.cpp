#include "command_line.h"

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>

#include "bench.h"
#include "core/core_cpu.h"
#include "gdb/debug_server.h"
#include "display_view.h"
#include "image/chip_image.h"
#include "image_report.h"
#include "order_run.h"
#include "panel.h"
#include "pty_console.h"
#include "terminal_kind.h"
#include "scenario.h"
#include "scenario_run.h"
#include "summary.h"
#include "sweep/sweep_command.h"
#include "transcript_lines.h"
#include "vcd_trace.h"

namespace fgsim {

namespace {

constexpr int kDefaultOrder = 440;
constexpr double kLongestRun = 1e6;  // seconds of virtual time

struct Options {
    std::vector<int> orders;
    std::string generator;
    std::uint64_t seed = 0;
    bool seed_given = false;
    double max_time = 300;
    std::string script;
    std::string vcd;
    std::string vcd_logic;
    bool vcd_without_fast = false;
    std::string png;
    int png_scale = 4;
    std::string json;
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

void define(CLI::App &app, Options &o)
{
    app.add_option("--order", o.orders,
                   "dial HZ as a person does, press, and tune; several run one after the other "
                   "(without --order and --script: 440)")
        ->type_name("HZ")
        ->check(CLI::Range(10, 100000))
        ->allow_extra_args(false);
    app.add_option("--generator", o.generator,
                   "the generator: a preset (ideal, nominal, drifted, dead) or a JSON parameter "
                   "file (default nominal)")
        ->type_name("NAME|FILE");
    app.add_option("--seed", o.seed, "seed of the generator's jitter")->type_name("N");
    app.add_option("--max-time", o.max_time, "limit of the whole run, virtual seconds")
        ->type_name("SECONDS")
        ->check(CLI::Range(1e-3, kLongestRun))
        ->capture_default_str();
    app.add_option("--script", o.script, "run a YAML scenario")
        ->type_name("FILE")
        ->excludes("--order");
    app.add_option("--vcd", o.vcd, "write a trace of the pins and values (VCD)")
        ->type_name("FILE");
    app.add_option("--vcd-logic", o.vcd_logic,
                   "write a trace of the pins alone, for logic analysers' readers (VCD)")
        ->type_name("FILE");
    app.add_flag("--vcd-no-fast", o.vcd_without_fast,
                 "leave the PWM (RB7) and the generator output (RB13) out of the trace");
    app.add_option("--png", o.png, "write the display at the end as a PNG")->type_name("FILE");
    app.add_option("--png-scale", o.png_scale, "picture pixels per display pixel")
        ->type_name("N")
        ->check(CLI::Range(1, 16))
        ->capture_default_str();
    app.add_option("--json", o.json, "write a summary for scripts (- for standard output, "
                                     "which then carries nothing else)")
        ->type_name("FILE|-");
    const std::map<std::string, Picture> pictures{
        {"compact", Picture::Compact}, {"full", Picture::Full}, {"none", Picture::None}};
    app.add_option("--picture", o.picture,
                   "the display's picture: compact (64 columns), full (128) or none")
        ->type_name("compact|full|none")
        ->transform(CLI::CheckedTransformer(pictures));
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

// An output file is opened before anything runs, so that a path that cannot be written
// stops the run before it starts.
bool open_output(std::ofstream &file, const std::string &path, std::ostream &err)
{
    file.open(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        err << "fgsim: " << path << ": cannot be written\n";
        return false;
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

int run(const Options &o, std::ostream &out, std::ostream &err)
{
    GeneratorOverride generator;
    try {
        if (!o.generator.empty()) {
            generator.params = resolve_generator(o.generator, "");
        }
    } catch (const sim::GeneratorParamsError &e) {
        err << "fgsim: --generator: " << e.what() << '\n';
        return static_cast<int>(Status::BadInput);
    }
    if (o.seed_given) {
        generator.seed = o.seed;
    }

    std::optional<Scenario> scenario;
    sim::GeneratorParams params = generator.params.value_or(sim::generator_preset("nominal"));
    if (generator.seed) {
        params.seed = *generator.seed;
    }
    if (!o.script.empty()) {
        try {
            scenario = load_scenario(o.script, generator);
        } catch (const ScenarioError &e) {
            err << "fgsim: " << e.what() << '\n';
            return static_cast<int>(Status::BadInput);
        }
        params = scenario->generator;
    }

    if (o.panel) {
        const std::string unusable =
            o.json == "-" ? "draws on standard output, which --json - takes" : screen_unusable();
        if (!unusable.empty()) {
            err << "fgsim: --panel " << unusable << '\n';
            return static_cast<int>(Status::BadInput);
        }
    }
    std::optional<sim::ChipImage> image;
    if (!o.image.empty()) {
        try {
            image = sim::load_chip_image(o.image);
        } catch (const sim::ImageError &e) {
            err << "fgsim: --image: " << e.what() << '\n';
            return static_cast<int>(Status::BadInput);
        }
    }
    std::ofstream vcd_file, vcd_logic_file, json_file, png_file;
    if ((!o.vcd.empty() && !open_output(vcd_file, o.vcd, err)) ||
        (!o.vcd_logic.empty() && !open_output(vcd_logic_file, o.vcd_logic, err)) ||
        (!o.json.empty() && o.json != "-" && !open_output(json_file, o.json, err)) ||
        (!o.png.empty() && !open_output(png_file, o.png, err))) {
        return static_cast<int>(Status::BadInput);
    }
    png_file.close();

    std::optional<sim::gdb::Endpoint> gdb_at;
    if (!o.gdb.empty()) {
        std::string error;
        gdb_at = sim::gdb::Endpoint::parse(o.gdb, error);
        if (!gdb_at) {
            err << "fgsim: --gdb " << o.gdb << ": " << error << '\n';
            return static_cast<int>(Status::BadInput);
        }
    }

    // A person at the panel stops when they like.
    const double limit = o.panel && !o.max_time_given ? kLongestRun : o.max_time;
    const auto max_time = static_cast<sim::Cycles>(std::llround(limit * sim::kSysclkHz));
    // The panel shows the transcript as it goes, and it is printed once the panel is gone.
    TranscriptLines panel_lines;
    std::ostream panel_transcript(&panel_lines);
    std::ostream *transcript = o.panel ? &panel_transcript : o.json == "-" ? nullptr : &out;
    Bench bench(params, max_time, transcript,
                image ? sim::make_core_cpu(image->hex.blocks) : sim::CpuMaker(sim::make_pc_cpu));
    if (image) {
        bench.stop_when([&] { return core_fault(*image, *core_of(bench)); });
    }
    const bool pty = o.pty || !o.pty_link.empty();
    bench.pace_to_wall_clock((o.realtime || pty) && !o.panel);
    std::vector<std::unique_ptr<VcdTrace>> traces;
    if (!o.vcd.empty()) {
        traces.push_back(std::make_unique<VcdTrace>(bench, vcd_file, !o.vcd_without_fast));
    }
    if (!o.vcd_logic.empty()) {
        traces.push_back(
            std::make_unique<VcdTrace>(bench, vcd_logic_file, !o.vcd_without_fast, false));
    }
    std::unique_ptr<PtyConsole> console;
    if (pty) {
        try {
            console = std::make_unique<PtyConsole>(bench, o.pty_link);
        } catch (const PtyError &e) {
            err << "fgsim: --pty: " << e.what() << '\n';
            return static_cast<int>(Status::BadInput);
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
    bench.power_on();
    for (auto &trace : traces) {
        trace->start();
    }
    bench.note("power on");

    Outcome outcome;
    try {
        if (o.panel) {
            outcome = run_panel(bench, panel_lines,
                                PanelSettings{o.picture, o.ascii, o.generator, generator.seed});
        } else if (scenario) {
            outcome = run_scenario(bench, *scenario);
        } else {
            outcome = run_orders(bench, o.orders.empty() ? std::vector<int>{kDefaultOrder} : o.orders);
        }
    } catch (const sim::gdb::RunKilled &e) {
        outcome = {Status::Failed, e.what()};
    }
    bench.print_partial_line();
    if (bench.stopped()) {
        outcome = {Status::Fault, *bench.stopped()};
    }
    switch (outcome.status) {
    case Status::Passed: bench.note(scenario ? "scenario passed" : "done"); break;
    case Status::Failed: bench.note("FAILED: " + outcome.message); break;
    case Status::TimedOut: bench.note("TIMED OUT: " + outcome.message); break;
    case Status::BadInput: bench.note("STOPPED: " + outcome.message); break;
    case Status::Fault: bench.note("FAULT: " + outcome.message); break;
    }
    if (debugger) {
        debugger->run_ended(static_cast<int>(outcome.status));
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
    if (!o.png.empty() && !bench.instrument.display.save_png(o.png, o.png_scale)) {
        err << "fgsim: " << o.png << ": cannot be written\n";
        return static_cast<int>(Status::BadInput);
    }
    if (!o.json.empty()) {
        nlohmann::json summary = run_summary(bench, outcome);
        if (image) {
            summary["image"] = image_summary(*image, *core_of(bench));
        }
        const std::string text = summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        (o.json == "-" ? out : json_file) << text << '\n';
    }
    if (outcome.status != Status::Passed) {
        err << "fgsim: " << outcome.message << '\n';
    }
    return static_cast<int>(outcome.status);
}

} // namespace

int run_fgsim(int argc, const char *const *argv, std::ostream &out, std::ostream &err)
{
    CLI::App app{"The frequency generator controller on a virtual chip and board: dials, tunes "
                 "and shows what the instrument does, all in virtual time.",
                 "fgsim"};
    Options o;
    define(app, o);
    sweep::SweepCommand sweep(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e, out, err);
        }
        err << "fgsim: " << e.what() << "\nRun with --help for the options.\n";
        return static_cast<int>(Status::BadInput);
    }
    if (sweep.chosen()) {
        return sweep.run(out, err);
    }
    o.seed_given = app.count("--seed") > 0;
    o.max_time_given = app.count("--max-time") > 0;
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
