#include "panel.h"

#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "duration.h"
#include "knob_hand.h"
#include "panel_layout.h"
#include "terminal_guard.h"
#include "wall_pace.h"

namespace fgsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr sim::Cycles kShortPress = sim::ms(150);
constexpr sim::Cycles kLongPress = sim::ms(800);  // the firmware counts 500 ms and more as long
constexpr auto kFrame = std::chrono::milliseconds(40);
constexpr auto kRunBudget = std::chrono::milliseconds(25);  // of running between looks at keys
constexpr auto kMeasureEvery = std::chrono::seconds(1);
constexpr sim::Cycles kSlice = sim::ms(20);
// Further behind than this, the pace starts again from where the run is.
constexpr sim::Cycles kMostBehind = sim::ms(250);
constexpr int kInputWaitMs = 2;

enum class Action { TurnDown, TurnUp, Press, LongPress, Generator, Pause, Faster, Slower, Quit };

struct Binding {
    int key;
    Action action;
};
constexpr Binding kBindings[] = {
    {KEY_LEFT, Action::TurnDown}, {'j', Action::TurnDown},  {KEY_RIGHT, Action::TurnUp},
    {'k', Action::TurnUp},        {' ', Action::Press},     {'\n', Action::Press},
    {'\r', Action::Press},        {KEY_ENTER, Action::Press}, {'l', Action::LongPress},
    {'g', Action::Generator},     {'p', Action::Pause},     {'+', Action::Faster},
    {'=', Action::Faster},        {'-', Action::Slower},    {'q', Action::Quit},
};
// The keys as the bottom line names them.
constexpr const char *kKeysHelp =
    "\u2190\u2192 jk turn  space \u23CE press  l long press  g generator  p pause  +- speed  q quit";
constexpr const char *kKeysHelpAscii =
    "<- -> j k turn  space enter press  l long press  g generator  p pause  + - speed  q quit";

std::optional<Action> action_for(int key)
{
    for (const Binding &b : kBindings) {
        if (b.key == key) {
            return b.action;
        }
    }
    return std::nullopt;
}

// Every character this panel draws takes one column.
int columns_of(const std::string &text)
{
    int columns = 0;
    for (unsigned char b : text) {
        columns += (b & 0xC0) != 0x80;
    }
    return columns;
}

// `text` cut to `width` columns.
std::string fit(const std::string &text, int width)
{
    int columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80 && columns++ == width) {
            return text.substr(0, i);
        }
    }
    return text;
}

std::string repeated(const char *piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

void put(int line, int column, const std::string &text)
{
    mvwaddstr(stdscr, line, column, text.c_str());
}

// The generator's place in the preset table; -1 for a parameter file, so that g starts at the first.
int preset_index(const std::string &name)
{
    const auto &presets = sim::generator_presets();
    for (int i = 0; i < static_cast<int>(presets.size()); ++i) {
        if (name == presets[i].name) {
            return i;
        }
    }
    return -1;
}

class Panel {
public:
    Panel(Bench &bench, const TranscriptLines &transcript, const PanelSettings &settings)
        : bench_(bench), transcript_(transcript), settings_(settings),
          generator_(settings.generator.empty() ? "nominal" : settings.generator),
          preset_(preset_index(generator_))
    {
    }

    Outcome run();

private:
    double wall_seconds(Clock::time_point wall) const
    {
        return std::chrono::duration<double>(wall - started_).count();
    }
    // Both false once the person quits.
    bool read_keys();
    bool act(Action action, Clock::time_point wall);
    void turn(sim::Turn direction, Clock::time_point wall);
    void next_generator();
    void note_holds(double wall);
    void note_resets();
    void advance();
    void measure(Clock::time_point wall);
    void draw();
    void draw_too_small();
    std::string rows_line() const;
    std::string status_line() const;

    Bench &bench_;
    const TranscriptLines &transcript_;
    PanelSettings settings_;
    bool ascii_ = false;
    std::string generator_;
    int preset_;
    WallPace pace_;
    KnobHand hand_;
    Clock::time_point started_{}, drawn_{};
    std::size_t resets_seen_ = 0;
    Clock::time_point measured_at_{};
    sim::Cycles measured_from_ = 0;
    double measured_speed_ = 0;
};

Outcome Panel::run()
{
    TerminalGuard guard;
    std::setlocale(LC_CTYPE, "");
    ascii_ = settings_.ascii || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0;
    SCREEN *screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        return {Status::BadInput, "--panel: this terminal cannot be drawn on"};
    }
    guard.screen_taken();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    set_escdelay(25);

    started_ = measured_at_ = Clock::now();
    measured_from_ = bench_.now();
    pace_.start(started_, bench_.now());
    resets_seen_ = bench_.instrument.chip.resets().size();
    Outcome outcome;
    for (;;) {
        if (const int signal_number = TerminalGuard::stop_requested()) {
            bench_.note(std::string("stopped by SIG") + sigabbrev_np(signal_number));
            break;
        }
        if (!read_keys()) {
            break;
        }
        note_holds(wall_seconds(Clock::now()));
        advance();
        note_resets();
        if (bench_.out_of_time()) {
            outcome = {Status::TimedOut, "the run reached its time limit of " +
                                             duration_text(bench_.max_time()) + " (--max-time)"};
            break;
        }
        const auto wall = Clock::now();
        measure(wall);
        if (wall - drawn_ >= kFrame) {
            draw();
            drawn_ = wall;
        }
    }
    guard.restore();
    delscreen(screen);
    return outcome;
}

bool Panel::read_keys()
{
    // Waits for a key only while the run is where it should be.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    poll(&input, 1, pace_.due(Clock::now()) > bench_.now() ? 0 : kInputWaitMs);
    for (int key; (key = wgetch(stdscr)) != ERR;) {
        if (key == KEY_RESIZE) {
            drawn_ = {};  // drawn again at once
        } else if (const auto action = action_for(key); action && !act(*action, Clock::now())) {
            return false;
        }
    }
    return true;
}

bool Panel::act(Action action, Clock::time_point wall)
{
    if (action != Action::TurnDown && action != Action::TurnUp) {
        hand_.let_go();  // any other key ends a hold
        note_holds(wall_seconds(wall));
    }
    sim::PushSwitch &button = bench_.instrument.button;
    switch (action) {
    case Action::TurnDown: turn(sim::Turn::Down, wall); break;
    case Action::TurnUp: turn(sim::Turn::Up, wall); break;
    case Action::Press:
        bench_.note("press the switch (150 ms)");
        button.press(kShortPress);
        break;
    case Action::LongPress:
        bench_.note("press the switch long (800 ms)");
        button.press(kLongPress);
        break;
    case Action::Generator: next_generator(); break;
    case Action::Pause: pace_.toggle_pause(wall, bench_.now()); break;
    case Action::Faster: pace_.faster(wall, bench_.now()); break;
    case Action::Slower: pace_.slower(wall, bench_.now()); break;
    case Action::Quit: return false;
    }
    return true;
}

void Panel::turn(sim::Turn direction, Clock::time_point wall)
{
    sim::Encoder &knob = bench_.instrument.encoder;
    const sim::Cycles now = bench_.now();
    const sim::Cycles ahead = knob.busy() && knob.done_at() > now ? knob.done_at() - now : 0;
    const KnobHand::Turn t = hand_.key(direction, wall_seconds(wall), ahead);
    if (t.detents > 0) {
        knob.turn(t.detents, direction, t.steps_per_second);
    }
}

void Panel::next_generator()
{
    const auto &presets = sim::generator_presets();
    preset_ = (preset_ + 1) % static_cast<int>(presets.size());
    generator_ = presets[preset_].name;
    sim::GeneratorParams params = sim::generator_preset(generator_);
    if (settings_.seed) {
        params.seed = *settings_.seed;
    }
    bench_.instrument.generator.set_params(params);
    bench_.note("generator " + generator_);
}

void Panel::note_holds(double wall)
{
    while (const auto hold = hand_.ended(wall)) {
        bench_.note(std::string("turned the knob ") +
                    (hold->direction == sim::Turn::Up ? "up " : "down ") +
                    std::to_string(hold->detents) + (hold->detents == 1 ? " detent" : " detents"));
    }
}

void Panel::note_resets()
{
    const auto &resets = bench_.instrument.chip.resets();
    for (; resets_seen_ < resets.size(); ++resets_seen_) {
        bench_.note("chip reset: " + resets[resets_seen_].cause);
    }
}

void Panel::advance()
{
    if (pace_.paused()) {
        return;
    }
    const auto began = Clock::now();
    const sim::Cycles due = pace_.due(began);
    while (bench_.now() < due && !bench_.out_of_time() && Clock::now() - began < kRunBudget) {
        bench_.run_for(std::min(due - bench_.now(), kSlice));
    }
    if (due > bench_.now() + kMostBehind) {
        pace_.start(Clock::now(), bench_.now());
    }
}

void Panel::measure(Clock::time_point wall)
{
    if (pace_.paused()) {
        measured_at_ = wall;
        measured_from_ = bench_.now();
        return;
    }
    if (wall - measured_at_ >= kMeasureEvery) {
        const double seconds = std::chrono::duration<double>(wall - measured_at_).count();
        measured_speed_ = sim::to_seconds(bench_.now() - measured_from_) / seconds;
        measured_at_ = wall;
        measured_from_ = bench_.now();
    }
}

std::string Panel::rows_line() const
{
    const sim::Ssd1306 &display = bench_.instrument.display;
    std::string line = " row 0 \"" + display.text(0) + "\"   row 2 \"" + display.text(2) + "\"";
    if (!display.plugged_in()) {
        line += "   (unplugged)";
    } else if (!display.panel_lit()) {
        line += "   (dark)";
    }
    return line;
}

std::string Panel::status_line() const
{
    char text[64];
    std::snprintf(text, sizeof text, " t %.3f s", sim::to_seconds(bench_.now()));
    std::string line = text;
    const char *times = ascii_ ? "x" : "\u00D7";
    const int shift = pace_.speed_shift();
    if (pace_.paused()) {
        line += "  paused";
    } else {
        line += std::string("  ") + times +
                (shift >= 0 ? std::to_string(1 << shift) : "1/" + std::to_string(1 << -shift));
        if (measured_speed_ > 0 && measured_speed_ < 0.85 * pace_.speed()) {
            std::snprintf(text, sizeof text, " (%s%.0f)", times, measured_speed_);
            line += text;
        }
    }
    const auto &runs = bench_.log().runs();
    if (runs.empty()) {
        line += "  order -";
    } else {
        const TuningRun &r = runs.back();
        line += "  order " + std::to_string(r.order_hz) + " Hz " + r.range;
    }
    line += "  vc " + std::to_string(bench_.instrument.chip.oc1.rs());
    if (!runs.empty() && !runs.back().iterations.empty()) {
        const TuningRun &r = runs.back();
        const int value = r.iterations.back().value;
        if (r.tenths) {
            std::snprintf(text, sizeof text, "  %d.%d Hz", value / 10, std::abs(value % 10));
        } else {
            std::snprintf(text, sizeof text, "  %d Hz", value);
        }
        line += text;
    }
    return line + "  gen " + generator_;
}

void Panel::draw_too_small()
{
    const std::string lines[] = {
        "terminal too small",
        "the panel needs " + std::to_string(kPanelColumns) + " x " + std::to_string(kPanelLines) +
            ", this one is " + std::to_string(COLS) + " x " + std::to_string(LINES),
        "the instrument runs on; q quits",
    };
    const int top = std::max(0, LINES / 2 - 1);
    for (int i = 0; i < 3 && top + i < LINES; ++i) {
        const std::string text = fit(lines[i], COLS);
        put(top + i, std::max(0, (COLS - columns_of(text)) / 2), text);
    }
}

void Panel::draw()
{
    werase(stdscr);
    const PanelLayout l = panel_layout(COLS, LINES, settings_.picture, ascii_);
    if (!l.fits) {
        draw_too_small();
        wrefresh(stdscr);
        return;
    }
    if (l.display.height > 0) {
        const FrameGlyphs &f = frame_glyphs(ascii_);
        const std::string rule = repeated(f.rule, l.display.width - 2);
        put(l.display.top, l.display.left, f.top_left + rule + f.top_right);
        const auto rows = picture_rows(bench_.instrument.display, l.picture, ascii_);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            put(l.display.top + 1 + static_cast<int>(i), l.display.left, f.side + rows[i] + f.side);
        }
        put(l.display.top + l.display.height - 1, l.display.left,
            f.bottom_left + rule + f.bottom_right);
    }
    put(l.rows.top, l.rows.left, fit(rows_line(), l.rows.width));

    const auto &lines = transcript_.lines();
    const std::size_t shown = std::min<std::size_t>(lines.size(), l.console.height);
    for (std::size_t i = 0; i < shown; ++i) {
        put(l.console.top + static_cast<int>(i), l.console.left,
            fit(lines[lines.size() - shown + i], l.console.width));
    }

    std::string status = fit(status_line(), l.status.width);
    status += std::string(static_cast<std::size_t>(l.status.width - columns_of(status)), ' ');
    wattron(stdscr, A_REVERSE);
    put(l.status.top, l.status.left, status);
    wattroff(stdscr, A_REVERSE);
    // Not into the last column: the bottom right corner would scroll some terminals.
    put(l.keys.top, l.keys.left, fit(ascii_ ? kKeysHelpAscii : kKeysHelp, l.keys.width - 1));
    wrefresh(stdscr);
}

} // namespace

Outcome run_panel(Bench &bench, const TranscriptLines &transcript, const PanelSettings &settings)
{
    return Panel(bench, transcript, settings).run();
}

} // namespace fgsim
