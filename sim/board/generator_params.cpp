#include "generator_params.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace sim {

namespace {

using nlohmann::json;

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

// Reads and checks one field; every check says what was wrong with which field.
class Reader {
public:
    Reader(const std::string &origin) : origin_(origin) {}

    [[noreturn]] void fail(const std::string &field, const std::string &problem) const
    {
        throw GeneratorParamsError(origin_, field, problem);
    }

    double number(const json &v, const std::string &field) const
    {
        if (!v.is_number()) {
            fail(field, "expected a number, got " + v.dump());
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
            fail(field, "expected true or false, got " + v.dump());
        }
        return v.get<bool>();
    }

    std::uint64_t count(const json &v, const std::string &field) const
    {
        if (!v.is_number_unsigned()) {
            fail(field, "expected a whole number of 0 or more, got " + v.dump());
        }
        return v.get<std::uint64_t>();
    }

    void object(const json &v, const std::string &field) const
    {
        if (!v.is_object()) {
            fail(field, "expected an object, got " + v.dump());
        }
    }

private:
    const std::string &origin_;
};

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
        if (key.size() != 1 || key[0] < '0' || key[0] > '3') {
            in.fail("ranges." + key, "unknown range; the ranges are 0, 1, 2 and 3");
        }
        apply_range(p.ranges[key[0] - '0'], value, "ranges[" + key + "]", in);
    }
}

void apply_drift(GeneratorParams &p, const json &v, const Reader &in)
{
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
        if (d.fmin + c.offset_hz <= 0) {
            in.fail(field + ".offset_hz",
                    number_text(c.offset_hz) + " gives a negative frequency at vcmin (" +
                        number_text(d.fmin + c.offset_hz) + " Hz)");
        }
        if (c.gain_error <= -1) {
            in.fail(field + ".gain_error",
                    number_text(c.gain_error) + " would turn the frequency's direction round");
        }
        if (4 * std::abs(c.curvature) >= 1 + c.gain_error) {
            in.fail(field + ".curvature",
                    number_text(c.curvature) + " makes the curve turn back; it must stay within "
                    "(1 + gain_error) / 4");
        }
    }
    if (p.drift.enabled && p.drift.change <= -1) {
        in.fail("drift.change", number_text(p.drift.change) + " gives a negative frequency");
    }
}

} // namespace

GeneratorParamsError::GeneratorParamsError(const std::string &origin, const std::string &field,
                                           const std::string &problem)
    : std::runtime_error(describe(origin, field, problem)), origin_(origin), field_(field)
{
}

GeneratorParams generator_preset(const std::string &name)
{
    if (name == "ideal") {
        return ideal();
    }
    if (name == "nominal") {
        return nominal();
    }
    if (name == "drifted") {
        return drifted();
    }
    if (name == "dead") {
        GeneratorParams p = nominal();
        p.dead = true;
        return p;
    }
    throw GeneratorParamsError("generator presets", "preset",
                               "unknown preset \"" + name +
                                   "\"; the presets are ideal, nominal, drifted and dead");
}

double curve_hz(const GeneratorParams &params, int range, double vc)
{
    const RangeDesign &d = kRangeDesign[range];
    const RangeCurve &c = params.ranges[range];
    const double x = (d.vcmin - vc) / (d.vcmin - d.vcmax);
    const double bow = x > 0 && x < 1 ? c.curvature * 4 * x * (1 - x) : 0;
    const double f = d.fmin + (d.fmax - d.fmin) * (x * (1 + c.gain_error) + bow) + c.offset_hz;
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
    GeneratorParams p = params;
    if (object.contains("preset")) {
        const json &name = object["preset"];
        if (!name.is_string()) {
            in.fail("preset", "expected a preset name, got " + name.dump());
        }
        try {
            p = generator_preset(name.get<std::string>());
        } catch (const GeneratorParamsError &) {
            in.fail("preset", "unknown preset " + name.dump() +
                                  "; the presets are ideal, nominal, drifted and dead");
        }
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
    check(p, in);
    params = p;
}

GeneratorParams load_generator_params(const std::string &path)
{
    std::ifstream file(path);
    if (!file) {
        throw GeneratorParamsError(path, "", "cannot be opened");
    }
    json object;
    try {
        object = json::parse(file);
    } catch (const json::parse_error &e) {
        throw GeneratorParamsError(path, "", std::string("is not valid JSON: ") + e.what());
    }
    GeneratorParams p = generator_preset("nominal");
    apply_generator_json(p, object, path);
    return p;
}

} // namespace sim
