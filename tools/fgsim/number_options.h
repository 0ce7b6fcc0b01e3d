// fgsim's rule for numbers (numbers.h) on options that the command-line parser converts itself:
// a check that refuses what the rule refuses, with the rule's message, and hands the parser the
// value written so that its own conversion reads it the same (0440 as 440, not as octal).
#pragma once

#include <cstdint>

#include <CLI/CLI.hpp>

namespace fgsim {

CLI::Validator whole_option(std::int64_t min, std::int64_t max);
CLI::Validator number_option(double min, double max);

} // namespace fgsim
