#include "board/dialer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
// Clicks per second of a quick flick of the wrist: a burst of up to 30 clicks takes 30 ms, well
// inside the 50 ms the order loop waits after drawing row 0.
constexpr double kFlickRate = 1000.0;
// How long a person waits for the display to answer a turn.
constexpr Cycles kAnswerWait = ms(400);
// A row is drawn a character at a time, about one every 0.75 ms: unchanged this long, it is done.
constexpr Cycles kDrawnAfter = ms(3);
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
    if (text != read_text_) {
        read_text_ = text;
        read_order_ = order_in(text);
    }
    return read_order_;
}

std::optional<int> Dialer::order_in(const std::string &text)
{
    int value = 0;
    char tail[4] = {};
    if (text.size() == 16 && std::sscanf(text.c_str(), "order: %6d%2c", &value, tail) == 2 &&
        tail[0] == 'H' && tail[1] == 'z' && text.find('?') == std::string::npos) {
        return value;
    }
    return std::nullopt;
}

bool Dialer::watch_for_change(std::optional<int> before, Cycles limit)
{
    const Cycles end = in_.chip.now() + limit;
    const bool changed = in_.chip.run_until(
        [&] {
            const std::optional<int> now = shown_order();
            return now && now != before;
        },
        limit, ms(1));
    return changed && watch_until_drawn(end > in_.chip.now() ? end - in_.chip.now() : 0, false);
}

bool Dialer::watch_until_drawn(Cycles limit, bool next)
{
    const Ssd1306 &display = in_.display;
    std::uint64_t seen = display.transaction_count();
    Cycles since = in_.chip.now();
    bool drawing = !next;
    return in_.chip.run_until(
        [&] {
            if (display.transaction_count() != seen) {
                seen = display.transaction_count();
                since = in_.chip.now();
                drawing = true;
            }
            return drawing && in_.chip.now() - since >= kDrawnAfter;
        },
        limit, ms(1));
}

bool Dialer::dial(int hz, Cycles timeout)
{
    const Cycles end = in_.chip.now() + timeout;
    bool just_drawn = false;  // the order loop has just drawn row 0, and looks at the knob next
    while (in_.chip.now() < end) {
        std::optional<int> shown = shown_order();
        if (!shown) {
            in_.chip.run_for(ms(5));
            just_drawn = false;
            continue;
        }
        if (*shown == hz) {
            return true;
        }
        if (!just_drawn) {
            watch_until_drawn(std::min(kAnswerWait, end - in_.chip.now()), true);
            just_drawn = true;
            continue;  // what it shows now decides
        }
        const int distance = std::abs(hz - *shown);
        in_.encoder.turn(clicks_for(distance), hz > *shown ? Turn::Up : Turn::Down, kFlickRate);
        ++turns_;
        in_.chip.run_until(in_.encoder.done_at());
        just_drawn = watch_for_change(shown, std::min(kAnswerWait, end > in_.chip.now() ? end - in_.chip.now() : 0));
    }
    return shown_order() == hz;
}

void Dialer::press()
{
    in_.button.press(kPressLength);
    in_.chip.run_until(in_.button.released_at());
}

} // namespace sim
