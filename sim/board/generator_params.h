// The analog generator's parameters: how far its curve per range departs from the two design
// points of the range, how its control-voltage filter settles, and what its output looks like.
// Named presets, and loading from JSON (a file, or an object handed over by a scenario).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

// The generator's design points per range, the same two points as the firmware's range table:
// a control value of vcmin (OC1 counts out of 8000) gives fmin, vcmax gives fmax.
struct RangeDesign {
    double vcmin, fmin, vcmax, fmax;
};
inline constexpr std::array<RangeDesign, 4> kRangeDesign{{
    {6952, 10, 1628, 100},
    {6890, 100, 1163, 1000},
    {6893, 1000, 1041, 10000},
    {6896, 10000, 752, 100000},
}};
inline constexpr double kPwmCounts = 8000;  // the control value is the duty times this

// How one range departs from the straight line through its design points. With x running from
// 0 at vcmin to 1 at vcmax, the frequency is
//     fmin + (fmax - fmin) * (x * (1 + gain_error) + curvature * 4 * x * (1 - x)) + offset_hz
// so offset_hz shifts the whole curve, gain_error tilts it about vcmin, and curvature bows it
// at mid-range by that fraction of the span (outside vcmin..vcmax the curve goes on straight).
struct RangeCurve {
    double gain_error = 0;
    double offset_hz = 0;
    double curvature = 0;
};

// A frequency change at a chosen time: from at_ms (virtual time since power-on) on, every
// frequency is multiplied by (1 + change).
struct Drift {
    bool enabled = false;
    double at_ms = 0;
    double change = 0;
};

struct GeneratorParams {
    std::array<RangeCurve, 4> ranges{};
    double time_constant_ms = 0;  // control-voltage filter; 0 follows the duty at once
    double jitter = 0;            // largest displacement of an edge, as a fraction of the period
    double duty = 0.5;            // high time of the output over its period
    bool dead = false;            // no output at all
    std::uint64_t seed = 1;       // of the jitter
    Drift drift{};
};

// A parameter set that cannot be used: names where it came from and the field at fault.
class GeneratorParamsError : public std::runtime_error {
public:
    GeneratorParamsError(const std::string &origin, const std::string &field,
                         const std::string &problem);
    const std::string &origin() const { return origin_; }
    const std::string &field() const { return field_; }
    const std::string &problem() const { return problem_; }

private:
    std::string origin_;
    std::string field_;
    std::string problem_;
};

// The named parameter sets: one table, which every list of presets (help, messages, the
// readers) is made from.
struct GeneratorPreset {
    const char *name;
    GeneratorParams params;
};
const std::vector<GeneratorPreset> &generator_presets();
// The preset of that name, or nullptr.
const GeneratorParams *find_generator_preset(const std::string &name);
// "ideal, nominal, drifted and dead", for messages and help.
std::string generator_preset_names();

// A preset by name; throws GeneratorParamsError for a name that is none.
GeneratorParams generator_preset(const std::string &name);

// The frequency of range `range` at control value `vc`, in Hz, before any drift. The
// oscillator does not go below a quarter of the range's fmin.
double curve_hz(const GeneratorParams &params, int range, double vc);

// Throws GeneratorParamsError, naming `origin` and the field, for a value that cannot be.
void check_generator_params(const GeneratorParams &params, const std::string &origin);

// Applies the keys of a JSON object to `params`: a "preset" key first replaces everything with
// that preset, every other key sets its own field and leaves the rest. Throws
// GeneratorParamsError naming `origin` and the field; `params` is unchanged then.
void apply_generator_json(GeneratorParams &params, const nlohmann::json &object,
                          const std::string &origin);

// Reads a parameter file: the nominal preset with the file's keys applied. Throws
// GeneratorParamsError naming the file for a file that cannot be read, is not JSON or holds a
// value that cannot be.
GeneratorParams load_generator_params(const std::string &path);
// The same from the file's text; `origin` names it in messages.
GeneratorParams parse_generator_params(const std::string &text, const std::string &origin);

} // namespace sim
