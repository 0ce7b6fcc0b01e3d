#include "comparison.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>

#include "parting.h"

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

template <class T>
using Same = std::function<bool(const T &, const T &)>;
template <class T>
using Describe = std::function<std::string(const std::vector<T> &, std::size_t)>;

struct Difference {
    Finding finding;
    std::size_t index;  // of the first item that differs (or is missing)
};

// The first item where two sequences part before `horizon`: another item, or one the other
// sequence lacks.
template <class T>
std::optional<Difference> first_difference(const std::string &kind, const Recording &ra,
                                           const std::vector<T> &a, const Recording &rb,
                                           const std::vector<T> &b, sim::Cycles horizon,
                                           const Same<T> &same, const Describe<T> &describe)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const sim::Cycles first = std::min(a[i].time, b[i].time);
        if (first >= horizon) {
            return std::nullopt;
        }
        if (!same(a[i], b[i])) {
            return Difference{{first, kind + " " + std::to_string(i + 1) + ": the " + ra.build + " shows " +
                                          describe(a, i) + " at " + seconds(a[i].time) + ", the " +
                                          rb.build + " " + describe(b, i) + " at " + seconds(b[i].time)},
                              i};
        }
    }
    const bool a_longer = a.size() > b.size();
    const std::vector<T> &longer = a_longer ? a : b;
    if (longer.size() > common && longer[common].time < horizon) {
        const Recording &has = a_longer ? ra : rb, &lacks = a_longer ? rb : ra;
        return Difference{{longer[common].time,
                           kind + " " + std::to_string(common + 1) + ": the " + has.build + " shows " +
                               describe(longer, common) + " at " + seconds(longer[common].time) +
                               ", the " + lacks.build + " nothing more (it has " +
                               std::to_string(common) + ")"},
                          common};
    }
    return std::nullopt;
}

// The first pair of items before `horizon` whose times lie further apart than the tolerance.
template <class T>
std::optional<Finding> first_late(const std::string &kind, const Recording &ra, const std::vector<T> &a,
                                  const Recording &rb, const std::vector<T> &b, const Tolerance &tolerance,
                                  sim::Cycles horizon, const Describe<T> &describe)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const sim::Cycles ta = a[i].time, tb = b[i].time;
        if (std::min(ta, tb) >= horizon) {
            break;
        }
        const sim::Cycles allowed = tolerance.at(std::max(ta, tb));
        if (apart(ta, tb) > allowed) {
            return Finding{std::min(ta, tb), kind + " " + std::to_string(i + 1) + ": " + describe(a, i) +
                                                 " at " + seconds(ta) + " in the " + ra.build + " and at " +
                                                 seconds(tb) + " in the " + rb.build + ", " +
                                                 microseconds(apart(ta, tb)) + " apart where " +
                                                 microseconds(allowed) + " may be"};
        }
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

// The index of the first pair of items sent further apart than the tolerance, found at `time`.
template <class T>
std::size_t late_index(const std::vector<T> &a, const std::vector<T> &b, const Tolerance &tolerance,
                       sim::Cycles time)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (std::min(a[i].time, b[i].time) == time &&
            apart(a[i].time, b[i].time) > tolerance.at(std::max(a[i].time, b[i].time))) {
            return i;
        }
    }
    return 0;
}

// A waveform's change shows a level that depends on its phase at that instant.
bool carries_a_waveform(sim::Pin pin) { return pin == sim::Pin::RB7 || pin == sim::Pin::RB13; }

std::vector<PinChange> changes_of(const Recording &r, sim::Pin pin)
{
    std::vector<PinChange> changes;
    std::copy_if(r.pins.begin(), r.pins.end(), std::back_inserter(changes),
                 [&](const PinChange &c) { return c.pin == pin; });
    return changes;
}

// The earliest difference of the pins' changes before `horizon`, and the earliest pair of them
// too far apart.
void compare_pins(const Recording &a, const Recording &b, const Tolerance &tolerance,
                  sim::Cycles horizon, std::vector<Finding> &found)
{
    std::optional<Finding> first, late;
    const auto keep_earliest = [](std::optional<Finding> &kept, std::optional<Finding> f) {
        if (f && (!kept || f->time < kept->time)) {
            kept = std::move(f);
        }
    };
    for (int p = 0; p < 32; ++p) {
        const auto pin = static_cast<sim::Pin>(p);
        const std::vector<PinChange> in_a = changes_of(a, pin), in_b = changes_of(b, pin);
        if (in_a.empty() && in_b.empty()) {
            continue;
        }
        const std::string kind = std::string("change of ") + sim::pin_name(pin);
        const bool waveform = carries_a_waveform(pin);
        const Describe<PinChange> describe = [waveform](const std::vector<PinChange> &c, std::size_t i) {
            return std::string(sim::pin_name(c[i].pin)) + (waveform ? " (a new waveform)" : c[i].level ? " high" : " low");
        };
        const Same<PinChange> same = [waveform](const PinChange &x, const PinChange &y) {
            return waveform || x.level == y.level;
        };
        const auto d = first_difference<PinChange>(kind, a, in_a, b, in_b, horizon, same, describe);
        keep_earliest(first, d ? std::optional(d->finding) : std::nullopt);
        keep_earliest(late, first_late<PinChange>(kind, a, in_a, b, in_b, tolerance,
                                                  d ? std::min(horizon, d->finding.time) : horizon, describe));
    }
    for (auto *f : {&first, &late}) {
        if (*f) {
            found.push_back(std::move(**f));
        }
    }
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

Verdict compare(const Recording &a, const Recording &b, const Tolerance &tolerance)
{
    const sim::Cycles end = std::min(a.end, b.end);
    const sim::Cycles end_horizon = end > tolerance.at(end) ? end - tolerance.at(end) : 0;
    const Same<SentByte> same_byte = [](const SentByte &x, const SentByte &y) { return x.value == y.value; };
    const Same<DisplayState> same_view = [](const DisplayState &x, const DisplayState &y) {
        return x.same_view(y);
    };
    const Describe<SentByte> byte = console_byte;
    const Describe<DisplayState> view = display_state;

    auto console = first_difference<SentByte>("console byte", a, a.console, b, b.console, end_horizon,
                                              same_byte, byte);
    auto display = first_difference<DisplayState>("display view", a, a.display, b, b.display,
                                                  end_horizon, same_view, view);

    // The console's first byte sent too far apart in time, before any difference of content.
    std::optional<std::size_t> late_at;
    if (const auto late = first_late<SentByte>("console byte", a, a.console, b, b.console, tolerance,
                                               console ? console->finding.time : end_horizon, byte)) {
        late_at = late_index(a.console, b.console, tolerance, late->time);
    }

    // The earliest of them decides whether the runs part there, as the suite tolerates.
    Verdict verdict;
    sim::Cycles horizon = end_horizon;
    const sim::Cycles never = sim::kNever;
    const sim::Cycles t_console = console ? console->finding.time : never;
    const sim::Cycles t_display = display ? display->finding.time : never;
    const sim::Cycles t_late = late_at ? std::min(a.console[*late_at].time, b.console[*late_at].time) : never;
    const sim::Cycles first = std::min({t_console, t_display, t_late});
    std::optional<std::string> why;
    if (first == never) {
    } else if (first == t_console) {
        why = measurement_parting(a, b, console->index);
    } else if (first == t_display) {
        why = knob_parting(a.display[display->index], b.display[display->index]);
    } else {
        why = late_measurement_parting(a, b, *late_at);
    }
    if (why) {
        horizon = first;
        verdict.parting = "the runs part at " + seconds(horizon) + ": " + *why;
        console.reset();
        display.reset();
    }

    std::vector<Finding> found;
    for (auto *d : {&console, &display}) {
        if (*d) {
            found.push_back((*d)->finding);
        }
    }
    const auto add = [&](std::optional<Finding> f) {
        if (f) {
            found.push_back(std::move(*f));
        }
    };
    add(first_late<SentByte>("console byte", a, a.console, b, b.console, tolerance,
                             console ? std::min(horizon, console->finding.time) : horizon, byte));
    add(first_late<DisplayState>("display view", a, a.display, b, b.display, tolerance,
                                 display ? std::min(horizon, display->finding.time) : horizon, view));
    compare_pins(a, b, tolerance, why ? (horizon > kPinLead ? horizon - kPinLead : 0) : horizon, found);
    if (!why) {
        add(compare_panel(a, b, end));
    }
    if (a.exit_code != b.exit_code || (!why && a.message != b.message)) {
        found.push_back({end, "the run ended with exit code " + std::to_string(a.exit_code) + " " +
                                  quoted(a.message) + " in the " + a.build + " and " +
                                  std::to_string(b.exit_code) + " " + quoted(b.message) +
                                  " in the " + b.build});
    }
    if (found.empty()) {
        return verdict;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Finding &x, const Finding &y) { return x.time < y.time; });
    std::string report = "first difference, at " + seconds(found[0].time) + ": " + found[0].text;
    for (std::size_t i = 1; i < found.size(); ++i) {
        report += "\nalso, at " + seconds(found[i].time) + ": " + found[i].text;
    }
    if (!verdict.parting.empty()) {
        report += "\n(" + verdict.parting + ")";
    }
    verdict.difference = report + "\n(times may differ by " + tolerance.text() + ")";
    return verdict;
}

} // namespace differential
