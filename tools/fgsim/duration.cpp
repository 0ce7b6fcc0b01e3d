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

std::optional<sim::Cycles> parse_duration(const std::string &text, bool *too_long)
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
            const unsigned __int128 cycles = (mantissa * u.nanoseconds + divisor / 2) / divisor;
            if (cycles > kLongestRun) {
                if (too_long != nullptr) {
                    *too_long = true;
                }
                return std::nullopt;
            }
            return static_cast<sim::Cycles>(cycles);
        }
    }
    return std::nullopt;
}

std::string duration_text(sim::Cycles span)
{
    // Nanoseconds of the longest span pass 2^64; the larger units of it do not.
    const unsigned __int128 ns = static_cast<unsigned __int128>(span) * kNanosecondsPerCycle;
    char text[48];
    if (ns % 1'000 != 0) {
        const auto us = static_cast<unsigned long long>(ns / 1'000);
        if (us == 0) {
            std::snprintf(text, sizeof text, "%lluns", static_cast<unsigned long long>(ns));
        } else {
            std::snprintf(text, sizeof text, "%llu%03lluns", us,
                          static_cast<unsigned long long>(ns % 1'000));
        }
    } else if (ns % 1'000'000 != 0) {
        std::snprintf(text, sizeof text, "%lluus", static_cast<unsigned long long>(ns / 1'000));
    } else if (ns < 1'000'000'000ull) {
        std::snprintf(text, sizeof text, "%llums", static_cast<unsigned long long>(ns / 1'000'000));
    } else {
        // Seconds with as many decimals as the milliseconds need.
        const auto whole = static_cast<unsigned long long>(ns / 1'000'000'000ull);
        auto ms = static_cast<unsigned long long>(ns / 1'000'000 % 1'000);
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
