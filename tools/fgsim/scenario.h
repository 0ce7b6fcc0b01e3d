// Scenario files: what a person or a test rig does to the instrument and what they expect to
// see, as a list of steps in YAML.
//
//   name: dial 440 Hz
//   version: 1
//   generator: nominal        # optional: a preset, a parameter file, or the parameters
//   seed: 7                   # optional: seed of the generator's jitter
//   steps:
//     - wait-display: { row: 0, text: "order:", timeout: 2s }
//     - dial: 440
//     - press
//     - wait-serial: { text: "complete", timeout: 30s }
//     - expect-display: { row: 2, text: "done(   440.0Hz)" }
//
// A step is its name alone, or a map with the name as its one key and as value either the
// step's main parameter or a map of its parameters. The whole file is read and checked before
// anything runs: a file that does not parse, an unknown step, an unknown or missing field or a
// value that cannot be is refused with the file, the line and what is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/encoder.h"
#include "board/generator_params.h"
#include "pins.h"
#include "virtual_time.h"
#include "yaml_reader.h"

namespace fgsim {

struct StepKind;  // step_kinds.h: what each kind of step reads and does

struct Step {
    const StepKind *kind = nullptr;
    std::string where;             // "file:line", for messages
    int line = 0;
    sim::Cycles duration = 0;      // delay, press
    sim::Cycles timeout = 0;       // dial, waits
    int steps = 0;                 // turn
    sim::Turn direction = sim::Turn::Up;
    double rate = 0;               // turn: steps a second; write-serial: characters a second
    int frequency = 0;             // dial
    std::string text;              // serial and display texts; screenshot: the file
    int row = -1;                  // display steps: 0 or 2, -1 for either
    sim::Pin pin = sim::Pin::RA0;  // expect-pin
    int level = 0;
    std::optional<sim::GeneratorParams> generator;  // set-generator: a whole parameter set
    nlohmann::json generator_changes;               // set-generator: the parameters to change
    int scale = 4;                 // screenshot
};

struct Scenario {
    std::string path;
    std::string name;
    sim::GeneratorParams generator;  // at power-on, after any overrides
    std::vector<Step> steps;
};

// What the command line says about the generator, which takes the place of the file's.
struct GeneratorOverride {
    std::optional<sim::GeneratorParams> params;
    std::optional<std::uint64_t> seed;
};

// Reads and checks a scenario; throws ScenarioError. Files it names are found next to it.
Scenario load_scenario(const std::string &path, const GeneratorOverride &override = {});
// The same from text; `path` names it in messages and places the files it names.
Scenario parse_scenario(const std::string &text, const std::string &path,
                        const GeneratorOverride &override = {});

// A preset name or a parameter file (relative to `folder` unless absolute); throws
// GeneratorParamsError.
sim::GeneratorParams resolve_generator(const std::string &name_or_file, const std::string &folder);
// A scenario's generator: a preset, a parameter file or a map of parameters; throws
// ScenarioError.
sim::GeneratorParams generator_from(const YAML::Node &node, const YamlReader &in,
                                    const std::string &folder);

} // namespace fgsim
