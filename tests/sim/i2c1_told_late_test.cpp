// A byte out, a START and a STOP without events of their own, their effect worked out when the
// module is next looked at (a byte's devices told at its end, a START's and a STOP's with its
// moment), where nothing could look in between. What a harness, an event, a listener or the
// firmware sees at any moment must be what the ordinary course gives: each case runs the same
// transaction to the display on two chips, one with an observer on the pins (its events go their
// ordinary course) and one without, with something happening at each cycle through the START,
// one byte or the STOP, and compares everything either can see; a third chip with only a
// recorder of the lines' course on the pins (as a trace is) must record what the first draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <ostream>
#include <vector>

#include "board/ssd1306.h"
#include "firmware_run.h"

using namespace sim;

namespace {

// START, the address, a control byte announcing data, then data, then STOP; something happens
// through byte kProbed, or through the START (kStart) or the STOP (kStop).
constexpr std::uint8_t kBytes[] = {0x78, 0x40, 0x3C, 0xC3, 0x00, 0xFF, 0x81};
constexpr int kProbed = 3;
constexpr int kStart = -1, kStop = static_cast<int>(sizeof kBytes);
constexpr Cycles kRunEnd = 12000;
// A byte at I2C1BRG = 49 lasts 18 half periods and the hold time, 998 cycles.
constexpr Cycles kByteCycles = (18 * 1379 + 100 + 24) / 25;

enum class Happening {
    Deadline,         // the harness's run ends there
    EventScheduled,   // an event of the harness's, scheduled into the byte, looks
    EndRunByListener, // the firmware drives a pin whose listener ends the run
    ListenerLooks,    // the firmware drives a pin whose listener looks
    SwitchedOff,      // the firmware switches the module off
    JamFromEvent,     // an event jams the module and looks
    UnplugFromEvent,  // an event unplugs the display and looks
    SharedReads,      // the firmware counts passes of a loop over shared variables
    QuietMatch,       // Timer2 matches inside the byte, its flag raised already
    MatchHandled,     // Timer2 matches inside the byte, and its handler reads I2C1STAT
};

// Read in a counted loop: a shared-variable poll jumps from event to event, so the events a
// byte leaves out must be back where such a loop runs.
shared<int> unchanging[2];

// What Timer2's handler found in I2C1STAT, and when, for the run in progress.
std::vector<std::pair<Cycles, std::uint32_t>> *match_handled = nullptr;

void t2_reads_the_bus()
{
    IFS0CLR = 1u << irq::T2;
    match_handled->emplace_back(test::now(), I2C1STAT);
}

struct Seen {
    Cycles at;
    std::uint64_t transactions;
    std::vector<std::uint8_t> logged;  // the last transaction's bytes
    Cycles logged_start;               // and its START's moment
    bool stopped;
    std::uint8_t ram;  // where the data go
    std::uint32_t stat, con;
    int scl, sda;
    std::uint64_t scl_rises, sda_rises, fired, stat_reads;
    std::size_t findings;
    Cycles loop_end;  // when the firmware's counted loop ended, 0 without one
    std::vector<std::pair<Cycles, std::uint32_t>> handled;  // Timer2's handler's reads so far
    bool operator==(const Seen &) const = default;
};

void PrintTo(const Seen &s, std::ostream *os)
{
    *os << "at " << s.at << ", transactions " << s.transactions << ", logged " << s.logged.size() << " from " << s.logged_start
        << (s.stopped ? " stopped" : "") << ", ram " << int(s.ram) << ", stat " << std::hex
        << s.stat << ", con " << s.con << std::dec << ", scl " << s.scl << ", sda " << s.sda
        << ", rises " << s.scl_rises << "/" << s.sda_rises << ", fired " << s.fired
        << ", stat reads " << s.stat_reads << ", findings " << s.findings << ", loop end "
        << s.loop_end << ", handler reads " << s.handled.size();
}

// Records the I2C lines the way a trace does: told of a new course, it takes back what it laid
// out from that moment on and lays the course out ahead again, edge by edge.
struct Recorder : Ports::Observer {
    using Edges = std::vector<std::pair<Cycles, int>>;
    explicit Recorder(Chip &c) : chip(c) {}
    void pin_changed(Pin p, int level) override
    {
        if (p != Pin::RB8 && p != Pin::RB9) {
            return;
        }
        Edges &e = edges[p == Pin::RB9];
        const Cycles now = chip.now();
        if (p == Pin::RB9) {
            sda_told.push_back(now);
        }
        while (!e.empty() && e.back().first >= now) {
            e.pop_back();
        }
        if (e.empty() || e.back().second != level) {
            e.emplace_back(now, level);
        }
        for (Cycles t = now;;) {
            const Cycles next = chip.ports.next_edge(p, t, level == 0);
            if (next == kNever || next > kRunEnd) {
                break;
            }
            level = !level;
            e.emplace_back(next, level);
            t = next;
        }
    }
    Chip &chip;
    std::array<Edges, 2> edges;  // SCL's, SDA's
    std::vector<Cycles> sda_told;  // the moments SDA's course was told
};

struct Rig {
    Chip chip;
    Ssd1306 display{chip};
    Event probe{chip.clock, "probe", [this] { on_probe(); }};
    Happening what = Happening::Deadline;
    bool armed = false;  // the pin's listener ends the run
    std::vector<Seen> seen;
    std::uint64_t told_late = 0;
    bool start_told_late = false, stop_told_late = false;

    // Observed: an observer that must see each change at its moment follows the pins, so the
    // events go their ordinary course. Recorded: a recorder follows them.
    std::optional<Recorder> recorder;

    explicit Rig(bool observed, bool recorded = false)
    {
        if (observed) {
            chip.ports.add_observer([](Pin, int) {});
        }
        if (recorded) {
            chip.ports.add_observer(recorder.emplace(chip));
        }
        chip.pc().set_handler(8, t2_reads_the_bus);
        chip.ports.on_change(Pin::RB5, [this](int, int) {
            if (armed && what == Happening::ListenerLooks) {
                seen.push_back(look());
            } else if (armed) {
                chip.end_run();
            }
        });
    }

    Seen look()
    {
        const auto &log = display.log();
        std::uint32_t stat = 0, con = 0;
        chip.bus.peek(find_register("I2C1STAT")->address, stat);
        chip.bus.peek(find_register("I2C1CON")->address, con);
        return {chip.now(),
                display.transaction_count(),
                log.empty() ? std::vector<std::uint8_t>{} : log.back().bytes,
                log.empty() ? 0 : log.back().start,
                !log.empty() && log.back().stopped,
                display.ram(0, 0),
                stat,
                con,
                chip.ports.level(Pin::RB8),
                chip.ports.level(Pin::RB9),
                chip.ports.rising_edges(Pin::RB8, chip.now()),
                chip.ports.rising_edges(Pin::RB9, chip.now()),
                chip.clock.fired(),
                chip.i2c1.stat_reads(),
                chip.faults().size(),
                loop_end,
                handled};
    }

    void on_probe()
    {
        if (what == Happening::JamFromEvent) {
            chip.i2c1.jam(true);
        } else if (what == Happening::UnplugFromEvent) {
            display.unplug();
        }
        seen.push_back(look());
    }

    // What happens `offset` cycles into the probed event (timed by Timer1's count, which a wait
    // reads pass by pass).
    void happen(Happening happening, Cycles offset)
    {
        written = test::now();
        if (happening == Happening::Deadline) {
            return;
        }
        if (happening == Happening::QuietMatch || happening == Happening::MatchHandled) {
            // Timer2 from 0, matching `offset` cycles on (the writes' own cycles taken off),
            // then every 301 cycles: a match lands inside the next bytes too.
            const bool handled = happening == Happening::MatchHandled;
            if (handled) {
                IPC2SET = 4u << 2;  // T2IP
                IEC0SET = 1u << irq::T2;
                test::enable_multivector_interrupts();
            } else {
                IFS0SET = 1u << irq::T2;
            }
            PR2 = 300;
            TMR2 = static_cast<std::uint32_t>(300 - offset % 301);
            T2CON = 1u << 15;
            return;
        }
        const std::uint32_t at = TMR1 + static_cast<std::uint32_t>(offset);
        while (TMR1 < at) {
        }
        switch (happening) {
        case Happening::EventScheduled:
        case Happening::JamFromEvent:
        case Happening::UnplugFromEvent: probe.schedule_in(1); break;
        case Happening::EndRunByListener:
        case Happening::ListenerLooks:
            armed = true;
            LATBINV = 1u << 5;
            armed = false;
            break;
        case Happening::SwitchedOff: I2C1CONCLR = 1u << 15; break;
        case Happening::QuietMatch:
        case Happening::MatchHandled: break;
        case Happening::SharedReads:
            for (int n = 0; n < 5; ++n) {
                if (unchanging[0] + unchanging[1] != 0) {
                    break;
                }
            }
            loop_end = test::now();
            break;
        case Happening::Deadline: break;
        }
    }

    // The firmware's part: the display driver's sequence, with the happening in event `probed`.
    void run(Happening happening, Cycles offset, int probed = kProbed)
    {
        what = happening;
        seen.clear();
        loop_end = 0;
        start_told_late = stop_told_late = false;
        chip.i2c1.jam(false);  // a jam outlasts a power-on
        display.plug_in();
        display.clear_log();
        if (recorder) {
            recorder->edges = {};
            recorder->sda_told.clear();
        }
        handled.clear();
        match_handled = &handled;
        chip.power_on([this, happening, offset, probed] {
            T1CON = 0;
            PR1 = 0xFFFF;
            T1CON = 1u << 15;
            TRISBCLR = 1u << 5;
            IFS1SET = 1u << (irq::I2C1M - 32);  // as after an earlier transaction
            I2C1BRG = 49;
            I2C1CON = 1u << 15;
            I2C1CONbits.SEN = 1;
            if (probed == kStart) {
                happen(happening, offset);
            }
            while (I2C1CONbits.SEN) {
            }
            const std::uint64_t after_start = chip.i2c1.starts_and_stops_told_late();
            start_told_late = after_start > 0;
            for (int i = 0; i < static_cast<int>(sizeof kBytes); ++i) {
                I2C1TRN = kBytes[i];
                if (i == probed) {
                    happen(happening, offset);
                }
                while (I2C1STATbits.TRSTAT) {
                }
            }
            I2C1CONbits.PEN = 1;
            if (probed == kStop) {
                happen(happening, offset);
            }
            while (I2C1CONbits.PEN) {
            }
            stop_told_late = chip.i2c1.starts_and_stops_told_late() > after_start;
            test::idle_forever();
        });
        if (happening == Happening::Deadline) {
            chip.run_until(deadline_base + offset);
            seen.push_back(look());
        }
        while (chip.now() < kRunEnd) {
            chip.run_until(kRunEnd);  // again after a run ended early
            seen.push_back(look());
        }
        told_late = chip.i2c1.bytes_told_late();
    }

    Cycles loop_end = 0;
    std::vector<std::pair<Cycles, std::uint32_t>> handled;
    Cycles written = 0;        // when the probed byte was written, as the firmware saw it
    Cycles deadline_base = 0;  // where a deadline's offsets count from
};

const char *name_of(Happening h)
{
    switch (h) {
    case Happening::Deadline: return "the run's deadline";
    case Happening::EventScheduled: return "an event scheduled into the byte";
    case Happening::EndRunByListener: return "end_run from a pin listener";
    case Happening::ListenerLooks: return "a pin listener looking";
    case Happening::SwitchedOff: return "the module switched off";
    case Happening::JamFromEvent: return "a jam from an event";
    case Happening::UnplugFromEvent: return "the display unplugged from an event";
    case Happening::SharedReads: return "a counted loop over shared variables";
    case Happening::QuietMatch: return "a timer's quiet match inside it";
    case Happening::MatchHandled: return "a timer's match whose handler reads I2C1STAT";
    }
    return "?";
}

} // namespace

TEST(I2c1ToldLate, EverythingSeenThroughAStartAByteAndAStopIsWhatTheirOrdinaryCourseGives)
{
    // The recorded chip's events are left out too (a recorder is told again where that changes
    // the course it was told): it must record what the ordinary course draws.
    Rig ordinary(true, true), folded(false), recorded(false, true);
    for (const int probed : {kStart, kProbed, kStop}) {
        SCOPED_TRACE(probed == kStart ? "the START" : probed == kStop ? "the STOP" : "a byte");
        // Both chips go through the same runs (the display's and the pins' counts go on across
        // power-ons); the first finds where the probed event begins.
        ordinary.run(Happening::EventScheduled, 0, probed);
        folded.run(Happening::EventScheduled, 0, probed);
        recorded.run(Happening::EventScheduled, 0, probed);
        ASSERT_GT(ordinary.written, 0u);
        ordinary.deadline_base = folded.deadline_base = recorded.deadline_base = ordinary.written;
        // A byte lasts longest: 18 half periods and the hold time.
        const Cycles span = probed == kStart || probed == kStop ? 4 * 1379 / 25 : kByteCycles;
        for (const Happening h : {Happening::Deadline, Happening::EventScheduled,
                                  Happening::EndRunByListener, Happening::ListenerLooks,
                                  Happening::SwitchedOff, Happening::JamFromEvent,
                                  Happening::UnplugFromEvent, Happening::SharedReads,
                                  Happening::QuietMatch, Happening::MatchHandled}) {
            SCOPED_TRACE(name_of(h));
            std::uint64_t told_late = 0, probed_told_late = 0, runs = 0, recorded_late = 0;
            for (Cycles offset = 0; offset <= span + 12; ++offset) {
                ordinary.run(h, offset, probed);
                folded.run(h, offset, probed);
                recorded.run(h, offset, probed);
                ASSERT_EQ(recorded.seen, ordinary.seen) << "offset " << offset;
                ASSERT_EQ(recorded.recorder->edges, ordinary.recorder->edges)
                    << "offset " << offset;
                recorded_late += recorded.told_late + recorded.start_told_late +
                                 recorded.stop_told_late;
                ASSERT_EQ(ordinary.told_late, 0u);
                ASSERT_FALSE(ordinary.start_told_late || ordinary.stop_told_late);
                ASSERT_EQ(folded.seen.size(), ordinary.seen.size()) << "offset " << offset;
                for (std::size_t i = 0; i < folded.seen.size(); ++i) {
                    ASSERT_EQ(folded.seen[i], ordinary.seen[i])
                        << "offset " << offset << ", look " << i;
                }
                told_late += folded.told_late;
                if (h == Happening::QuietMatch || h == Happening::MatchHandled) {
                    // A timer's match looks at nothing of the bus: every byte, START and STOP
                    // is left out all the same.
                    ASSERT_EQ(folded.told_late, sizeof kBytes) << "offset " << offset;
                    ASSERT_TRUE(folded.start_told_late && folded.stop_told_late);
                    if (h == Happening::MatchHandled) {
                        ASSERT_FALSE(folded.handled.empty());
                    }
                }
                probed_told_late += probed == kStart ? folded.start_told_late
                                    : probed == kStop  ? folded.stop_told_late
                                                       : 0;
                ++runs;
            }
            // The bytes before the probed one at least went the short way, and the probed
            // START or STOP did in some of the runs (where a shared-variable poll does not put
            // it back: with nothing else pending, the counted loop jumps to the run's end).
            if (probed != kStart) {
                EXPECT_GE(told_late, runs * kProbed) << "no byte was told late";
            }
            EXPECT_GT(recorded_late, 0u) << "nothing was told late where only recorded";
            if (probed != kProbed && h != Happening::SharedReads) {
                EXPECT_GT(probed_told_late, 0u) << "the probed event was never told late";
            }
        }
    }
}

// A recorder is told of a left-out byte's SDA once, the devices' answer on it already: not
// told the byte's course and then, at the same moment, told it again with the answer.
TEST(I2c1ToldLate, ARecorderIsToldOfEachLeftOutBytesCourseOnce)
{
    Rig ordinary(true, true), recorded(false, true);
    ordinary.run(Happening::Deadline, 0);
    recorded.run(Happening::Deadline, 0);
    ASSERT_EQ(recorded.told_late, sizeof kBytes);
    EXPECT_EQ(recorded.recorder->edges, ordinary.recorder->edges);
    const std::vector<Cycles> &told = recorded.recorder->sda_told;
    EXPECT_EQ(std::adjacent_find(told.begin(), told.end()), told.end())
        << "SDA told twice at one moment";
}

namespace {

// A device beside the display that cannot say ahead what it answers: every byte goes its
// ordinary course while it is on the bus.
struct Unforetelling : I2cDevice {
    void start() override {}
    bool write(std::uint8_t) override { return false; }
    std::uint8_t read() override { return 0xFF; }
    void master_ack(bool) override {}
    void stop() override {}
};

// What the firmware and the harness see of one transaction: after each byte its I2C1STAT as the
// driver's wait leaves it, then everything at the end.
struct Outcome {
    std::vector<std::uint32_t> stat_after_byte;
    std::vector<std::uint8_t> logged;
    bool stopped;
    std::array<std::uint8_t, 4> ram;
    std::uint64_t scl_rises, sda_rises, fired, stat_reads;
    std::vector<std::pair<Cycles, std::string>> findings;  // each with its moment
    Cycles end;
    bool operator==(const Outcome &) const = default;
};

// `slower_from`: the bytes from that one on (and the STOP) at a slower clock, I2C1BRG written
// before it; -1 for none.
Outcome send(const std::vector<std::uint8_t> &bytes, bool observed, bool unforetelling,
             std::uint64_t *told_late, int slower_from = -1)
{
    Chip chip;
    Ssd1306 display{chip};
    Unforetelling other;
    if (unforetelling) {
        chip.i2c1.attach(other);
    }
    if (observed) {
        chip.ports.add_observer([](Pin, int) {});
    }
    Outcome out{};
    chip.power_on([&] {
        IFS1SET = 1u << (irq::I2C1M - 32);  // as after an earlier transaction
        I2C1BRG = 49;
        I2C1CON = 1u << 15;
        I2C1CONbits.SEN = 1;
        while (I2C1CONbits.SEN) {
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (static_cast<int>(i) == slower_from) {
                I2C1BRG = 99;
            }
            I2C1TRN = bytes[i];
            while (I2C1STATbits.TRSTAT) {
            }
            out.stat_after_byte.push_back(I2C1STAT);
        }
        I2C1CONbits.PEN = 1;
        while (I2C1CONbits.PEN) {
        }
        out.end = test::now();
        test::idle_forever();
    });
    chip.run_until(100000);
    if (unforetelling) {
        chip.i2c1.detach(other);
    }
    const auto &t = display.log().back();
    out.logged = t.bytes;
    out.stopped = t.stopped;
    for (int c = 0; c < 4; ++c) {
        out.ram[c] = display.ram(0, c);
    }
    out.scl_rises = chip.ports.rising_edges(Pin::RB8, chip.now());
    out.sda_rises = chip.ports.rising_edges(Pin::RB9, chip.now());
    out.fired = chip.clock.fired();
    out.stat_reads = chip.i2c1.stat_reads();
    for (const Finding &f : chip.faults()) {
        out.findings.emplace_back(f.time, f.message);
    }
    *told_late = chip.i2c1.bytes_told_late();
    return out;
}

} // namespace

// The bytes that take the short way and those that cannot, one transaction each: what the
// firmware reads after each byte and everything at the end is what the ordinary course gives.
TEST(I2c1ToldLate, EveryKindOfByteEndsAsItsOrdinaryCourseEnds)
{
    std::vector<std::uint8_t> long_run = {0x78, 0x40};
    for (int i = 0; i < 40; ++i) {  // more data than the log's first room holds
        long_run.push_back(static_cast<std::uint8_t>(i * 37));
    }
    struct Case {
        const char *what;
        std::vector<std::uint8_t> bytes;
        bool unforetelling;
        bool some_told_late;
        int told_late = -1;  // how many, where it matters
        int slower_from = -1;
    };
    const Case cases[] = {
        {"a run of data", long_run, false, true},
        {"single data bytes (Co set)", {0x78, 0xC0, 0x11, 0xC0, 0x22, 0x80, 0xAF}, false, true},
        // The display answers a command ahead unless taking it records something: here an
        // invalid addressing mode, a column start past 127, a remapped COM scan, an unknown
        // command, a multiplex ratio below 32 lines and unusual COM pins, each in a parameter
        // or a command of its own, between commands and parameters that record nothing.
        {"commands, those that are recorded among them",
         {0x78, 0x00, 0x20, 0x03, 0x18, 0xC8, 0xE3, 0xA8, 0x10, 0xDA, 0x32, 0x21, 0x05, 0x7F,
          0xB2, 0x0F, 0x81, 0x40, 0x8D, 0x14, 0xAF},
         false, true, 21 - 6},
        {"a control byte with low bits set", {0x78, 0x41, 0x55}, false, true},
        {"another device's address: no acknowledge, then more", {0x7A, 0x40, 0x01, 0x02},
         false, true},
        {"a read address", {0x79, 0x00}, false, true},
        {"a device that cannot say ahead beside the display", {0x78, 0x40, 0x0F, 0xF0}, true,
         false},
        // The step offsets are those of the byte before until a byte is begun at the new clock.
        {"a slower clock from the middle of a run of data", {0x78, 0x40, 0x01, 0x02, 0x03, 0x04},
         false, true, 6, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t ordinary_late = 0, folded_late = 0;
        const Outcome ordinary =
            send(c.bytes, true, c.unforetelling, &ordinary_late, c.slower_from);
        const Outcome folded = send(c.bytes, false, c.unforetelling, &folded_late, c.slower_from);
        EXPECT_EQ(ordinary_late, 0u);
        EXPECT_EQ(folded_late > 0, c.some_told_late);
        if (c.told_late >= 0) {
            EXPECT_EQ(folded_late, static_cast<std::uint64_t>(c.told_late));
        }
        ASSERT_EQ(folded.stat_after_byte.size(), c.bytes.size());
        EXPECT_EQ(folded, ordinary);
    }
}
