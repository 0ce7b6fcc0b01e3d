// The console's characters without an event a bit: U1TX's line worked out from the character,
// the terminal's samples from the line's course, their events left out while the clock is quiet
// (from a firmware access of UART1 up to the main line's next shared-variable read). What the
// firmware and the harness see must be what the ordinary course gives, where every bit and every
// sample is an event: the same console driver runs on three chips, one whose pins a listener
// follows edge by edge (the ordinary course), one whose pins only a recorder of the lines'
// courses follows (as a trace is) and one that nobody but the terminal follows, with a wait on
// a shared variable that the harness ends at moments swept across the characters' bits, and
// with the terminal at the chip's baud rate and at others (framing errors, garbage); and what the
// terminal decodes from the course must be what a receiver told of every edge decodes.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <vector>

#include "board/terminal.h"
#include "firmware_run.h"
#include "uart1.h"

namespace sim {
bool operator==(const TerminalByte &a, const TerminalByte &b)
{
    return a.value == b.value && a.time == b.time && a.framing_error == b.framing_error;
}
} // namespace sim

using namespace sim;

namespace {

void console_bring_up()
{
    ANSELA = 0;
    ANSELB = 0;
    RPA0R = 1;  // U1TX on RA0
    LATASET = 1u << 0;
    TRISACLR = 1u << 0;
    U1RXR = 4;  // U1RX from RB2
    TRISBSET = 1u << 2;
    test::enable_multivector_interrupts();
    UART1Init();
}

// Set by the harness's events; the main line waits on it.
shared<int> stage;

void wait_for_stage(int step)
{
    while (stage < step) {
    }
}

struct Edge {
    Cycles time;
    int level;
    bool operator==(const Edge &) const = default;
};

// Records RA0's course as a trace does: each course told is laid out ahead from its signal, and
// what was laid out after a new course's moment is void.
struct CourseRecorder : Ports::Observer {
    Chip &chip;
    std::vector<Edge> edges;
    explicit CourseRecorder(Chip &c) : chip(c) {}
    void pin_changed(Pin p, int level) override
    {
        if (p != Pin::RA0) {
            return;
        }
        const Cycles now = chip.now();
        while (!edges.empty() && edges.back().time >= now) {
            edges.pop_back();
        }
        if (edges.empty() || edges.back().level != level) {
            edges.push_back({now, level});
        }
        std::vector<WaveformEdge> ahead;
        chip.ports.signal(Pin::RA0).append_edges(now, now + ms(1), ahead);
        for (const WaveformEdge &e : ahead) {
            edges.push_back({e.time, e.level});
        }
    }
};

// The terminal's receiver as an event-by-event one: told of each edge of RA0 at its moment, it
// samples with events of its own (made after the UART's, as the terminal's are). What the
// terminal decodes from the line's course must be what this one decodes, garbage and all.
struct EdgeByEdgeReceiver {
    Chip &chip;
    double bit;
    Event sample_event{chip.clock, "reference sample", [this] { sample(); }, Reach::Models};
    Event record_event{chip.clock, "reference record", [this] { got.push_back(pending); },
                       Reach::Models};
    int level = 1;
    bool busy = false;
    int index = 0;
    std::uint8_t shift = 0;
    Cycles start = 0;
    TerminalByte pending{};
    std::vector<TerminalByte> got;

    EdgeByEdgeReceiver(Chip &c, double baud) : chip(c), bit(static_cast<double>(kSysclkHz) / baud) {}
    Cycles at(double bits) const { return start + static_cast<Cycles>(std::llround(bits * bit)); }
    void changed(int after)
    {
        const int before = level;
        level = after;
        if (busy || before != 1 || after != 0) {
            return;
        }
        busy = true;
        index = 0;
        shift = 0;
        start = chip.now();
        sample_event.schedule_at(at(0.5));
    }
    void sample()
    {
        const int l = chip.ports.level(Pin::RA0);
        if (index == 0 && l == 1) {
            busy = false;
            return;
        }
        if (index >= 1 && index <= 8) {
            shift |= static_cast<std::uint8_t>(l << (index - 1));
        }
        if (index == 9) {
            busy = false;
            if (record_event.pending()) {
                record_event.cancel();
                got.push_back(pending);
            }
            pending = {shift, at(10), l == 0};
            record_event.schedule_at(pending.time);
            return;
        }
        ++index;
        sample_event.schedule_at(at(index + 0.5));
    }
};

// EdgeByEdgeDecoding: as EdgeByEdge, with an EdgeByEdgeReceiver beside the terminal.
enum class Follower { EdgeByEdge, EdgeByEdgeDecoding, CourseRecorder, Nobody };

struct Seen {
    std::vector<Cycles> checkpoints;  // where the main line got past each wait
    std::vector<TerminalByte> received;
    std::uint64_t fired = 0;
    std::uint64_t u1_interrupts = 0;
    std::vector<Edge> edges;  // RA0 as the follower saw it (none for Nobody)
    std::vector<TerminalByte> decoded_edge_by_edge;  // EdgeByEdgeDecoding only
};

struct Case {
    std::uint32_t brg;       // the chip's U1BRG (BRGH = 1)
    double terminal_baud;
    Cycles stage_at;         // when the harness ends the first wait
};

std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << "U1BRG " << c.brg << ", terminal at " << c.terminal_baud << " baud, wait ends at "
              << c.stage_at;
}

Seen run(const Case &c, Follower follower)
{
    Chip chip;
    Terminal terminal(chip, c.terminal_baud);
    Seen seen;
    std::optional<CourseRecorder> recorder;
    EdgeByEdgeReceiver reference(chip, c.terminal_baud);
    if (follower == Follower::EdgeByEdge || follower == Follower::EdgeByEdgeDecoding) {
        const bool decoding = follower == Follower::EdgeByEdgeDecoding;
        chip.ports.add_observer([&, decoding](Pin p, int level) {
            if (p == Pin::RA0) {
                seen.edges.push_back({chip.now(), level});
                if (decoding) {
                    reference.changed(level);
                }
            }
        });
    } else if (follower == Follower::CourseRecorder) {
        chip.ports.add_observer(recorder.emplace(chip));
    }
    stage = 0;
    Event first(chip.clock, "stage 1", [] { stage = 1; });
    Event second(chip.clock, "stage 2", [] { stage = 2; });
    chip.power_on([&] {
        console_bring_up();
        U1BRG = c.brg;
        first.schedule_at(c.stage_at);
        // Ten characters: the FIFO fills, the handler waits on UTXBF, and the last ones go out
        // while the main line waits on a shared variable.
        UART1PrintString("U\x01\xFE\x80 7f\r\n#");
        wait_for_stage(1);
        seen.checkpoints.push_back(test::now());
        UART1PutChar('x');
        UART1PutChar('\xAA');
        while (!U1STAbits.TRMT) {  // a register wait on the main line
        }
        seen.checkpoints.push_back(test::now());
        second.schedule_at(test::now() + 3 * (c.brg + 1) * 4 + c.stage_at % 97);
        UART1PutChar('y');
        wait_for_stage(2);
        seen.checkpoints.push_back(test::now());
        test::idle_forever();
    });
    chip.run_until(ms(4));
    seen.received = terminal.received();
    seen.decoded_edge_by_edge = reference.got;
    seen.fired = chip.clock.fired();
    seen.u1_interrupts = chip.interrupts_taken(32);
    if (recorder) {
        seen.edges = recorder->edges;
        chip.ports.remove_observer(*recorder);
    }
    return seen;
}

} // namespace

TEST(ConsoleCourse, WhatTheFirmwareAndTheTerminalSeeIsWhatEveryBitAsAnEventGives)
{
    struct Baud {
        std::uint32_t brg;
        double terminal;
    };
    const Baud bauds[] = {
        {86, Terminal::kDefaultBaud},         // the console as the board has it
        {86, Terminal::kDefaultBaud * 0.61},  // a slower terminal: framing errors, garbage
        {86, Terminal::kDefaultBaud * 1.37},  // a faster one
        {21, static_cast<double>(kSysclkHz) / 88.0},  // a fast line, at its own rate
    };
    for (const Baud &b : bauds) {
        const Cycles char_time = 10 * 4 * (b.brg + 1);
        // The first wait ends at moments swept across the characters that go out meanwhile.
        for (Cycles at = 5 * char_time; at < 11 * char_time; at += 4 * (b.brg + 1) / 3 + 7) {
            const Case c{b.brg, b.terminal, at};
            const Seen ordinary = run(c, Follower::EdgeByEdge);
            const Seen recorded = run(c, Follower::CourseRecorder);
            const Seen alone = run(c, Follower::Nobody);
            ASSERT_EQ(ordinary.checkpoints.size(), 3u) << c;
            ASSERT_FALSE(ordinary.received.empty()) << c;
            const Seen decoding = run(c, Follower::EdgeByEdgeDecoding);
            EXPECT_EQ(decoding.received, decoding.decoded_edge_by_edge) << c;
            for (const Seen *s : {&recorded, &alone}) {
                EXPECT_EQ(s->checkpoints, ordinary.checkpoints) << c;
                EXPECT_EQ(s->received, ordinary.received) << c;
                EXPECT_EQ(s->fired, ordinary.fired) << c;
                EXPECT_EQ(s->u1_interrupts, ordinary.u1_interrupts) << c;
            }
            EXPECT_EQ(recorded.edges, ordinary.edges) << c;
        }
    }
}

TEST(ConsoleCourse, TheTerminalDecodesTheSameTextAtEveryBaudWhenNobodyElseFollowsTheLine)
{
    // At the chip's own rate the text comes out whole; at others, what comes out (garbage and
    // framing errors included) is what the ordinary course gives, checked above; here, that
    // it is not empty and that a slower terminal does see framing errors.
    const Seen same = run({86, Terminal::kDefaultBaud, 6 * 3480}, Follower::Nobody);
    std::string text;
    for (const TerminalByte &b : same.received) {
        text.push_back(static_cast<char>(b.value));
        EXPECT_FALSE(b.framing_error);
    }
    EXPECT_EQ(text, std::string("U\x01\xFE\x80 7f\r\n#x\xAAy"));
    const Seen slow = run({86, Terminal::kDefaultBaud * 0.61, 6 * 3480}, Follower::Nobody);
    bool framing_error = false;
    for (const TerminalByte &b : slow.received) {
        framing_error = framing_error || b.framing_error;
    }
    EXPECT_TRUE(framing_error);
}
