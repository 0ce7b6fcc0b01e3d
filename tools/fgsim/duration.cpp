#include "duration.h"

#include <cctype>
#include <cstdio>

namespace fgsim {

namespace {

struct Unit {
    const char *name;
    unsigned long long nanoseconds;
};
constexpr Unit kUnits[] = {{"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}};
constexpr unsigned long long kNanosecondsPerCycle = 1'000'000'000ull / sim::kSysclkHz;

} // namespace

std::optional<sim::Cycles> parse_duration(const std::string &text)
{
    std::size_t i = 0;
    unsigned __int128 mantissa = 0;
    unsigned __int128 scale = 1;  // 10 to the number of decimals
    int digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        mantissa = mantissa * 10 + (text[i] - '0');
        if (digits > 18) {
            return std::nullopt;
        }
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (int decimals = 0; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
             ++i, ++digits, ++decimals) {
            if (decimals == 9 || digits > 18) {
                return std::nullopt;
            }
            mantissa = mantissa * 10 + (text[i] - '0');
            scale *= 10;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    const std::string unit = text.substr(i);
    for (const Unit &u : kUnits) {
        if (unit == u.name) {
            // nanoseconds = mantissa * u / scale, then cycles of 25 ns, rounded to nearest.
            const unsigned __int128 divisor = scale * kNanosecondsPerCycle;
            return static_cast<sim::Cycles>((mantissa * u.nanoseconds + divisor / 2) / divisor);
        }
    }
    return std::nullopt;
}

std::string duration_text(sim::Cycles span)
{
    const unsigned long long ns = span * kNanosecondsPerCycle;
    char text[40];
    if (ns % 1'000 != 0) {
        std::snprintf(text, sizeof text, "%lluns", ns);
    } else if (ns % 1'000'000 != 0) {
        std::snprintf(text, sizeof text, "%lluus", ns / 1'000);
    } else if (ns < 1'000'000'000ull) {
        std::snprintf(text, sizeof text, "%llums", ns / 1'000'000);
    } else {
        // Seconds with as many decimals as the milliseconds need.
        const unsigned long long whole = ns / 1'000'000'000ull;
        unsigned long long ms = ns / 1'000'000 % 1'000;
        if (ms == 0) {
            std::snprintf(text, sizeof text, "%llus", whole);
        } else {
            int width = 3;
            while (ms % 10 == 0) {
                ms /= 10;
                --width;
            }
            std::snprintf(text, sizeof text, "%llu.%0*llus", whole, width, ms);
        }
    }
    return text;
}

} // namespace fgsim
