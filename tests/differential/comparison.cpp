#include "comparison.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

namespace differential {

namespace {

struct Finding {
    sim::Cycles time;
    std::string text;
};

std::string seconds(sim::Cycles t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", sim::to_seconds(t));
    return text;
}

std::string microseconds(sim::Cycles t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f us", static_cast<double>(t) * 1e6 / sim::kSysclkHz);
    return text;
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

sim::Cycles apart(sim::Cycles x, sim::Cycles y) { return x > y ? x - y : y - x; }

// Compares two sequences item by item: the same items in the same order, each pair within the
// tolerance, and none left over before `cutoff`.
template <class T>
std::optional<Finding> compare_sequences(const std::string &kind, const Recording &ra,
                                         const std::vector<T> &a, const Recording &rb,
                                         const std::vector<T> &b, const Tolerance &tolerance,
                                         sim::Cycles cutoff,
                                         const std::function<bool(const T &, const T &)> &same,
                                         const std::function<std::string(const std::vector<T> &, std::size_t)> &describe)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const sim::Cycles ta = a[i].time, tb = b[i].time;
        const std::string which = kind + " " + std::to_string(i + 1) + ": ";
        if (!same(a[i], b[i])) {
            return Finding{std::min(ta, tb), which + "the " + ra.build + " shows " + describe(a, i) +
                                                 " at " + seconds(ta) + ", the " + rb.build +
                                                 " " + describe(b, i) + " at " + seconds(tb)};
        }
        const sim::Cycles allowed = tolerance.at(std::max(ta, tb));
        if (apart(ta, tb) > allowed) {
            return Finding{std::min(ta, tb), which + describe(a, i) + " at " + seconds(ta) + " in the " +
                                                 ra.build + " and at " + seconds(tb) + " in the " +
                                                 rb.build + ", " + microseconds(apart(ta, tb)) +
                                                 " apart where " + microseconds(allowed) + " may be"};
        }
    }
    const bool a_longer = a.size() > b.size();
    const std::vector<T> &longer = a_longer ? a : b;
    if (longer.size() > common && longer[common].time < cutoff) {
        const Recording &has = a_longer ? ra : rb, &lacks = a_longer ? rb : ra;
        return Finding{longer[common].time,
                       kind + " " + std::to_string(common + 1) + ": the " + has.build + " shows " +
                           describe(longer, common) + " at " + seconds(longer[common].time) +
                           ", the " + lacks.build + " nothing more (it has " +
                           std::to_string(common) + ")"};
    }
    return std::nullopt;
}

std::string console_byte(const std::vector<SentByte> &bytes, std::size_t i)
{
    std::size_t from = i;
    while (from > 0 && bytes[from - 1].value != '\n' && i - from < 60) {
        --from;
    }
    std::string before, byte(1, static_cast<char>(bytes[i].value));
    for (std::size_t k = from; k < i; ++k) {
        before += static_cast<char>(bytes[k].value);
    }
    return quoted(byte) + (before.empty() ? " at the start of a line" : " after " + quoted(before));
}

std::string display_state(const std::vector<DisplayState> &states, std::size_t i)
{
    const DisplayState &s = states[i];
    return quoted(s.row0) + " / " + quoted(s.row2) + (s.lit ? "" : " (dark)");
}

std::string pin_change(const std::vector<PinChange> &changes, std::size_t i)
{
    return std::string(sim::pin_name(changes[i].pin)) + (changes[i].level ? " high" : " low");
}

std::optional<Finding> compare_pins(const Recording &a, const Recording &b, const Tolerance &tolerance,
                                    sim::Cycles cutoff)
{
    std::optional<Finding> first;
    for (int p = 0; p < 32; ++p) {
        const auto pin = static_cast<sim::Pin>(p);
        std::vector<PinChange> in_a, in_b;
        std::copy_if(a.pins.begin(), a.pins.end(), std::back_inserter(in_a),
                     [&](const PinChange &c) { return c.pin == pin; });
        std::copy_if(b.pins.begin(), b.pins.end(), std::back_inserter(in_b),
                     [&](const PinChange &c) { return c.pin == pin; });
        if (in_a.empty() && in_b.empty()) {
            continue;
        }
        auto f = compare_sequences<PinChange>(
            std::string("change of ") + sim::pin_name(pin), a, in_a, b, in_b, tolerance, cutoff,
            [](const PinChange &x, const PinChange &y) { return x.level == y.level; }, pin_change);
        if (f && (!first || f->time < first->time)) {
            first = f;
        }
    }
    return first;
}

std::optional<Finding> compare_panel(const Recording &a, const Recording &b, sim::Cycles end)
{
    if (a.lit != b.lit) {
        return Finding{end, std::string("the panel at the end is ") + (a.lit ? "lit" : "dark") +
                                " in the " + a.build + " and " + (b.lit ? "lit" : "dark") +
                                " in the " + b.build};
    }
    for (std::size_t i = 0; i < a.frame.size(); ++i) {
        if (a.frame[i] != b.frame[i]) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "the panel at the end differs first at page %zu column %zu: 0x%02X in the "
                          "%s, 0x%02X in the %s",
                          i / sim::Ssd1306::kColumns, i % sim::Ssd1306::kColumns, a.frame[i],
                          a.build.c_str(), b.frame[i], b.build.c_str());
            return Finding{end, text};
        }
    }
    return std::nullopt;
}

} // namespace

std::string Tolerance::text() const
{
    char out[96];
    std::snprintf(out, sizeof out, "%s + %g %% of the time since power-on",
                  microseconds(absolute).c_str(), relative * 100);
    return out;
}

std::string compare(const Recording &a, const Recording &b, const Tolerance &tolerance)
{
    const sim::Cycles end = std::min(a.end, b.end);
    const sim::Cycles cutoff = end > tolerance.at(end) ? end - tolerance.at(end) : 0;
    std::vector<Finding> found;
    const auto add = [&](std::optional<Finding> f) {
        if (f) {
            found.push_back(std::move(*f));
        }
    };
    add(compare_sequences<SentByte>(
        "console byte", a, a.console, b, b.console, tolerance, cutoff,
        [](const SentByte &x, const SentByte &y) { return x.value == y.value; }, console_byte));
    add(compare_sequences<DisplayState>(
        "display view", a, a.display, b, b.display, tolerance, cutoff,
        [](const DisplayState &x, const DisplayState &y) { return x.same_view(y); }, display_state));
    add(compare_pins(a, b, tolerance, cutoff));
    add(compare_panel(a, b, end));
    if (a.exit_code != b.exit_code || a.message != b.message) {
        found.push_back({end, "the run ended with exit code " + std::to_string(a.exit_code) + " " +
                                  quoted(a.message) + " in the " + a.build + " and " +
                                  std::to_string(b.exit_code) + " " + quoted(b.message) +
                                  " in the " + b.build});
    }
    if (found.empty()) {
        return "";
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Finding &x, const Finding &y) { return x.time < y.time; });
    std::string report = "first difference, at " + seconds(found[0].time) + ": " + found[0].text;
    for (std::size_t i = 1; i < found.size(); ++i) {
        report += "\nalso, at " + seconds(found[i].time) + ": " + found[i].text;
    }
    return report + "\n(times may differ by " + tolerance.text() + ")";
}

} // namespace differential
