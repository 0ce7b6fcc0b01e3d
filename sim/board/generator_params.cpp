/*
 * Turns named presets and JSON objects into checked generator parameters, and computes the
 * frequency they give at a control value. JSON text starts from the nominal preset;
 * apply_generator_json swaps in another preset if one is named, lays the single fields over it
 * through a Reader, which refuses wrong types, and then runs check() on the result. A refusal
 * throws GeneratorParamsError with its origin, field and problem, and leaves the caller's
 * parameters as they were. The limits in check() are also what keeps the curve in curve_hz from
 * turning back inside its range.
 */
#include "generator_params.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

#include "text_file.h"

namespace sim {

namespace {

using nlohmann::json;

// An empty field stands for a problem with the source as a whole, such as text that is not JSON,
// and leaves no gap in the message.
std::string describe(const std::string &origin, const std::string &field,
                     const std::string &problem)
{
    return field.empty() ? origin + ": " + problem : origin + ": " + field + ": " + problem;
}

std::string number_text(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// A value as a message shows it: a scalar as JSON, cut when long (a string may be as long as the
// file), never failing on bytes that are not UTF-8; a list or an object by its kind only, since
// it may be nested as deep as the file allows.
std::string describe(const json &v)
{
    constexpr std::size_t kLongest = 60;
    if (v.is_array()) {
        return "a list of " + std::to_string(v.size()) + (v.size() == 1 ? " item" : " items");
    }
    if (v.is_object()) {
        return "an object";
    }
    // The dump escapes everything outside ASCII, so the cut below counts plain characters and
    // cannot split a UTF-8 sequence.
    std::string text = v.dump(-1, ' ', true, json::error_handler_t::replace);
    if (text.size() > kLongest) {
        text = text.substr(0, kLongest) + "... (cut)";
    }
    return text;
}

// What a JSON library says about a file, cut: its messages quote what they last read.
std::string cut(const std::string &text)
{
    constexpr std::size_t kLongest = 200;
    return text.size() > kLongest ? text.substr(0, kLongest) + "... (cut)" : text;
}

GeneratorParams ideal()
{
    return GeneratorParams{};
}

GeneratorParams nominal()
{
    GeneratorParams p;
    // A few percent off at both ends of every range, and a slight bow.
    p.ranges = {{
        {+0.020, +0.2, +0.010},
        {-0.030, -2.0, +0.015},
        {+0.025, +15.0, -0.010},
        {-0.020, -250.0, +0.020},
    }};
    p.time_constant_ms = 3;
    p.jitter = 0.0005;
    return p;
}

GeneratorParams drifted()
{
    GeneratorParams p;
    // 10 to 15 percent off at the ends of the ranges, a marked bow.
    p.ranges = {{
        {-0.150, +1.2, +0.050},
        {+0.140, -13.0, -0.040},
        {+0.130, +110.0, +0.060},
        {-0.110, -1400.0, -0.050},
    }};
    p.time_constant_ms = 8;
    p.jitter = 0.003;
    p.seed = 7;
    return p;
}

GeneratorParams dead()
{
    // Only the flag differs from nominal, so the set still passes check(); Generator::update()
    // looks at the flag and never asks for a frequency.
    GeneratorParams p = nominal();
    p.dead = true;
    return p;
}

// Reads and checks one field; every check says what was wrong with which field.
class Reader {
public:
    Reader(const std::string &origin) : origin_(origin) {}

    // The field's name comes from the file: an unknown key is shown escaped and cut.
    [[noreturn]] void fail(const std::string &field, const std::string &problem) const
    {
        // Dumping the name as a JSON string does the escaping; the quotes that this puts round it
        // are then taken off.
        std::string name = json(field).dump(-1, ' ', true, json::error_handler_t::replace);
        name = name.substr(1, name.size() - 2);
        if (name.size() > 80) {
            name = name.substr(0, 80) + "... (cut)";
        }
        throw GeneratorParamsError(origin_, name, problem);
    }

    double number(const json &v, const std::string &field) const
    {
        if (!v.is_number()) {
            fail(field, "expected a number, got " + describe(v));
        }
        const double d = v.get<double>();
        if (!std::isfinite(d)) {
            fail(field, "expected a finite number");
        }
        return d;
    }

    bool boolean(const json &v, const std::string &field) const
    {
        if (!v.is_boolean()) {
            fail(field, "expected true or false, got " + describe(v));
        }
        return v.get<bool>();
    }

    std::uint64_t count(const json &v, const std::string &field) const
    {
        // The test is on how the library stored the number, not on its value: the parser keeps 7
        // as unsigned, while -1, 7.0 and anything past 64 bits get another type and are refused.
        if (!v.is_number_unsigned()) {
            fail(field, "expected a whole number from 0 to 18446744073709551615, got " + describe(v));
        }
        return v.get<std::uint64_t>();
    }

    void object(const json &v, const std::string &field) const
    {
        if (!v.is_object()) {
            fail(field, "expected an object, got " + describe(v));
        }
    }

private:
    // A reference, not a copy: the origin string must outlive the Reader, which is why one is made
    // only for the length of a call.
    const std::string &origin_;
};

// Overwrites just the keys that are present, so an object with only gain_error keeps the offset
// and curvature from the preset or from earlier settings.
void apply_range(RangeCurve &curve, const json &object, const std::string &field,
                 const Reader &in)
{
    in.object(object, field);
    for (const auto &[key, value] : object.items()) {
        const std::string name = field + "." + key;
        if (key == "gain_error") {
            curve.gain_error = in.number(value, name);
        } else if (key == "offset_hz") {
            curve.offset_hz = in.number(value, name);
        } else if (key == "curvature") {
            curve.curvature = in.number(value, name);
        } else {
            in.fail(name, "unknown key");
        }
    }
}

void apply_ranges(GeneratorParams &p, const json &v, const Reader &in)
{
    if (v.is_array()) {
        // The size is checked before any element is used, since r indexes p.ranges directly. A
        // shorter list is fine: two items change ranges 0 and 1 and leave 2 and 3 alone.
        if (v.size() > p.ranges.size()) {
            in.fail("ranges", "there are 4 ranges, the list has " + std::to_string(v.size()));
        }
        for (std::size_t r = 0; r < v.size(); ++r) {
            apply_range(p.ranges[r], v[r], "ranges[" + std::to_string(r) + "]", in);
        }
        return;
    }
    in.object(v, "ranges");
    for (const auto &[key, value] : v.items()) {
        // Exactly one character from 0 to 3 may pass, because key[0] - '0' becomes the array index
        // below; "4", "00" and an empty key all stop here.
        if (key.size() != 1 || key[0] < '0' || key[0] > '3') {
            in.fail("ranges." + key, "unknown range; the ranges are 0, 1, 2 and 3");
        }
        apply_range(p.ranges[key[0] - '0'], value, "ranges[" + key + "]", in);
    }
}

void apply_drift(GeneratorParams &p, const json &v, const Reader &in)
{
    // Null switches the drift off but keeps its moment and change. An object switches it on, even
    // an empty one, and the keys it leaves out keep their present values.
    if (v.is_null()) {
        p.drift.enabled = false;
        return;
    }
    in.object(v, "drift");
    p.drift.enabled = true;
    for (const auto &[key, value] : v.items()) {
        const std::string name = "drift." + key;
        if (key == "at_ms") {
            p.drift.at_ms = in.number(value, name);
        } else if (key == "change") {
            p.drift.change = in.number(value, name);
        } else {
            in.fail(name, "unknown key");
        }
    }
}

// The values that cannot be, checked once everything has been applied.
void check(const GeneratorParams &p, const Reader &in)
{
    // Written as a negated comparison so that NaN fails too: parameters set from code reach this
    // check without passing through Reader::number().
    if (!(p.time_constant_ms >= 0)) {
        in.fail("time_constant_ms", number_text(p.time_constant_ms) + " is below 0");
    }
    if (!(p.jitter >= 0)) {
        in.fail("jitter", number_text(p.jitter) + " is below 0");
    }
    if (!(p.drift.at_ms >= 0)) {
        in.fail("drift.at_ms", number_text(p.drift.at_ms) + " is below 0");
    }
    if (!(p.duty > 0 && p.duty < 1)) {
        in.fail("duty", number_text(p.duty) + " is outside 0..1 (a steady level has no period; "
                        "use \"dead\" for no output)");
    }
    if (p.jitter > 0.25) {
        in.fail("jitter", number_text(p.jitter) + " is above 0.25 of a period");
    }
    for (std::size_t r = 0; r < p.ranges.size(); ++r) {
        const RangeCurve &c = p.ranges[r];
        const RangeDesign &d = kRangeDesign[r];
        const std::string field = "ranges[" + std::to_string(r) + "]";
        // At vcmin the curve gives fmin + offset_hz, with no share from gain or bow, so this sum
        // alone decides whether the low end stays above zero.
        if (d.fmin + c.offset_hz <= 0) {
            in.fail(field + ".offset_hz",
                    number_text(c.offset_hz) + " gives a negative frequency at vcmin (" +
                        number_text(d.fmin + c.offset_hz) + " Hz)");
        }
        if (c.gain_error <= -1) {
            in.fail(field + ".gain_error",
                    number_text(c.gain_error) + " would turn the frequency's direction round");
        }
        // With x running from 0 to 1, the slope of the curve is (1 + gain_error) + 4 * curvature *
        // (1 - 2x), which is extreme at the two ends. Both ends stay positive only while 4 *
        // |curvature| is below 1 + gain_error: a gain_error of -0.2 leaves 0.8, so a curvature of
        // 0.19 (0.76) passes and 0.2 is refused.
        if (4 * std::abs(c.curvature) >= 1 + c.gain_error) {
            in.fail(field + ".curvature",
                    number_text(c.curvature) + " makes the curve turn back; it must stay within "
                    "(1 + gain_error) / 4");
        }
    }
    // The generator multiplies its frequency by 1 + change, so -1 would already bring it to zero.
    // The value does not matter while the drift is off.
    if (p.drift.enabled && p.drift.change <= -1) {
        in.fail("drift.change", number_text(p.drift.change) + " gives a negative frequency");
    }
}

} // namespace

GeneratorParamsError::GeneratorParamsError(const std::string &origin, const std::string &field,
                                           const std::string &problem)
    : std::runtime_error(describe(origin, field, problem)), origin_(origin), field_(field),
      problem_(problem)
{
}

const std::vector<GeneratorPreset> &generator_presets()
{
    // Built once, on the first call, and never changed afterwards, so the pointers that
    // find_generator_preset() hands out stay valid. The order here is also the order of the names
    // in messages.
    static const std::vector<GeneratorPreset> presets = {
        {"ideal", ideal()},
        {"nominal", nominal()},
        {"drifted", drifted()},
        {"dead", dead()},
    };
    return presets;
}

const GeneratorParams *find_generator_preset(const std::string &name)
{
    for (const GeneratorPreset &p : generator_presets()) {
        if (name == p.name) {
            return &p.params;
        }
    }
    return nullptr;
}

std::string generator_preset_names()
{
    const auto &presets = generator_presets();
    std::string names;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // The separator goes before each name but the first, with "and" before the last: "ideal,
        // nominal, drifted and dead".
        names += i == 0 ? "" : i + 1 == presets.size() ? " and " : ", ";
        names += presets[i].name;
    }
    return names;
}

GeneratorParams generator_preset(const std::string &name)
{
    if (const GeneratorParams *p = find_generator_preset(name)) {
        return *p;
    }
    throw GeneratorParamsError("generator presets", "preset",
                               "unknown preset \"" + name + "\"; the presets are " +
                                   generator_preset_names());
}

// The range indexes both tables unchecked, so it must be 0 to 3; Generator::update() calls this
// only when a single range line is low.
double curve_hz(const GeneratorParams &params, int range, double vc)
{
    const RangeDesign &d = kRangeDesign[range];
    const RangeCurve &c = params.ranges[range];
    // The position within the range: 0 at vcmin and 1 at vcmax, and beyond those when vc lies
    // outside them.
    const double x = (d.vcmin - vc) / (d.vcmin - d.vcmax);
    // The factor 4 makes the bow peak at exactly the curvature, at x = 0.5, and it is zero at both
    // ends. With gain_error 0.02 and curvature 0.01, the middle of the range gives 0.5 * 1.02 +
    // 0.01 = 0.52 of the span. Outside the range the curve goes on as a straight line.
    const double bow = x > 0 && x < 1 ? c.curvature * 4 * x * (1 - x) : 0;
    const double f = d.fmin + (d.fmax - d.fmin) * (x * (1 + c.gain_error) + bow) + c.offset_hz;
    // A control value far outside the range, such as the 0 of a discharged filter, could carry the
    // straight line down to zero or below; the frequency stops at a quarter of fmin instead.
    return std::max(f, d.fmin / 4);
}

void check_generator_params(const GeneratorParams &params, const std::string &origin)
{
    check(params, Reader(origin));
}

void apply_generator_json(GeneratorParams &params, const nlohmann::json &object,
                          const std::string &origin)
{
    const Reader in(origin);
    in.object(object, "(top level)");
    // All changes go into a copy, which replaces params only after the final check. A throw
    // anywhere before that leaves the caller's set whole.
    GeneratorParams p = params;
    // The preset is taken before the other keys because it replaces the whole set, seed and drift
    // included. The library walks an object's keys in sorted order, so inside the loop below
    // "preset" would wipe out "drift" and "jitter", which come before it.
    if (object.contains("preset")) {
        const json &name = object["preset"];
        if (!name.is_string()) {
            in.fail("preset", "expected a preset name, got " + describe(name));
        }
        const GeneratorParams *preset = find_generator_preset(name.get<std::string>());
        if (preset == nullptr) {
            in.fail("preset", "unknown preset " + describe(name) + "; the presets are " +
                                  generator_preset_names());
        }
        p = *preset;
    }
    for (const auto &[key, value] : object.items()) {
        if (key == "preset") {
            continue;
        } else if (key == "ranges") {
            apply_ranges(p, value, in);
        } else if (key == "time_constant_ms") {
            p.time_constant_ms = in.number(value, key);
        } else if (key == "jitter") {
            p.jitter = in.number(value, key);
        } else if (key == "duty") {
            p.duty = in.number(value, key);
        } else if (key == "dead") {
            p.dead = in.boolean(value, key);
        } else if (key == "seed") {
            p.seed = in.count(value, key);
        } else if (key == "drift") {
            apply_drift(p, value, in);
        } else {
            in.fail(key, "unknown key");
        }
    }
    // Checked only now because some limits tie fields together: a curvature may be allowed only
    // with the gain_error that comes in the same object.
    check(p, in);
    params = p;
}

GeneratorParams load_generator_params(const std::string &path)
{
    std::string problem;
    const std::optional<std::string> text = read_text_file(path, problem);
    if (!text) {
        throw GeneratorParamsError(path, "", problem);
    }
    return parse_generator_params(*text, path);
}

GeneratorParams parse_generator_params(const std::string &text, const std::string &origin)
{
    json object;
    try {
        object = json::parse(text);
    } catch (const json::exception &e) {
        // A syntax error, or a number too large for a double.
        throw GeneratorParamsError(origin, "", "is not valid JSON: " + cut(e.what()));
    }
    // Fields that the text leaves out take their nominal values, so "{}" gives the nominal preset
    // itself.
    GeneratorParams p = generator_preset("nominal");
    apply_generator_json(p, object, origin);
    return p;
}

} // namespace sim
