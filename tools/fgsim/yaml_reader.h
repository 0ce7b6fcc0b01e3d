// Reading a scenario's YAML: its values checked and converted, each failure a ScenarioError that
// names the file, the line and column, and what is wrong. Values that a message echoes are cut;
// what a file can make the reader do is bounded (nesting, aliases that expand without end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "virtual_time.h"

namespace fgsim {

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class YamlReader {
public:
    explicit YamlReader(const std::string &path) : path_(path) {}

    // Parses a whole file's text.
    YAML::Node load(const std::string &text) const;

    const std::string &path() const { return path_; }
    std::string where(const YAML::Node &node) const { return where(node.Mark()); }
    std::string where(const YAML::Mark &mark) const;
    [[noreturn]] void fail(const YAML::Node &node, const std::string &problem) const;

    // `what` names the value in messages ("dial: frequency").
    std::string scalar(const YAML::Node &node, const std::string &what) const;
    std::int64_t whole(const YAML::Node &node, const std::string &what, std::int64_t min,
                       std::int64_t max) const;
    std::uint64_t count(const YAML::Node &node, const std::string &what) const;
    double number(const YAML::Node &node, const std::string &what, double min, double max) const;
    sim::Cycles duration(const YAML::Node &node, const std::string &what) const;
    // One of `words` (any case), returned in lower case.
    std::string word(const YAML::Node &node, const std::string &what,
                     const std::vector<const char *> &words) const;

    // A map or list as JSON. YAML's plain scalars carry no type; JSON's values do: true/false,
    // null, numbers by fgsim's rule for numbers, and strings for the rest and anything quoted.
    nlohmann::json to_json(const YAML::Node &node) const;

private:
    nlohmann::json to_json(const YAML::Node &node, int depth, std::size_t &budget) const;

    std::string path_;
};

// "a, b and c" (or with `last` before the last word: "a, b or c")
std::string join(const std::vector<const char *> &words, const char *last = " and ");

} // namespace fgsim
