#include "board/dialer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
// Clicks per second of a quick flick of the wrist: a burst of up to 30 clicks fits well inside
// one pass of the order loop (about 60 ms).
constexpr double kFlickRate = 1000.0;
// How long a person waits for the display to answer a turn, and then for one more pass in case
// the turn was split across two passes.
constexpr Cycles kAnswerWait = ms(400);
constexpr Cycles kSettleWait = ms(80);
constexpr Cycles kPressLength = ms(150);

// How many clicks to give, for the distance still to go: the firmware multiplies a pass's
// clicks by 100 from 7 on and by 10 from 4 on.
int clicks_for(int distance)
{
    if (distance >= 700) {
        return std::min(distance / 100, 30);
    }
    if (distance >= 40) {
        return std::min(distance / 10, 6);
    }
    return std::min(distance, 3);
}
} // namespace

std::optional<int> Dialer::shown_order() const
{
    const std::string text = in_.row(0);
    int value = 0;
    char tail[4] = {};
    if (text.size() == 16 && std::sscanf(text.c_str(), "order: %6d%2c", &value, tail) == 2 &&
        tail[0] == 'H' && tail[1] == 'z' && text.find('?') == std::string::npos) {
        return value;
    }
    return std::nullopt;
}

std::optional<int> Dialer::watch_for_change(std::optional<int> before, Cycles limit)
{
    std::optional<int> now;
    in_.chip.run_until(
        [&] {
            now = shown_order();
            return now && now != before;
        },
        limit, ms(1));
    return shown_order();
}

bool Dialer::dial(int hz, Cycles timeout)
{
    const Cycles end = in_.chip.now() + timeout;
    while (in_.chip.now() < end) {
        std::optional<int> shown = shown_order();
        if (!shown) {
            in_.chip.run_for(ms(5));
            continue;
        }
        if (*shown == hz) {
            return true;
        }
        const int distance = std::abs(hz - *shown);
        in_.encoder.turn(clicks_for(distance), hz > *shown ? Turn::Up : Turn::Down, kFlickRate);
        ++turns_;
        in_.chip.run_until(in_.encoder.done_at());
        std::optional<int> after = watch_for_change(shown, kAnswerWait);
        if (after && *after != *shown) {
            watch_for_change(after, kSettleWait);
        }
    }
    return shown_order() == hz;
}

void Dialer::press()
{
    in_.button.press(kPressLength);
    in_.chip.run_until(in_.button.released_at());
}

} // namespace sim
