#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "duration.h"

namespace fgsim {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr sim::Cycles kDefaultWait = sim::seconds(10);
constexpr sim::Cycles kDefaultDialTime = sim::seconds(60);
constexpr sim::Cycles kDefaultPress = sim::ms(150);
constexpr double kDefaultTurnRate = 10;  // steps a second: one step per pass of the order loop
constexpr int kDisplayColumns = 16;

struct StepShape {
    const char *name;
    StepKind kind;
    const char *main;  // the field a plain value stands for; nullptr: none
    std::vector<const char *> fields;
    std::vector<const char *> required;
};

const std::vector<StepShape> &step_shapes()
{
    static const std::vector<StepShape> shapes = {
        {"delay", StepKind::Delay, "duration", {"duration"}, {"duration"}},
        {"turn", StepKind::Turn, "steps", {"steps", "direction", "rate"}, {"steps"}},
        {"press", StepKind::Press, "duration", {"duration"}, {}},
        {"dial", StepKind::Dial, "frequency", {"frequency", "timeout"}, {"frequency"}},
        {"write-serial", StepKind::WriteSerial, "text", {"text", "rate"}, {"text"}},
        {"wait-serial", StepKind::WaitSerial, "text", {"text", "timeout"}, {"text"}},
        {"wait-display", StepKind::WaitDisplay, "text", {"row", "text", "timeout"}, {"text"}},
        {"expect-serial", StepKind::ExpectSerial, "text", {"text"}, {"text"}},
        {"expect-display", StepKind::ExpectDisplay, "text", {"row", "text"}, {"text"}},
        {"expect-pin", StepKind::ExpectPin, nullptr, {"pin", "level"}, {"pin", "level"}},
        {"set-generator", StepKind::SetGenerator, nullptr, {}, {}},
        {"unplug-display", StepKind::UnplugDisplay, nullptr, {}, {}},
        {"plug-display", StepKind::PlugDisplay, nullptr, {}, {}},
        {"screenshot", StepKind::Screenshot, "file", {"file", "scale"}, {"file"}},
    };
    return shapes;
}

std::string join(const std::vector<const char *> &words)
{
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        out += i == 0 ? "" : i + 1 == words.size() ? " and " : ", ";
        out += words[i];
    }
    return out;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

class Reader {
public:
    explicit Reader(const std::string &path) : path_(path) {}

    std::string where(const YAML::Node &node) const { return where(node.Mark()); }
    std::string where(const YAML::Mark &mark) const
    {
        if (mark.is_null()) {
            return path_;
        }
        return path_ + ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1);
    }
    const std::string &path() const { return path_; }
    [[noreturn]] void fail(const YAML::Node &node, const std::string &problem) const
    {
        throw ScenarioError(where(node) + ": " + problem);
    }

    std::string scalar(const YAML::Node &node, const std::string &what) const
    {
        if (!node.IsScalar()) {
            fail(node, what + ": expected a single value");
        }
        return node.Scalar();
    }
    long long integer(const YAML::Node &node, const std::string &what) const
    {
        const std::string s = scalar(node, what);
        errno = 0;
        char *end = nullptr;
        const long long v = std::strtoll(s.c_str(), &end, 10);
        if (s.empty() || *end != '\0' || errno != 0) {
            fail(node, what + ": expected a whole number, got \"" + s + "\"");
        }
        return v;
    }
    double number(const YAML::Node &node, const std::string &what) const
    {
        const std::string s = scalar(node, what);
        char *end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        if (s.empty() || *end != '\0' || std::isnan(v)) {
            fail(node, what + ": expected a number, got \"" + s + "\"");
        }
        return v;
    }
    sim::Cycles duration(const YAML::Node &node, const std::string &what) const
    {
        const std::string s = scalar(node, what);
        const auto d = parse_duration(s);
        if (!d) {
            fail(node, what + ": expected a duration such as 100ms, 2s or 1.5s, got \"" + s + "\"");
        }
        return *d;
    }
    // YAML's plain scalars carry no type; JSON's values do: true/false, null, numbers, and
    // strings for the rest and for anything quoted.
    json to_json(const YAML::Node &node) const
    {
        if (node.IsNull()) {
            return nullptr;
        }
        if (node.IsSequence()) {
            json a = json::array();
            for (const auto &item : node) {
                a.push_back(to_json(item));
            }
            return a;
        }
        if (node.IsMap()) {
            json o = json::object();
            for (const auto &kv : node) {
                o[scalar(kv.first, "a key")] = to_json(kv.second);
            }
            return o;
        }
        const std::string &s = node.Scalar();
        if (node.Tag() == "!") {
            return s;
        }
        if (s == "true" || s == "false") {
            return s == "true";
        }
        if (s == "null" || s == "~") {
            return nullptr;
        }
        char *end = nullptr;
        errno = 0;
        const long long i = std::strtoll(s.c_str(), &end, 10);
        if (!s.empty() && *end == '\0' && errno == 0) {
            return i;
        }
        const double d = std::strtod(s.c_str(), &end);
        if (!s.empty() && *end == '\0') {
            return d;
        }
        return s;
    }

private:
    const std::string &path_;
};

sim::GeneratorParams generator_from(const YAML::Node &node, const Reader &in,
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

class StepReader {
public:
    StepReader(const Reader &in, const std::string &folder, sim::GeneratorParams generator)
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
        const StepShape *shape = nullptr;
        for (const StepShape &s : step_shapes()) {
            if (name == s.name) {
                shape = &s;
            }
        }
        if (shape == nullptr) {
            std::vector<const char *> names;
            for (const StepShape &s : step_shapes()) {
                names.push_back(s.name);
            }
            in_.fail(name_node, "unknown step \"" + name + "\"; the steps are " + join(names));
        }
        Step step{};
        step.kind = shape->kind;
        step.line = item.Mark().line + 1;
        step.where = in_.path() + ":" + std::to_string(step.line);
        if (shape->kind == StepKind::SetGenerator) {
            read_generator(step, value, item);
            return step;
        }
        fields_ = collect(*shape, value, item);
        convert(step, *shape);
        return step;
    }

    const sim::GeneratorParams &generator() const { return generator_; }

private:
    std::map<std::string, YAML::Node> collect(const StepShape &shape, const YAML::Node &value,
                                              const YAML::Node &item) const
    {
        std::map<std::string, YAML::Node> fields;
        const std::string step = shape.name;
        if (!value || value.IsNull()) {
            // nothing given
        } else if (value.IsScalar() && shape.main != nullptr) {
            fields[shape.main] = value;
        } else if (value.IsMap() && !shape.fields.empty()) {
            for (const auto &kv : value) {
                const std::string key = in_.scalar(kv.first, step + ": field name");
                if (std::find_if(shape.fields.begin(), shape.fields.end(),
                                 [&](const char *f) { return key == f; }) == shape.fields.end()) {
                    in_.fail(kv.first, step + ": unknown field \"" + key + "\"; the fields are " +
                                           join(shape.fields));
                }
                if (fields.count(key) != 0) {
                    in_.fail(kv.first, step + ": field \"" + key + "\" given twice");
                }
                fields[key] = kv.second;
            }
        } else if (shape.fields.empty()) {
            in_.fail(value, step + " takes no parameters");
        } else {
            in_.fail(value, step + ": expected " +
                                (shape.main ? std::string("a ") + shape.main + " or " : "") +
                                "a map of " + join(shape.fields));
        }
        for (const char *r : shape.required) {
            if (fields.count(r) == 0) {
                in_.fail(item, step + ": " + r + " is missing");
            }
        }
        return fields;
    }

    const YAML::Node *field(const char *name) const
    {
        auto it = fields_.find(name);
        return it == fields_.end() ? nullptr : &it->second;
    }

    sim::Cycles timeout(const std::string &step, sim::Cycles fallback) const
    {
        const YAML::Node *n = field("timeout");
        if (n == nullptr) {
            return fallback;
        }
        const sim::Cycles t = in_.duration(*n, step + ": timeout");
        if (t == 0) {
            in_.fail(*n, step + ": timeout: must be longer than 0");
        }
        return t;
    }

    void display_text(Step &step, const std::string &name) const
    {
        step.text = in_.scalar(*field("text"), name + ": text");
        if (step.text.empty() || step.text.size() > kDisplayColumns) {
            in_.fail(*field("text"), name + ": text: the display shows 1 to 16 characters a "
                                            "line; this text has " +
                                         std::to_string(step.text.size()));
        }
        if (const YAML::Node *n = field("row")) {
            const long long row = in_.integer(*n, name + ": row");
            if (row != 0 && row != 2) {
                in_.fail(*n, name + ": row: the display's text lines are rows 0 and 2, not " +
                                 std::to_string(row));
            }
            step.row = static_cast<int>(row);
        }
    }

    void convert(Step &step, const StepShape &shape) const
    {
        const std::string name = shape.name;
        switch (shape.kind) {
        case StepKind::Delay:
            step.duration = in_.duration(*field("duration"), name + ": duration");
            break;
        case StepKind::Turn: {
            const long long steps = in_.integer(*field("steps"), name + ": steps");
            if (steps == 0 || steps < -10000 || steps > 10000) {
                in_.fail(*field("steps"), name + ": steps: 1 to 10000, or -1 to -10000 to turn down");
            }
            step.steps = static_cast<int>(steps < 0 ? -steps : steps);
            step.direction = steps < 0 ? sim::Turn::Down : sim::Turn::Up;
            if (const YAML::Node *n = field("direction")) {
                const std::string d = lower(in_.scalar(*n, name + ": direction"));
                if (d != "up" && d != "down") {
                    in_.fail(*n, name + ": direction: up or down, not \"" + d + "\"");
                }
                if (steps < 0) {
                    in_.fail(*n, name + ": a negative number of steps already says down");
                }
                step.direction = d == "up" ? sim::Turn::Up : sim::Turn::Down;
            }
            step.rate = kDefaultTurnRate;
            if (const YAML::Node *n = field("rate")) {
                step.rate = in_.number(*n, name + ": rate");
                if (!(step.rate > 0 && step.rate <= 10000)) {
                    in_.fail(*n, name + ": rate: steps a second, above 0 and at most 10000");
                }
            }
            break;
        }
        case StepKind::Press:
            step.duration = kDefaultPress;
            if (const YAML::Node *n = field("duration")) {
                step.duration = in_.duration(*n, name + ": duration");
                if (step.duration == 0) {
                    in_.fail(*n, name + ": duration: must be longer than 0");
                }
            }
            break;
        case StepKind::Dial: {
            const long long hz = in_.integer(*field("frequency"), name + ": frequency");
            if (hz < 10 || hz > 100000) {
                in_.fail(*field("frequency"), name + ": frequency: the instrument takes orders "
                                                     "from 10 to 100000 Hz, not " +
                                                  std::to_string(hz));
            }
            step.frequency = static_cast<int>(hz);
            step.timeout = timeout(name, kDefaultDialTime);
            break;
        }
        case StepKind::WriteSerial:
            step.text = in_.scalar(*field("text"), name + ": text");
            if (const YAML::Node *n = field("rate")) {
                step.rate = in_.number(*n, name + ": rate");
                if (!(step.rate > 0)) {
                    in_.fail(*n, name + ": rate: characters a second, above 0");
                }
            }
            break;
        case StepKind::WaitSerial:
        case StepKind::ExpectSerial:
            step.text = in_.scalar(*field("text"), name + ": text");
            if (step.text.empty()) {
                in_.fail(*field("text"), name + ": text: empty");
            }
            step.timeout = timeout(name, kDefaultWait);
            break;
        case StepKind::WaitDisplay:
            display_text(step, name);
            step.timeout = timeout(name, kDefaultWait);
            break;
        case StepKind::ExpectDisplay:
            display_text(step, name);
            break;
        case StepKind::ExpectPin: {
            const std::string pin = in_.scalar(*field("pin"), name + ": pin");
            bool found = false;
            for (int port = 0; port < 2 && !found; ++port) {
                for (int bit = 0; bit < 16 && !found; ++bit) {
                    if (sim::is_pin(port, bit) &&
                        lower(sim::pin_name(sim::make_pin(port, bit))) == lower(pin)) {
                        step.pin = sim::make_pin(port, bit);
                        found = true;
                    }
                }
            }
            if (!found) {
                in_.fail(*field("pin"), name + ": pin: no pin \"" + pin +
                                            "\"; the pins are RA0 to RA4 and RB0 to RB15 but "
                                            "RB6 and RB12");
            }
            const std::string level = lower(in_.scalar(*field("level"), name + ": level"));
            if (level == "0" || level == "low") {
                step.level = 0;
            } else if (level == "1" || level == "high") {
                step.level = 1;
            } else {
                in_.fail(*field("level"), name + ": level: 0, 1, low or high, not \"" + level + "\"");
            }
            break;
        }
        case StepKind::Screenshot: {
            step.text = in_.scalar(*field("file"), name + ": file");
            const fs::path folder = fs::path(step.text).parent_path();
            if (step.text.empty() || (!folder.empty() && !fs::is_directory(folder))) {
                in_.fail(*field("file"), name + ": file: the folder of \"" + step.text +
                                             "\" does not exist");
            }
            if (const YAML::Node *n = field("scale")) {
                const long long scale = in_.integer(*n, name + ": scale");
                if (scale < 1 || scale > 16) {
                    in_.fail(*n, name + ": scale: 1 to 16 picture pixels a display pixel");
                }
                step.scale = static_cast<int>(scale);
            }
            break;
        }
        default:
            break;
        }
    }

    // The generator's parameters change in order, so each change is checked against the
    // parameters it changes.
    void read_generator(Step &step, const YAML::Node &value, const YAML::Node &item)
    {
        if (!value || value.IsNull()) {
            in_.fail(item, "set-generator: expected a preset, a parameter file or a map of "
                           "parameters");
        }
        if (value.IsMap()) {
            step.generator_changes = in_.to_json(value);
            try {
                sim::apply_generator_json(generator_, step.generator_changes, step.where);
            } catch (const sim::GeneratorParamsError &e) {
                throw ScenarioError(std::string(e.what()));
            }
        } else {
            generator_ = generator_from(value, in_, folder_);
            step.generator = generator_;
        }
    }

    const Reader &in_;
    const std::string &folder_;
    sim::GeneratorParams generator_;
    std::map<std::string, YAML::Node> fields_;
};

} // namespace

const char *step_name(StepKind kind)
{
    for (const StepShape &s : step_shapes()) {
        if (s.kind == kind) {
            return s.name;
        }
    }
    return "?";
}

sim::GeneratorParams resolve_generator(const std::string &name_or_file, const std::string &folder)
{
    for (const char *preset : {"ideal", "nominal", "drifted", "dead"}) {
        if (name_or_file == preset) {
            return sim::generator_preset(preset);
        }
    }
    fs::path path(name_or_file);
    if (path.is_relative() && !folder.empty()) {
        path = fs::path(folder) / path;
    }
    if (!fs::exists(path)) {
        throw sim::GeneratorParamsError(
            name_or_file, "",
            "is neither a preset (ideal, nominal, drifted, dead) nor a file that exists");
    }
    return sim::load_generator_params(path.string());
}

Scenario parse_scenario(const std::string &text, const std::string &path,
                        const GeneratorOverride &override)
{
    const Reader in(path);
    const std::string folder = fs::path(path).parent_path().string();
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception &e) {
        throw ScenarioError(in.where(e.mark) + ": not valid YAML: " + e.msg);
    }
    if (!root.IsMap()) {
        throw ScenarioError(path + ": a scenario is a map with name, version and steps");
    }
    Scenario scenario;
    scenario.path = path;
    std::map<std::string, YAML::Node> top;
    for (const auto &kv : root) {
        const std::string key = in.scalar(kv.first, "key");
        static const std::vector<const char *> keys = {"name", "version", "generator", "seed",
                                                       "steps"};
        if (std::find_if(keys.begin(), keys.end(), [&](const char *k) { return key == k; }) ==
            keys.end()) {
            in.fail(kv.first, "unknown key \"" + key + "\"; a scenario has " + join(keys));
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
    if (in.scalar(top["version"], "version") != "1") {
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
        const long long file_seed = in.integer(top["seed"], "seed");
        if (file_seed < 0) {
            in.fail(top["seed"], "seed: a whole number of 0 or more");
        }
        if (!seed) {
            seed = static_cast<std::uint64_t>(file_seed);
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
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw ScenarioError(path + ": cannot be opened");
    }
    std::ostringstream text;
    text << file.rdbuf();
    return parse_scenario(text.str(), path, override);
}

} // namespace fgsim
