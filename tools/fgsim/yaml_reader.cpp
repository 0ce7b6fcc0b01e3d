#include "yaml_reader.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <limits>

#include <yaml-cpp/depthguard.h>

#include "duration.h"
#include "message_text.h"
#include "numbers.h"

namespace fgsim {

namespace {

using nlohmann::json;

// Parameters nest three levels deep; a map given as JSON is no larger than a few dozen values.
// Past these bounds it is a cycle of aliases or aliases that expand without end.
constexpr int kDeepestValue = 16;
constexpr std::size_t kMostValues = 10'000;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string cut(const std::string &text, std::size_t limit)
{
    return text.size() > limit ? text.substr(0, limit) + "... (cut)" : text;
}

} // namespace

std::string join(const std::vector<const char *> &words, const char *last)
{
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        out += i == 0 ? "" : i + 1 == words.size() ? last : ", ";
        out += words[i];
    }
    return out;
}

YAML::Node YamlReader::load(const std::string &text) const
{
    try {
        return YAML::Load(text);
    } catch (const YAML::DeepRecursion &e) {
        throw ScenarioError(where(e.mark) + ": nested too deeply to be read");
    } catch (const YAML::Exception &e) {
        throw ScenarioError(where(e.mark) + ": not valid YAML: " + cut(e.msg, 200));
    }
}

std::string YamlReader::where(const YAML::Mark &mark) const
{
    if (mark.is_null()) {
        return path_;
    }
    return path_ + ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1);
}

void YamlReader::fail(const YAML::Node &node, const std::string &problem) const
{
    throw ScenarioError(where(node) + ": " + problem);
}

std::string YamlReader::scalar(const YAML::Node &node, const std::string &what) const
{
    if (!node.IsScalar()) {
        fail(node, what + ": expected a single value");
    }
    return node.Scalar();
}

std::int64_t YamlReader::whole(const YAML::Node &node, const std::string &what, std::int64_t min,
                               std::int64_t max) const
{
    const Parsed<std::int64_t> v = read_whole(scalar(node, what), min, max);
    if (!v) {
        fail(node, what + ": " + v.problem);
    }
    return *v.value;
}

std::uint64_t YamlReader::count(const YAML::Node &node, const std::string &what) const
{
    const Parsed<std::uint64_t> v = read_count(scalar(node, what));
    if (!v) {
        fail(node, what + ": " + v.problem);
    }
    return *v.value;
}

double YamlReader::number(const YAML::Node &node, const std::string &what, double min,
                          double max) const
{
    const Parsed<double> v = read_number(scalar(node, what), min, max);
    if (!v) {
        fail(node, what + ": " + v.problem);
    }
    return *v.value;
}

sim::Cycles YamlReader::duration(const YAML::Node &node, const std::string &what) const
{
    const std::string s = scalar(node, what);
    bool too_long = false;
    const auto d = parse_duration(s, &too_long);
    if (too_long) {
        fail(node, what + ": " + s + " is longer than the longest run (" +
                       duration_text(kLongestRun) + ")");
    }
    if (!d) {
        fail(node, what + ": expected a duration such as 100ms, 2s or 1.5s, got " +
                       quoted(s, kEchoLimit));
    }
    return *d;
}

std::string YamlReader::word(const YAML::Node &node, const std::string &what,
                             const std::vector<const char *> &words) const
{
    const std::string w = lower(scalar(node, what));
    if (std::find(words.begin(), words.end(), w) == words.end()) {
        fail(node, what + ": " + join(words, " or ") + ", not " + quoted(w, kEchoLimit));
    }
    return w;
}

json YamlReader::to_json(const YAML::Node &node) const
{
    std::size_t budget = kMostValues;
    return to_json(node, 0, budget);
}

json YamlReader::to_json(const YAML::Node &node, int depth, std::size_t &budget) const
{
    if (depth > kDeepestValue || budget == 0) {
        fail(node, "nested deeper than " + std::to_string(kDeepestValue) + " levels or larger than " +
                       std::to_string(kMostValues) + " values (aliases that refer to themselves or "
                       "expand without end?)");
    }
    --budget;
    if (node.IsNull()) {
        return nullptr;
    }
    if (node.IsSequence()) {
        json a = json::array();
        for (const auto &item : node) {
            a.push_back(to_json(item, depth + 1, budget));
        }
        return a;
    }
    if (node.IsMap()) {
        json o = json::object();
        for (const auto &kv : node) {
            const std::string key = scalar(kv.first, "a key");
            if (o.contains(key)) {
                fail(kv.first, quoted(key, kEchoLimit) + " given twice");
            }
            o[key] = to_json(kv.second, depth + 1, budget);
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
    if (looks_whole(s)) {
        if (const auto v = read_whole(s, INT64_MIN, INT64_MAX)) {
            return *v.value;
        }
        if (const auto v = read_count(s)) {
            return *v.value;
        }
    }
    if (looks_number(s)) {
        const Parsed<double> v = read_number(s, -DBL_MAX, DBL_MAX);
        if (!v) {
            fail(node, v.problem);
        }
        return *v.value;
    }
    return s;
}

} // namespace fgsim
