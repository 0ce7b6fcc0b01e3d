// The kinds of scenario step, one table: for each its name, its fields, how it is read from the
// file, how the transcript names it and what it does on the bench. Adding a kind of step is
// adding a row here (and a line in the README's table of steps); nothing else lists them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "bench.h"
#include "scenario.h"
#include "yaml_reader.h"

namespace fgsim {

// What a step's reader has: the fields the file gives (checked against the kind's list), and
// what the steps before it left.
struct StepFields {
    const YamlReader &in;
    const std::string &step;               // the step's name, for messages
    std::map<std::string, YAML::Node> given;
    const YAML::Node &value;               // the step's value as written (whole_value kinds)
    const YAML::Node &item;                // the whole step
    const std::string &folder;             // of the scenario: files it names are found there
    sim::GeneratorParams &generator;       // as the steps so far leave it

    // A field the kind requires, or one that may be missing (nullptr).
    const YAML::Node &operator[](const char *name) const { return given.at(name); }
    const YAML::Node *find(const char *name) const;
    // "wait-serial: timeout", naming a field in messages.
    std::string what(const char *name) const { return step + ": " + name; }
};

// What a step's runner has: the bench, and what the steps before it left.
class StepContext {
public:
    explicit StepContext(Bench &bench) : bench(bench) {}

    Bench &bench;
    std::string where;                // "file:line: step: ", the start of a message
    std::size_t serial_cursor = 0;    // wait-serial looks for its text after the last one found

    Outcome failed(const std::string &what) const { return {Status::Failed, where + what}; }
    // The end of a span the step ran for: met, or the run's time limit reached.
    Outcome ran(Wait w) const;
    // The end of a wait with its own timeout.
    Outcome waited(Wait w, sim::Cycles timeout, const std::string &what,
                   const std::string &detail = "") const;
};

struct StepKind {
    const char *name;
    const char *main;  // the field a plain value stands for; nullptr: none
    std::vector<const char *> fields;
    std::vector<const char *> required;
    bool whole_value;  // reads its value itself rather than as fields (set-generator)
    void (*read)(const StepFields &fields, Step &step);
    std::string (*describe)(const Step &step);
    Outcome (*run)(StepContext &context, const Step &step);
};

const std::vector<StepKind> &step_kinds();

} // namespace fgsim
