#include "scenario.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "message_text.h"
#include "step_kinds.h"
#include "text_file.h"

namespace fgsim {

namespace {

namespace fs = std::filesystem;

const StepKind *find_kind(const std::string &name)
{
    for (const StepKind &k : step_kinds()) {
        if (name == k.name) {
            return &k;
        }
    }
    return nullptr;
}

class StepReader {
public:
    StepReader(const YamlReader &in, const std::string &folder, sim::GeneratorParams generator)
        : in_(in), folder_(folder), generator_(std::move(generator))
    {
    }

    Step read(const YAML::Node &item)
    {
        YAML::Node name_node, value;
        if (item.IsScalar()) {
            name_node = item;
        } else if (item.IsMap()) {
            if (item.size() != 1) {
                in_.fail(item, "a step is a map with one key, the step's name; this one has " +
                                   std::to_string(item.size()));
            }
            name_node = item.begin()->first;
            value = item.begin()->second;
        } else {
            in_.fail(item, "a step is its name, or a map from its name to its parameters");
        }
        const std::string name = in_.scalar(name_node, "step name");
        const StepKind *kind = find_kind(name);
        if (kind == nullptr) {
            std::vector<const char *> names;
            for (const StepKind &k : step_kinds()) {
                names.push_back(k.name);
            }
            in_.fail(name_node, "unknown step " + quoted(name, kEchoLimit) + "; the steps are " +
                                    join(names));
        }
        Step step{};
        step.kind = kind;
        step.line = item.Mark().line + 1;
        step.where = in_.path() + ":" + std::to_string(step.line);
        StepFields fields{in_, name, {}, value, item, folder_, generator_};
        if (!kind->whole_value) {
            fields.given = collect(*kind, value, item);
        }
        kind->read(fields, step);
        return step;
    }

private:
    std::map<std::string, YAML::Node> collect(const StepKind &kind, const YAML::Node &value,
                                              const YAML::Node &item) const
    {
        std::map<std::string, YAML::Node> fields;
        const std::string step = kind.name;
        if (!value || value.IsNull()) {
            // nothing given
        } else if (value.IsScalar() && kind.main != nullptr) {
            fields[kind.main] = value;
        } else if (value.IsMap() && !kind.fields.empty()) {
            for (const auto &kv : value) {
                const std::string key = in_.scalar(kv.first, step + ": field name");
                if (std::find(kind.fields.begin(), kind.fields.end(), key) == kind.fields.end()) {
                    in_.fail(kv.first, step + ": unknown field " + quoted(key, kEchoLimit) +
                                           "; the fields are " + join(kind.fields));
                }
                if (fields.count(key) != 0) {
                    in_.fail(kv.first, step + ": field \"" + key + "\" given twice");
                }
                fields[key] = kv.second;
            }
        } else if (kind.fields.empty()) {
            in_.fail(value, step + " takes no parameters");
        } else {
            in_.fail(value, step + ": expected " +
                                (kind.main ? std::string("a ") + kind.main + " or " : "") +
                                "a map of " + join(kind.fields));
        }
        for (const char *r : kind.required) {
            if (fields.count(r) == 0) {
                in_.fail(item, step + ": " + r + " is missing");
            }
        }
        return fields;
    }

    const YamlReader &in_;
    const std::string &folder_;
    sim::GeneratorParams generator_;
};

} // namespace

sim::GeneratorParams generator_from(const YAML::Node &node, const YamlReader &in,
                                    const std::string &folder)
{
    const std::string origin = in.where(node);
    try {
        if (node.IsMap()) {
            sim::GeneratorParams p = sim::generator_preset("nominal");
            sim::apply_generator_json(p, in.to_json(node), origin);
            return p;
        }
        return resolve_generator(in.scalar(node, "generator"), folder);
    } catch (const sim::GeneratorParamsError &e) {
        if (e.origin() == origin) {
            throw ScenarioError(e.what());
        }
        throw ScenarioError(origin + ": generator: " + e.what());
    }
}

sim::GeneratorParams resolve_generator(const std::string &name_or_file, const std::string &folder)
{
    if (const sim::GeneratorParams *preset = sim::find_generator_preset(name_or_file)) {
        return *preset;
    }
    const std::string shown = shown_path(name_or_file);
    if (name_or_file.empty()) {
        throw sim::GeneratorParamsError("\"\"", "", "is neither a preset (" +
                                                        sim::generator_preset_names() +
                                                        ") nor a file name");
    }
    fs::path path(name_or_file);
    if (path.is_relative() && !folder.empty()) {
        path = fs::path(folder) / path;
    }
    std::error_code error;
    if (fs::status(path, error).type() == fs::file_type::not_found) {
        throw sim::GeneratorParamsError(
            shown, "",
            "is neither a preset (" + sim::generator_preset_names() + ") nor a file that exists");
    }
    try {
        return sim::load_generator_params(path.string());
    } catch (const sim::GeneratorParamsError &e) {
        if (shown_path(e.origin()) == e.origin()) {
            throw;
        }
        throw sim::GeneratorParamsError(shown_path(e.origin()), e.field(), e.problem());
    }
}

Scenario parse_scenario(const std::string &text, const std::string &path,
                        const GeneratorOverride &override)
{
    const YamlReader in(path);
    const std::string folder = fs::path(path).parent_path().string();
    const YAML::Node root = in.load(text);
    if (!root.IsMap()) {
        throw ScenarioError(path + ": a scenario is a map with name, version and steps");
    }
    Scenario scenario;
    scenario.path = path;
    std::map<std::string, YAML::Node> top;
    static const std::vector<const char *> keys = {"name", "version", "generator", "seed", "steps"};
    for (const auto &kv : root) {
        const std::string key = in.scalar(kv.first, "key");
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            in.fail(kv.first, "unknown key " + quoted(key, kEchoLimit) + "; a scenario has " +
                                  join(keys));
        }
        if (top.count(key) != 0) {
            in.fail(kv.first, "\"" + key + "\" given twice");
        }
        top[key] = kv.second;
    }
    for (const char *required : {"name", "version", "steps"}) {
        if (top.count(required) == 0) {
            throw ScenarioError(path + ": " + required + " is missing");
        }
    }
    scenario.name = in.scalar(top["name"], "name");
    if (in.whole(top["version"], "version", INT64_MIN, INT64_MAX) != 1) {
        in.fail(top["version"], "version: this program reads version 1");
    }

    sim::GeneratorParams generator = sim::generator_preset("nominal");
    if (top.count("generator") != 0) {
        generator = generator_from(top["generator"], in, folder);
    }
    if (override.params) {
        generator = *override.params;
    }
    std::optional<std::uint64_t> seed = override.seed;
    if (top.count("seed") != 0) {
        const std::uint64_t file_seed = in.count(top["seed"], "seed");
        if (!seed) {
            seed = file_seed;
        }
    }
    if (seed) {
        generator.seed = *seed;
    }
    scenario.generator = generator;

    const YAML::Node &steps = top["steps"];
    if (!steps.IsSequence()) {
        in.fail(steps, "steps: expected a list of steps");
    }
    StepReader reader(in, folder, generator);
    for (const auto &item : steps) {
        scenario.steps.push_back(reader.read(item));
    }
    return scenario;
}

Scenario load_scenario(const std::string &path, const GeneratorOverride &override)
{
    std::string problem;
    const std::optional<std::string> text = sim::read_text_file(path, problem);
    if (!text) {
        throw ScenarioError((path.empty() ? "--script" : path) + ": " + problem);
    }
    return parse_scenario(*text, path, override);
}

} // namespace fgsim
