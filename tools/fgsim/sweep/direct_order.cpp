#include "direct_order.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

#include "board/dialer.h"
#include "image_report.h"
#include "main.h"
#include "order_list.h"
#include "order_run.h"

namespace fgsim::sweep {

namespace {

// A pass's change of the order for a change of the count, as the order loop makes it.
int order_step(int count)
{
    const int magnitude = std::abs(count);
    return magnitude >= 7 ? count * 100 : magnitude >= 4 ? count * 10 : count;
}

// How many passes of the small steps (1 to 3 Hz and 40 to 60 Hz, either way) make each change
// from -kReach to +kReach, and the count of the last of them: a breadth-first table, built once.
constexpr int kReach = 400;

struct SmallSteps {
    std::array<int, 2 * kReach + 1> passes{};
    std::array<int, 2 * kReach + 1> last{};
};

const SmallSteps &small_steps()
{
    static const SmallSteps table = [] {
        SmallSteps t;
        t.passes.fill(-1);
        t.passes[kReach] = 0;
        std::vector<int> frontier{0};
        while (!frontier.empty()) {
            std::vector<int> next;
            for (int change : frontier) {
                for (int count : {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6}) {
                    const int to = change + order_step(count);
                    if (std::abs(to) <= kReach && t.passes[to + kReach] < 0) {
                        t.passes[to + kReach] = t.passes[change + kReach] + 1;
                        t.last[to + kReach] = count;
                        next.push_back(to);
                    }
                }
            }
            frontier = std::move(next);
        }
        return t;
    }();
    return table;
}

std::vector<int> small_counts(int change)
{
    const SmallSteps &t = small_steps();
    std::vector<int> counts;
    while (change != 0) {
        const int count = t.last[change + kReach];
        counts.push_back(count);
        change -= order_step(count);
    }
    return counts;
}

// The counts of the 100 Hz steps that make `hundreds` hundred hertz: one count from 7 on,
// two (one either way) below that.
std::vector<int> large_counts(int hundreds)
{
    if (hundreds == 0) {
        return {};
    }
    if (std::abs(hundreds) >= 7) {
        return {hundreds};
    }
    return hundreds > 0 ? std::vector<int>{hundreds + 7, -7} : std::vector<int>{hundreds - 7, 7};
}

// An order of the counts that stays on the dial all the way, so that no pass is clamped.
bool order_on_dial(int from, std::vector<int> &counts)
{
    std::sort(counts.begin(), counts.end());
    do {
        int at = from;
        bool on_dial = true;
        for (int count : counts) {
            at += order_step(count);
            on_dial = on_dial && at >= kLowestOrder && at <= kHighestOrder;
        }
        if (on_dial) {
            return true;
        }
    } while (std::next_permutation(counts.begin(), counts.end()));
    return false;
}

constexpr sim::Cycles kPassWait = sim::ms(500);

void add_to_count(Bench &bench, const std::optional<std::uint32_t> &image_count, int change)
{
    if (!image_count) {
        encorder_count = encorder_count + change;
        return;
    }
    sim::Core &core = *core_of(bench);
    std::int32_t count = 0;
    if (!core.peek(*image_count, &count, sizeof count)) {
        throw std::logic_error("the encoder count's address is not in RAM");
    }
    count += change;
    core.poke(*image_count, &count, sizeof count);
}

} // namespace

std::vector<int> pass_counts(int from, int to)
{
    const int change = to - from;
    std::vector<int> best;
    bool found = false;
    const int near = change / 100;
    for (int hundreds = near - 2; hundreds <= near + 2; ++hundreds) {
        const int rest = change - 100 * hundreds;
        if (std::abs(rest) > kReach) {
            continue;
        }
        std::vector<int> counts = large_counts(hundreds);
        const std::vector<int> small = small_counts(rest);
        counts.insert(counts.end(), small.begin(), small.end());
        if ((!found || counts.size() < best.size()) && order_on_dial(from, counts)) {
            best = counts;
            found = true;
        }
    }
    return best;
}

Outcome set_order_directly(Bench &bench, int hz, std::optional<std::uint32_t> image_count)
{
    const sim::Dialer person(bench.instrument);
    if (bench.run_until([&] { return person.shown_order().has_value(); }, kDialTime) !=
        Wait::Met) {
        return {Status::TimedOut, "set " + std::to_string(hz) + " Hz: row 0 shows no order"};
    }
    int shown = *person.shown_order();
    for (int count : pass_counts(shown, hz)) {
        shown += order_step(count);
        add_to_count(bench, image_count, count);
        if (bench.run_until([&] { return person.shown_order() == shown; }, kPassWait) !=
            Wait::Met) {
            return {Status::TimedOut, "set " + std::to_string(hz) + " Hz: row 0 did not show " +
                                          std::to_string(shown) + " Hz; it shows " +
                                          quoted(bench.instrument.row(0))};
        }
    }
    bench.note("row 0 shows " + quoted(bench.instrument.row(0)));
    return {};
}

} // namespace fgsim::sweep
