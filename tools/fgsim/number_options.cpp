#include "number_options.h"

#include <cstdio>

#include "numbers.h"

namespace fgsim {

CLI::Validator whole_option(std::int64_t min, std::int64_t max)
{
    return CLI::Validator(
        [min, max](std::string &text) {
            const Parsed<std::int64_t> v = read_whole(text, min, max);
            if (!v) {
                return v.problem;
            }
            text = std::to_string(*v.value);
            return std::string();
        },
        "");
}

CLI::Validator number_option(double min, double max)
{
    return CLI::Validator(
        [min, max](std::string &text) {
            const Parsed<double> v = read_number(text, min, max);
            if (!v) {
                return v.problem;
            }
            char exact[32];
            std::snprintf(exact, sizeof exact, "%.17g", *v.value);
            text = exact;
            return std::string();
        },
        "");
}

} // namespace fgsim
